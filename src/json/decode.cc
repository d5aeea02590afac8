// The decoder's entries: a whole text, or a text in pieces through a reused window.
#include "json/decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/out_of_memory.h"
#include "json/internal/decoder.h"
#include "json/internal/value_bits.h"

namespace tovra::json {

using internal::Decoder;
using internal::ValueBits;

std::string DecodeError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Expected<Document, DecodeError> decode(std::string_view text) {
  Document document;
  Decoder decoder(ValueBits::storage(document));
  if (decoder.run(text, /*final=*/true) != Decoder::Status::Complete) {
    return unexpected(decoder.error());
  }
  document.set_root(decoder.root());
  return document;
}

namespace {

// The window a text in pieces is received into: large enough that a receive brings many
// records at once, small enough to stay in the processor's cache between the receive that
// writes it and the decoder that reads it.
constexpr size_t kWindow = size_t{256} << 10;

}  // namespace

struct TextDecoder::State {
  Document document;
  Decoder decoder{ValueBits::storage(document)};
  // The window: the bytes the decoder has not taken yet (a unit that a piece ended inside)
  // from its start, then what was received since.
  char* window = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  // Bytes received since the decoder last ran, and how many it waits for: as many as are kept
  // from before, so that a long unit arriving in many pieces is read again only each time it
  // has doubled, and its reading costs twice its length at most.
  size_t fresh = 0;
  size_t wait_for = 0;
  bool failed = false;

  ~State() { std::free(window); }

  Decoder::Status decode(bool final) {
    Decoder::Status status = decoder.run(std::string_view(window, used), final);
    size_t consumed = decoder.consumed();
    if (consumed > 0 && consumed < used) std::memmove(window, window + consumed, used - consumed);
    used -= consumed;
    fresh = 0;
    wait_for = used;
    if (status == Decoder::Status::Failed) {
      failed = true;
      used = 0;
    }
    return status;
  }

  void reserve(size_t wanted) {
    char* grown = static_cast<char*>(std::realloc(window, wanted));
    if (grown == nullptr) out_of_memory();
    window = grown;
    capacity = wanted;
  }
};

TextDecoder::TextDecoder() : state_(std::make_unique<State>()) {}
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;
TextDecoder::~TextDecoder() = default;

std::span<char> TextDecoder::room() {
  State& s = *state_;
  if (s.capacity == 0) s.reserve(kWindow);
  // A unit longer than what is left: the window grows with it.
  if (s.capacity - s.used < s.capacity / 4) s.reserve(2 * s.capacity);
  return {s.window + s.used, s.capacity - s.used};
}

void TextDecoder::commit(size_t count) {
  State& s = *state_;
  if (s.failed) return;
  s.used += count;
  s.fresh += count;
  if (s.fresh >= s.wait_for) s.decode(/*final=*/false);
}

void TextDecoder::feed(std::string_view bytes) {
  State& s = *state_;
  while (!bytes.empty() && !s.failed) {
    if (s.used == 0) {
      // Nothing kept from before: the bytes are decoded where they are, and only what the
      // decoder does not take (a unit they end inside) is copied into the window.
      if (s.decoder.run(bytes, /*final=*/false) == Decoder::Status::Failed) {
        s.failed = true;
        return;
      }
      bytes.remove_prefix(s.decoder.consumed());
      while (s.capacity < bytes.size()) s.reserve(s.capacity == 0 ? kWindow : 2 * s.capacity);
      if (!bytes.empty()) std::memcpy(s.window, bytes.data(), bytes.size());
      s.used = bytes.size();
      s.fresh = 0;
      s.wait_for = s.used;  // as many new bytes as are kept, before the next try
      return;
    }
    // A unit kept from before: new bytes join it in the window, as many as it holds (at least
    // 4 KiB), until the decoder goes past its end; it then reads on where the bytes are.
    size_t kept = s.used;
    size_t take = std::min(bytes.size(), std::max(kept, size_t{4} << 10));
    while (s.capacity - s.used < take) s.reserve(s.capacity == 0 ? kWindow : 2 * s.capacity);
    std::memcpy(s.window + s.used, bytes.data(), take);
    s.used += take;
    s.fresh += take;
    if (s.fresh < s.wait_for) {
      bytes.remove_prefix(take);
      continue;
    }
    Decoder::Status status = s.decoder.run(std::string_view(s.window, s.used), /*final=*/false);
    size_t consumed = s.decoder.consumed();
    if (status == Decoder::Status::Failed) {
      s.failed = true;
      s.used = 0;
      return;
    }
    if (consumed >= kept) {
      // The kept unit is whole, and the window's rest is a copy of the new bytes from here.
      s.used = 0;
      s.fresh = 0;
      s.wait_for = 0;
      bytes.remove_prefix(consumed - kept);
      continue;
    }
    std::memmove(s.window, s.window + consumed, s.used - consumed);
    s.used -= consumed;
    s.fresh = 0;
    s.wait_for = s.used;
    bytes.remove_prefix(take);
  }
}

Expected<Document, DecodeError> TextDecoder::finish() {
  State& s = *state_;
  if (!s.failed && s.decode(/*final=*/true) == Decoder::Status::Complete) {
    s.document.set_root(s.decoder.root());
    return std::move(s.document);
  }
  return unexpected(s.decoder.error());
}

bool TextDecoder::failed() const { return state_->failed; }

bool TextDecoder::prepare() {
  // One huge page at a time, of the strings' bytes first: most of what a large answer takes.
  constexpr size_t kStep = size_t{2} << 20;
  internal::Storage& storage = ValueBits::storage(state_->document);
  return !state_->failed && (storage.strings.prefault(kStep) || storage.arena.prefault(kStep));
}

}  // namespace tovra::json
