// The decoder's general path: any JSON text, value by value, with an explicit stack of open
// containers, so that no input can exhaust the native stack.
#include <cstring>
#include <string_view>

#include "json/internal/decoder.h"
#include "json/internal/keys.h"
#include "json/internal/members.h"
#include "json/internal/number_reading.h"
#include "json/internal/value_bits.h"
#include "text/utf8.h"

namespace tovra::json::internal {

Decoder::Status Decoder::run(std::string_view text, bool final) {
  begin_ = text.data();
  p_ = begin_;
  end_ = begin_ + text.size();
  final_ = final;
  Status status = resume();
  consumed_ = static_cast<size_t>(p_ - begin_);
  offset_ += consumed_;
  return status;
}

// A state machine whose states are the places of Resume: each label below is one, and the jumps
// between them follow the grammar. Each value complete is handed on where it is made (emit),
// which keeps it in registers until it is stored in its place.
Decoder::Status Decoder::resume() {
  switch (resume_) {
    case Resume::Value:
      goto value;
    case Resume::ArrayStart:
      goto array_start;
    case Resume::Element:
      goto element;
    case Resume::ObjectStart:
      goto object_start;
    case Resume::Key:
      goto key;
    case Resume::Colon:
      goto colon;
    case Resume::After:
      goto after;
    case Resume::Done:
      goto done;
  }

value:
  skip_space();
  if (p_ == end_) return at_end(Resume::Value, "EOF while parsing a value");
dispatch:
  // p_ is at the first byte of a value.
  switch (*p_) {
    case '[':
      if (depth_ == kMaxDepth) return refuse("recursion limit exceeded", p_);
      frames_[depth_++] = {false, items_.size(), {}, false, 0};
      ++p_;
      goto array_start;
    case '{':
      if (depth_ == kMaxDepth) return refuse("recursion limit exceeded", p_);
      frames_[depth_++] = {true, members_.size(), {}, true, 0};
      ++p_;
      goto object_start;
    case '"': {
      const char* unit = p_;
      std::string_view text;
      StringFacts facts;
      if (!parse_string(text, facts)) return stop(unit, Resume::Value);
      emit(facts.plain ? ValueBits::plain_string(text, facts.ascii) : Value::string_view(text));
      goto after;
    }
    case 't':
    case 'f':
    case 'n': {
      std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
      Value literal = *p_ == 'n' ? Value::null() : Value::boolean(*p_ == 't');
      if (static_cast<size_t>(end_ - p_) >= word.size() &&
          std::memcmp(p_, word.data(), word.size()) == 0) {
        p_ += word.size();
      } else if (const char* unit = p_; !parse_literal(word)) {
        return stop(unit, Resume::Value);
      }
      emit(literal);
      goto after;
    }
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        Value number;
        const char* unit = p_;
        if (!read_number(number)) return stop(unit, Resume::Value);
        keep_literal(number, unit, p_, end_);
        emit(number);
        goto after;
      }
      return refuse("expected value", p_);
  }

array_start:
  skip_space();
  if (p_ == end_) return at_end(Resume::ArrayStart, "EOF while parsing a list");
  if (*p_ != ']') goto dispatch;
  ++p_;
  emit(finish_array());
  goto after;

element:
  skip_space();
  if (p_ == end_) return at_end(Resume::Element, "EOF while parsing a value");
  if (*p_ == ']') return refuse("trailing comma", p_);
  goto dispatch;

object_start:
  skip_space();
  if (p_ == end_) return at_end(Resume::ObjectStart, "EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    emit(finish_object());
    goto after;
  }
  if (*p_ != '"') return refuse("key must be a string", p_);
  // The first key of an object: should it not be whole, it is read again from here.
  if (const char* unit = p_; !parse_key()) return stop(unit, Resume::ObjectStart);
  goto colon;

key:
  skip_space();
  if (p_ == end_) return at_end(Resume::Key, "EOF while parsing a value");
  if (*p_ == '}') return refuse("trailing comma", p_);
  if (*p_ != '"') return refuse("key must be a string", p_);
  if (const char* unit = p_; !parse_key()) return stop(unit, Resume::Key);
  // Mostly the colon follows at once, and the value at once after it.
  if (p_ < end_ && *p_ == ':') {
    ++p_;
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') goto dispatch;
    goto value;
  }
colon:
  skip_space();
  if (p_ == end_) return at_end(Resume::Colon, "EOF while parsing an object");
  if (*p_ != ':') return refuse("expected `:`", p_);
  ++p_;
  goto value;

after:
  // A value is complete: the separator, or the closing brackets of as many containers as end
  // here.
  if (depth_ == 0) goto done;
  if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skip_space();
  if (!frames_[depth_ - 1].object) {
    if (p_ == end_) return at_end(Resume::After, "EOF while parsing a list");
    if (*p_ == ',') {
      ++p_;
      goto element;
    }
    if (*p_ != ']') return refuse("expected `,` or `]`", p_);
    ++p_;
    emit(finish_array());
    goto after;
  }
  if (p_ == end_) return at_end(Resume::After, "EOF while parsing an object");
  if (*p_ == ',') {
    ++p_;
    goto key;
  }
  if (*p_ != '}') return refuse("expected `,` or `}`", p_);
  ++p_;
  emit(finish_object());
  goto after;

done:
  skip_space();
  if (p_ != end_) return refuse("trailing characters", p_);
  if (!final_) {
    resume_ = Resume::Done;
    return Status::NeedMore;
  }
  return Status::Complete;
}

