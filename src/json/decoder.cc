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

bool Decoder::run(Value& root) {
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  for (;;) {
    // Here p_ is at the first byte of a value. Each complete value is handed on where it is
    // made (emit), which keeps it in registers until it is stored in its place.
    switch (*p_) {
      case '[':
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        frames_[depth_++] = {false, items_.size(), nullptr, 0, 0, {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ != ']') continue;
        ++p_;
        emit(finish_array());
        break;
      case '{': {
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        const Shape& shape = shapes_[depth_];
        frames_[depth_++] = {true, members_.size(), shape.expected ? &shape : nullptr, 0, 0, {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ != '}') {
          if (*p_ != '"') return fail("key must be a string", p_);
          if (frames_[depth_ - 1].shape != nullptr) {
            RecordEnd end = read_records();
            if (end != RecordEnd::AtKey) break;
          }
          if (!parse_key()) return false;
          continue;
        }
        ++p_;
        emit(finish_object());
        break;
      }
      case '"': {
        std::string_view text;
        StringFacts facts;
        if (!parse_string(text, facts)) return false;
        emit(facts.plain ? ValueBits::plain_string(text, facts.ascii) : Value::string_view(text));
        break;
      }
      case 't':
        if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
          p_ += 4;
        } else if (!parse_literal("true")) {
          return false;
        }
        emit(Value::boolean(true));
        break;
      case 'f':
        if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
          p_ += 5;
        } else if (!parse_literal("false")) {
          return false;
        }
        emit(Value::boolean(false));
        break;
      case 'n':
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
          p_ += 4;
        } else if (!parse_literal("null")) {
          return false;
        }
        emit(Value::null());
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          Value number;
          const char* start = p_;
          if (!read_number(number)) return false;
          keep_literal(number, start, p_, end_);
          emit(number);
          break;
        }
        return fail("expected value", p_);
    }

    // After a complete value: the separator, or the closing brackets of as many containers as
    // end here.
    for (;;) {
      if (depth_ == 0) {
        skip_space();
        if (p_ != end_) return fail("trailing characters", p_);
        root = root_;
        return true;
      }
      if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skip_space();
      if (!frames_[depth_ - 1].object) {
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == ']') return fail("trailing comma", p_);
          break;  // the next element
        }
        if (*p_ != ']') return fail("expected `,` or `]`", p_);
        ++p_;
        emit(finish_array());
      } else {
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == '}') return fail("trailing comma", p_);
          if (*p_ != '"') return fail("key must be a string", p_);
          if (!parse_key()) return false;
          break;  // the next member's value
        }
        if (*p_ != '}') return fail("expected `,` or `}`", p_);
        ++p_;
        emit(finish_object());
      }
    }
  }
}

// Reads `"key"`, the colon and the space up to the value, leaving p_ at the value. In an object
// read against a shape, the key expected next is compared in place: the same bytes between
// quotation marks are the same key, as the shape's keys need no escaping.
inline bool Decoder::parse_key() {
  Frame& top = frames_[depth_ - 1];
  if (top.shape != nullptr) {
    const Shape& shape = *top.shape;
    if (top.read < shape.keys.size()) {
      std::string_view key = shape.keys[top.read];
      size_t size = key.size();
      if (static_cast<size_t>(end_ - p_) > size + 1 && p_[size + 1] == '"' &&
          keys_equal(std::string_view(p_ + 1, size), key)) {
        if (top.read == 0) members_.extend(shape.keys.size());
        top.target = top.start + shape.slot[top.read];
        members_.data()[top.target].key = key;
        ++top.read;
        p_ += size + 2;
        if (p_ < end_ && *p_ == ':') {
          ++p_;
          if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return true;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          return true;
        }
        return after_colon_key();
      }
    }
    read_freely(top);
  }
  return parse_key_freely(top);
}

// p_ is just past the closing quotation mark of a key: the colon and the space after it.
bool Decoder::after_colon_key() {
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing an object");
  if (*p_ != ':') return fail("expected `:`", p_);
  ++p_;
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  return true;
}

