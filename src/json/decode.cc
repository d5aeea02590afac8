// The decoder's entries: a whole text, or a text in pieces through a reused window.
#include "json/decode.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/room.h"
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
    if (grown == nullptr) throw std::bad_alloc();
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

void TextDecoder::feed(std::string_view bytes) { pour(*this, bytes); }

Expected<Document, DecodeError> TextDecoder::finish() {
  State& s = *state_;
  if (!s.failed && s.decode(/*final=*/true) == Decoder::Status::Complete) {
    s.document.set_root(s.decoder.root());
    return std::move(s.document);
  }
  return unexpected(s.decoder.error());
}

bool TextDecoder::failed() const { return state_->failed; }

}  // namespace tovra::json
