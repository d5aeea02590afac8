// One copy of each key and of each sorted key list, whatever the order in which objects come:
// an answer repeats a few hundred keys millions of times, and the writers recognise objects of
// one key list by its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "json/internal/arena.h"
#include "json/value.h"

namespace tovra::json::internal {

// Direct-mapped tables of the keys and key lists last seen under each hash: a newcomer takes the
// place of the one before it, so the tables stay small and every lookup costs the same, one
// hash and one comparison.
class KeyTable {
 public:
  // The shared copy of `key` (bytes that need not outlive the call), copied into `strings` the
  // first time.
  std::string_view key(std::string_view key, Arena& strings) {
    if (keys_ == nullptr) allocate();
    std::string_view& slot = keys_[key_hash(key) & (kKeys - 1)];
    if (slot.size() == key.size() && (key.empty() || std::memcmp(slot.data(), key.data(), key.size()) == 0))
      return slot;
    slot = strings.copy(key);
    return slot;
  }

  // The shared list of the keys of `members[0, count)` (sorted, unique, count > 0), made in
  // `arena` the first time.
  const std::string_view* list(const Member* members, size_t count, Arena& arena) {
    if (keys_ == nullptr) allocate();
    uint64_t hash = count;
    for (size_t i = 0; i < count; ++i)
      hash = (hash ^ reinterpret_cast<uintptr_t>(members[i].key.data())) * kMultiplier;
    List& slot = lists_[(hash >> 32) & (kLists - 1)];
    if (slot.size == count) {
      size_t i = 0;
      while (i < count && slot.keys[i].data() == members[i].key.data() &&
             slot.keys[i].size() == members[i].key.size())
        ++i;
      if (i == count) return slot.keys;
    }
    std::string_view* keys = arena.allocate_array<std::string_view>(count);
    for (size_t i = 0; i < count; ++i) keys[i] = members[i].key;
    slot = {keys, count};
    return keys;
  }

 private:
  static constexpr size_t kKeys = 2048;
  static constexpr size_t kLists = 1024;
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

  struct List {
    const std::string_view* keys;
    size_t size;
  };

  // From the first and last eight bytes (fewer for a shorter key) and the length: keys of one
  // answer differ in those.
  static size_t key_hash(std::string_view key) {
    const char* p = key.data();
    size_t size = key.size();
    uint64_t a = 0, b = 0;
    if (size >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + size - 8, 8);
    } else if (size >= 4) {
      uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + size - 4, 4);
      a = x;
      b = y;
    } else {
      for (size_t i = 0; i < size; ++i) a = (a << 8) | static_cast<unsigned char>(p[i]);
    }
    uint64_t hash = ((a * kMultiplier) ^ b ^ size) * kMultiplier;
    return static_cast<size_t>(hash >> 40);
  }

  void allocate() {
    keys_ = std::make_unique<std::string_view[]>(kKeys);
    lists_ = std::make_unique<List[]>(kLists);
  }

  std::unique_ptr<std::string_view[]> keys_;
  std::unique_ptr<List[]> lists_;
};

}  // namespace tovra::json::internal