bool Decoder::parse_key_freely(Frame& top) {
  std::string_view key;
  StringFacts facts;
  if (!parse_string(key, facts)) return false;
  top.key = key;
  return after_colon_key();
}

// An object read against a shape turns out not to follow it: the members read so far go back
// to the order in which they came, and the rest is read freely.
void Decoder::read_freely(Frame& top) {
  const Shape& shape = *top.shape;
  if (top.read > 0) {
    Member* placed = members_.data() + top.start;
    Member in_order[kLargestShape];
    for (uint32_t i = 0; i < top.read; ++i) in_order[i] = placed[shape.slot[i]];
    std::memcpy(static_cast<void*>(placed), in_order, top.read * sizeof(Member));
    members_.shrink(top.start + top.read);
  }
  top.shape = nullptr;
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
  Frame& frame = frames_[depth_ - 1];
  if (frame.shape != nullptr) {
    if (frame.read == frame.shape->keys.size()) {
      // Every key as expected: the members already stand in key order.
      --depth_;
      size_t count = frame.read;
      const Member* pending = members_.data() + frame.start;
      Value* storage = arena_.allocate_array<Value>(count + 1);
      for (size_t i = 0; i < count; ++i) storage[i + 1] = pending[i].value;
      members_.shrink(frame.start);
      return ValueBits::object(frame.shape->sorted, storage, count);
    }
    read_freely(frame);
  }
  --depth_;
  Member* pending = members_.data() + frame.start;
  size_t count = members_.size() - frame.start;
  if (count == 0) return Value::empty_object();

  if (count > kLargestShape) {
    count = sort_members(pending, count);
    std::string_view* keys = arena_.allocate_array<std::string_view>(count);
    Value* storage = arena_.allocate_array<Value>(count + 1);
    for (size_t i = 0; i < count; ++i) {
      keys[i] = pending[i].key;
      storage[i + 1] = pending[i].value;
    }
    members_.shrink(frame.start);
    return ValueBits::object(keys, storage, count);
  }

  Shape& shape = shapes_[depth_];
  if (!match_shape(pending, count, shape)) {
    learn_shape(pending, count, shape);
    // The key list of every object read in this layout from now on.
    std::string_view* sorted = arena_.allocate_array<std::string_view>(shape.order.size());
    for (size_t i = 0; i < shape.order.size(); ++i) sorted[i] = shape.keys[shape.order[i]];
    shape.sorted = sorted;
  }
  size_t kept = shape.order.size();
  Value* storage = arena_.allocate_array<Value>(kept + 1);
  for (size_t i = 0; i < kept; ++i) storage[i + 1] = pending[shape.order[i]].value;
  members_.shrink(frame.start);
  return ValueBits::object(shape.sorted, storage, kept);
}

// p_ is at the opening quotation mark. Strings without escapes become views into the text.
// Every non-ASCII character is checked here: a text that decodes is well-formed UTF-8.
inline bool Decoder::parse_string(std::string_view& out, StringFacts& facts) {
  const char* start = ++p_;
  const char* q = start;
  for (;;) {
    q = find_string_stop_or_non_ascii(q, end_);
    if (q == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      out = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c >= 0x80) {
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                               reinterpret_cast<const unsigned char*>(end_));
      if (length < 0) return fail_on_encoding(q);
      q += length;
      facts.ascii = false;
      continue;
    }
    if (c == '\\') {
      p_ = q;
      facts.plain = false;
      return parse_escaped_string(start, out);
    }
    return fail("control character (\\u0000-\\u001F) found while parsing a string", q);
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

DecodeError Decoder::error() const {
  // Lines and columns are only needed on failure, so they are counted here, once.
  const char* at = failure_.at == nullptr ? end_ : failure_.at;
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < at;) {
    const void* newline = std::memchr(p, '\n', static_cast<size_t>(at - p));
    if (newline == nullptr) break;
    ++line;
    p = static_cast<const char*>(newline) + 1;
    line_start = p;
  }
  size_t column = static_cast<size_t>(at - line_start) + (failure_.at == nullptr ? 0 : 1);
  return DecodeError{failure_.description, line, column};
}

}  // namespace tovra::json::internal