// Reads `"key"`, leaving p_ past its closing quotation mark; the key is the shared copy of
// its bytes. Most keys are plain ASCII, looked up where they stand in the text.
inline bool Decoder::parse_key() {
  std::string_view key;
  const char* start = p_ + 1;
  const char* q = find_string_stop_or_non_ascii(start, end_);
  if (q < end_ && *q == '"') {
    key = std::string_view(start, static_cast<size_t>(q - start));
    p_ = q + 1;
  } else {
    StringFacts facts;
    if (!parse_string(key, facts)) return false;
    frames_[depth_ - 1].plain_keys &= facts.plain && facts.ascii;
  }
  Frame& frame = frames_[depth_ - 1];
  frame.key = keys_.key(key, strings_);
  frame.keys_hash = KeyTable::sequence_hash(frame.keys_hash, frame.key);
  return true;
}

Value Decoder::finish_array() {
  Frame& frame = frames_[--depth_];
  size_t count = items_.size() - frame.start;
  if (count == 0) return Value::array_view({});
  Value* items = arena_.allocate_array<Value>(count);
  std::memcpy(static_cast<void*>(items), items_.data() + frame.start, count * sizeof(Value));
  items_.shrink(frame.start);
  return Value::array_view({items, count});
}

Value Decoder::finish_object() {
  Frame& frame = frames_[--depth_];
  Member* pending = members_.data() + frame.start;
  size_t count = members_.size() - frame.start;
  if (count == 0) return Value::empty_object();
  Value* values;
  const std::string_view* keys;
  if (count <= KeyTable::kOrdered) {
    KeyTable::Order order = keys_.order(pending, count, frame.keys_hash, arena_);
    count = order.size;
    keys = order.keys;
    values = ValueBits::object_values(arena_, count);
    for (size_t i = 0; i < count; ++i) values[i] = pending[order.order[i]].value;
  } else {
    count = sort_members(pending, count);
    keys = keys_.list(pending, nullptr, count, arena_);
    values = ValueBits::object_values(arena_, count);
    for (size_t i = 0; i < count; ++i) values[i] = pending[i].value;
  }
  members_.shrink(frame.start);
  return ValueBits::object(keys, values, count, frame.plain_keys);
}

// p_ is at the opening quotation mark. The string is copied into the strings' arena: the text
// it was read from is not kept. Every non-ASCII character is checked here, and an ill-formed
// one sends the string to the unescaping path, which repairs it: every decoded string is
// well-formed UTF-8. Each block of 16 bytes read is stored at once at the free end of the
// strings' arena, where the string will stay, so that its bytes are read from the text once.
inline bool Decoder::parse_string(std::string_view& out, StringFacts& facts) {
  const char* start = ++p_;
  const char* q = start;
  char* to = strings_.free_begin();
  size_t room = to == nullptr ? 0 : static_cast<size_t>(strings_.free_end() - to);
  size_t copied = 0;  // the bytes of the string from its start already at `to`
  for (;;) {
#if defined(__SSE2__)
    bool non_ascii = false;
    while (end_ - q >= 16) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      size_t at = static_cast<size_t>(q - start);
      if (at + 16 <= room) {
        // After a character the blocks left out, its few bytes first.
        if (at > copied) copy_exact(to + copied, start + copied, at - copied);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
        copied = at + 16;
      }
      unsigned plain = plain_utf8_prefix(block, non_ascii);
      q += plain;
      if (plain < 16) break;
    }
    if (non_ascii) facts.ascii = false;
#endif
    q = find_string_stop_or_non_ascii(q, end_);
    if (q == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      size_t length = static_cast<size_t>(q - start);
      if (length == 0) {
        out = {};
      } else if (length <= room) {
        if (length > copied) copy_exact(to + copied, start + copied, length - copied);
        strings_.keep_written(to + length);
        out = std::string_view(to, length);
      } else {
        out = strings_.copy(std::string_view(start, length));
      }
      p_ = q + 1;
      return true;
    }
    if (c >= 0x80) {
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                               reinterpret_cast<const unsigned char*>(end_));
      if (length > 0) {
        q += length;
        facts.ascii = false;
        continue;
      }
    } else if (c != '\\') {
      return fail("control character (\\u0000-\\u001F) found while parsing a string", q);
    }
    p_ = q;
    return parse_escaped_string(start, out, facts);
  }
}

bool Decoder::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
    if (*p_ != expected) return fail("expected ident", p_);
    ++p_;
  }
  return true;
}

}  // namespace tovra::json::internal
