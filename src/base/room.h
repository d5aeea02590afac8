// Pouring bytes into a receiver that offers room to write into and counts what was written:
// the shape of every buffer that bytes arrive in piece by piece.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace tovra {

// `receiver` has std::span<char> room() (never empty) and commit(size_t count) for the first
// `count` bytes of that room; `bytes` go in as many pieces as its room takes.
template <typename Receiver>
void pour(Receiver& receiver, std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<char> room = receiver.room();
    size_t count = bytes.size() < room.size() ? bytes.size() : room.size();
    std::memcpy(room.data(), bytes.data(), count);
    receiver.commit(count);
    bytes.remove_prefix(count);
  }
}

}  // namespace tovra
