// One copy of each key and of each sorted key list, whatever the order in which objects come:
// an answer repeats a few hundred keys millions of times, and the writers recognise objects of
// one key list by its address. Keys are then known by their addresses, and the order of an
// object's members follows from the addresses of its keys as the text gives them: it is
// looked up by them, and worked out only for a sequence of keys not met before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/out_of_memory.h"
#include "json/internal/arena.h"
#include "json/internal/keys.h"
#include "json/internal/members.h"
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
    if (keys_equal(slot, key)) return slot;
    slot = strings.copy(key);
    return slot;
  }

  // Objects of at most this many members have their order looked up.
  static constexpr size_t kOrdered = 16;

  // An object's members in key order: `order[0, size)` are the indices of the members kept,
  // and `keys` their shared key list.
  struct Order {
    const uint8_t* order;
    size_t size;
    const std::string_view* keys;
  };
  // The hash of a sequence of keys from key(), taken one key at a time as they come, starting
  // from 0: the decoder has each key's address at hand when it reads it.
  static uint64_t sequence_hash(uint64_t hash, std::string_view key) {
    return (hash ^ reinterpret_cast<uintptr_t>(key.data())) * kMultiplier;
  }

  // The order of `members[0, count)` (0 < count <= kOrdered), whose keys come from key() and
  // whose sequence_hash() is `hash`; its key list is made in `arena` the first time.
  Order order(const Member* members, size_t count, uint64_t hash, Arena& arena) {
    if (keys_ == nullptr) allocate();
    hash = (hash + count) * kMultiplier;
    Sequence& slot = sequences_[(hash >> 32) & (kSequences - 1)];
    if (slot.count == count) {
      size_t i = 0;
      while (i < count && slot.keys[i] == members[i].key.data()) ++i;
      if (i == count) return {slot.order, slot.kept, slot.list};
    }
    slot.count = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) slot.keys[i] = members[i].key.data();
    slot.kept = member_order(members, count, slot.order);
    slot.list = list(members, slot.order, slot.kept, arena);
    return {slot.order, slot.kept, slot.list};
  }

  // The shared list of the keys of `members[order[0]], ..., members[order[count - 1]]` (sorted,
  // unique, count > 0), made in `arena` the first time; `order` null stands for 0, 1, 2...
  const std::string_view* list(const Member* members, const uint8_t* order, size_t count,
                               Arena& arena) {
    if (keys_ == nullptr) allocate();
    auto at = [order](size_t i) -> size_t { return order == nullptr ? i : order[i]; };
    uint64_t hash = count;
    for (size_t i = 0; i < count; ++i)
      hash = (hash ^ reinterpret_cast<uintptr_t>(members[at(i)].key.data())) * kMultiplier;
    List& slot = lists_[(hash >> 32) & (kLists - 1)];
    if (slot.size == count) {
      size_t i = 0;
      while (i < count && slot.keys[i].data() == members[at(i)].key.data() &&
             slot.keys[i].size() == members[at(i)].key.size())
        ++i;
      if (i == count) return slot.keys;
    }
    std::string_view* keys = arena.allocate_array<std::string_view>(count);
    for (size_t i = 0; i < count; ++i) keys[i] = members[at(i)].key;
    slot = {keys, count};
    return keys;
  }

 private:
  static constexpr size_t kKeys = 2048;
  static constexpr size_t kLists = 1024;
  static constexpr size_t kSequences = 1024;
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

  struct List {
    const std::string_view* keys;
    size_t size;
  };
  // A sequence of keys as a text gave them (their addresses), and the order of its members.
  struct Sequence {
    const char* keys[kOrdered];
    const std::string_view* list;
    uint8_t order[kOrdered];
    uint8_t count;
    uint8_t kept;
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
    // Zeroed by the system, page by page as they are first used.
    sequences_.reset(static_cast<Sequence*>(std::calloc(kSequences, sizeof(Sequence))));
    if (sequences_ == nullptr) out_of_memory();
  }

  std::unique_ptr<std::string_view[]> keys_;
  std::unique_ptr<List[]> lists_;
  struct Free {
    void operator()(void* memory) const { std::free(memory); }
  };
  std::unique_ptr<Sequence[], Free> sequences_;
};

}  // namespace tovra::json::internal
