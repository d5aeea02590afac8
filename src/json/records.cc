// The decoder's records loop: the objects of a list that repeat one layout, read in registers.
#include <cstring>
#include <string_view>
#include <type_traits>

#include "json/internal/decoder.h"
#include "json/internal/number_reading.h"
#include "json/internal/value_bits.h"
#include "text/utf8.h"

namespace tovra::json::internal {

// The common case of records in a list: objects read against a layout of their depth, in
// compact text, one after another. Everything it needs stays in registers through one loop. A
// member whose value is a container goes to the general path, which reads it into the record's
// place and hands the record back (Frame::placed); where the text leaves the layout, another
// layout of the depth that agrees with the members read so far may take over. At anything
// else it does not expect (space, a key no layout has) it hands the object being read back to
// the general path in a state that path knows, and that path then also finds any error there.
// p_ is at the quotation mark of the first object's first key, or for a record taken back, just
// past its member's container.
Decoder::RecordEnd Decoder::read_records() {
  Frame& frame = frames_[depth_ - 1];
  const Shape* shape = frame.shape;
  uint32_t count = static_cast<uint32_t>(shape->keys.size());
  const uint32_t* slots = shape->slot.data();
  const KeyPattern* patterns = shape->patterns.data();
  const char* p = p_;
  const char* const end = end_;
  // The members go straight to their final place; should the object not follow a layout to
  // its end, those read move to the scratch stack, where the general path expects them, and
  // the place is given back (when nothing else was allocated meanwhile).
  Value* storage;
  Value* placed;
  uint32_t read;
  // Leaves with p_ and the members placed handed over. Kept out of line, so that nothing of
  // the loop's state needs an address and all of it can stay in registers.
  auto leave = [this](RecordEnd how, const char* at, uint32_t done, Value* storage,
                      const Shape* shape) { return leave_record(how, at, done, storage, *shape); };
  // Where an unexpected byte hands the object over: at its first key, or after a value.
  auto give_back = [leave](const char* at, uint32_t done, Value* storage, const Shape* shape) {
    return leave(done == 0 ? RecordEnd::AtKey : RecordEnd::AfterValue, at, done, storage, shape);
  };
  // Another layout of the depth takes over the record, from its member `read` on.
  auto take_over = [&](const Shape* other) {
    shape = other;
    count = static_cast<uint32_t>(shape->keys.size());
    slots = shape->slot.data();
    patterns = shape->patterns.data();
    placed = storage + 1;
  };
  if (frame.placed != nullptr) {
    placed = frame.placed;
    storage = placed - 1;
    read = frame.read + 1;
    frame.placed = nullptr;
    goto after_value;
  }
  storage = arena_.allocate_array<Value>(count + 1);
  placed = storage + 1;
  read = 0;
  for (;;) {
    // At the quotation mark of the first key, or at the comma after the previous value: the
    // text up to the next value must be exactly `,"key":`.
    if (!patterns[read].matches(p, end)) {
      const Shape* other = switch_shape(*shape, read, p, storage);
      if (other == nullptr) return give_back(p, read, storage, shape);
      take_over(other);
      if (read == count) goto after_value;  // the text closes the record here
    }
    {
      const char* at = p + patterns[read].length;  // the value
      // Each value is made straight in its place: a Value assembled in a local and copied would
      // be stored in halves and loaded whole, which store forwarding cannot serve.
      Value& value = placed[slots[read]];
      switch (*at) {
        case '"': {
          const char* start = at + 1;
          const char* q = start;
          bool ascii = true;
          for (;;) {
            q = find_string_stop_or_non_ascii(q, end);
            if (q == end || static_cast<unsigned char>(*q) < 0x80) break;
            ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                     reinterpret_cast<const unsigned char*>(end));
            if (length < 0) break;
            q += length;
            ascii = false;
          }
          if (q < end && *q == '"') {
            value = ValueBits::plain_string(
                strings_.copy(std::string_view(start, static_cast<size_t>(q - start))), ascii);
            at = q + 1;
            break;
          }
          // An escape or an ill-formed character: unescaped and repaired as the general path
          // does it; should that not end the string in this piece, or fail, the general path
          // reads it again, and says why when it is wrong.
          if (q < end && (*q == '\\' || static_cast<unsigned char>(*q) >= 0x80)) {
            p_ = q;
            std::string_view text;
            StringFacts facts{true, ascii};
            if (parse_escaped_string(start, text, facts)) {
              value = facts.plain ? ValueBits::plain_string(text, facts.ascii)
                                  : Value::string_view(text);
              at = p_;
              break;
            }
            incomplete_ = false;
            pending_shift_ = 0;
          }
          return give_back(p, read, storage, shape);
        }
        case 't':
          if (end - at < 4 || std::memcmp(at, "true", 4) != 0)
            return give_back(p, read, storage, shape);
          value = Value::boolean(true);
          at += 4;
          break;
        case 'f':
          if (end - at < 5 || std::memcmp(at, "false", 5) != 0)
            return give_back(p, read, storage, shape);
          value = Value::boolean(false);
          at += 5;
          break;
        case 'n':
          if (end - at < 4 || std::memcmp(at, "null", 4) != 0)
            return give_back(p, read, storage, shape);
          value = Value::null();
          at += 4;
          break;
        case '[':
          // Small lists of plain strings (groups, tags, scopes) in line; anything else leaves
          // the list to the general path.
          if (const char* after = read_string_list(at, value); after != nullptr) {
            at = after;
            break;
          }
          [[fallthrough]];
        case '{':
          // The general path reads the container into the record's place, then hands the
          // record back (resume's `after`).
          frame.shape = shape;
          frame.read = read;
          frame.target = slots[read];
          frame.placed = placed;
          p_ = at;
          return RecordEnd::AtValue;
        default: {
          // Integers of up to eight digits and decimals of up to eight digits before the point
          // and sixteen after it (below 2^53 in all, as doubles written in full have them), the
          // numbers of most records, in line; everything else through read_number(), which
          // these follow to the bit.
          static constexpr uint64_t kScales[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000};
          const bool negative = *at == '-';
          const char* first = at + (negative ? 1 : 0);  // the first digit
          const char* d = first;
          uint64_t digits = 0;
          if (end - d >= 16) {
            d += leading_digits(d, digits);
          } else {
            while (d < end && is_digit(*d) && d - first < 8)
              digits = digits * 10 + static_cast<uint64_t>(*d++ - '0');
          }
          size_t integer_digits = static_cast<size_t>(d - first);
          // Up to eight digits here; a ninth sends the number to read_number().
          bool simple = integer_digits > 0 && (*first != '0' || integer_digits == 1) && d < end &&
                        !is_digit(*d);
          if (simple && *d == '.') {
            const char* fraction = ++d;
            uint64_t fraction_value = 0;
            if (end - d >= 16) {
              size_t count = leading_digits(d, fraction_value);
              d += count;
              if (count == 8) {
                // The eight bytes after them are readable too.
                uint64_t more;
                size_t further = leading_digits(d, more);
                fraction_value = fraction_value * kScales[further] + more;
                d += further;
              }
            } else {
              while (d < end && is_digit(*d) && d - fraction < 16) {
                fraction_value = fraction_value * 10 + static_cast<uint64_t>(*d++ - '0');
              }
            }
            size_t fraction_digits = static_cast<size_t>(d - fraction);
            constexpr uint64_t kExactLimit = uint64_t{1} << 53;
            // Up to seventeen digits the value fits in 64 bits; it must be below 2^53 too, which
            // a leading "0." allows with sixteen after it.
            simple = fraction_digits > 0 && d < end && !is_digit(*d) && *d != 'e' && *d != 'E' &&
                     integer_digits + fraction_digits <= 17;
            if (simple) digits = digits * kScales[fraction_digits] + fraction_value;
            if (simple && digits < kExactLimit) {
              static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                                   1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                   1e12, 1e13, 1e14, 1e15, 1e16};
              // Digits below 2^53 and a power of ten up to 10^16 are exact doubles: one
              // correctly rounded division.
              double magnitude = static_cast<double>(digits) / kPowers[fraction_digits];
              if (constexpr uint64_t kShortDigits = 1000000000000000; digits >= kShortDigits) {
                // Sixteen significant digits: kept as the text when they are the shortest.
                value = Value::floating(negative ? -magnitude : magnitude);
                ValueBits::mark_many_digits(value);
                keep_long_literal(value, at, d, digits, -static_cast<int>(fraction_digits));
                at = d;
                break;
              }
              value = ValueBits::decimal(negative ? -magnitude : magnitude, digits,
                                         -static_cast<int>(fraction_digits));
              // The literal is the written text unless it ends in a zero; the sixteen bytes
              // read above are readable.
              if (size_t length = static_cast<size_t>(d - at);
                  length <= 7 && d[-1] != '0' && end - at >= 16) {
                ValueBits::keep_number_text(value, literal_word(at, length));
              }
              at = d;
              break;
            }
          } else if (simple && *d != 'e' && *d != 'E' && !(negative && digits == 0)) {
            // ("-0" goes the long way: it is the integer 0, written without its sign.)
            value = negative ? Value::integer(-static_cast<int64_t>(digits))
                             : Value::unsigned_integer(digits);
            if (size_t length = static_cast<size_t>(d - at); length <= 7 && end - at >= 16) {
              ValueBits::keep_number_text(value, literal_word(at, length));
            }
            at = d;
            break;
          }
          p_ = at;
          if (!read_number(value)) {
            // The general path reads the number again, and fails or waits for more there.
            incomplete_ = false;
            return give_back(p, read, storage, shape);
          }
          keep_literal(value, at, p_, end);
          at = p_;
          break;
        }
      }
      ++read;
      p = at;
    }
  after_value:
    if (read == count) {
      if (p == end || *p != '}') {
        // More members than the layout has: another layout may go on with them.
        const Shape* other = switch_shape(*shape, read, p, storage);
        if (other == nullptr) return leave(RecordEnd::AfterValue, p, read, storage, shape);
        take_over(other);  // which has more members: the next one is read as any other
        continue;
      }
      ++p;
      --depth_;
      emit(ValueBits::object(shape->sorted, storage, count, shape->plain_keys));
      // The next record of the same list, in compact text, is read by the same loop, in the
      // frame of this one.
      if (depth_ == 0 || frames_[depth_ - 1].object || end - p < 3 || p[0] != ',' || p[1] != '{' ||
          p[2] != '"') {
        p_ = p;
        return RecordEnd::Closed;
      }
      p += 2;
      Frame& next = frames_[depth_++];
      next.start = members_.size();
      next.shape = shape;
      storage = arena_.allocate_array<Value>(count + 1);
      placed = storage + 1;
      read = 0;
    }
  }
}

// The list at `at` (its bracket), when it holds at most sixteen plain strings in compact text,
// made as the general path would make it: the strings' bytes copied, then the items. Returns
// the end of the list, or nullptr when anything else is in it (another value, an escape, space,
// the end of the piece), nothing having been kept: the general path then reads it from its
// bracket. Out of the records loop, whose registers it would otherwise take.
const char* Decoder::read_string_list(const char* at, Value& value) {
  if (depth_ == kMaxDepth) return nullptr;  // one container too many: the general path says so
  constexpr uint32_t kItems = 16;
  std::string_view texts[kItems];
  bool ascii_texts[kItems];
  uint32_t items = 0;
  const char* const end = end_;
  const char* q = at + 1;
  bool whole = q < end && *q == ']';
  while (!whole && items < kItems && q < end && *q == '"') {
    const char* start = q + 1;
    const char* e = start;
    bool ascii = true;
    for (;;) {
      e = find_string_stop_or_non_ascii(e, end);
      if (e == end || static_cast<unsigned char>(*e) < 0x80) break;
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(e),
                                               reinterpret_cast<const unsigned char*>(end));
      if (length < 0) break;
      e += length;
      ascii = false;
    }
    if (e == end || *e != '"') return nullptr;
    texts[items] = std::string_view(start, static_cast<size_t>(e - start));
    ascii_texts[items++] = ascii;
    q = e + 1;
    if (q == end || (*q != ',' && *q != ']')) return nullptr;
    whole = *q == ']';
    q += whole ? 0 : 1;
  }
  if (!whole) return nullptr;
  if (items == 0) {
    value = Value::array_view({});
  } else {
    Value* list = arena_.allocate_array<Value>(items);
    for (uint32_t i = 0; i < items; ++i)
      list[i] = ValueBits::plain_string(strings_.copy(texts[i]), ascii_texts[i]);
    value = Value::array_view({list, items});
  }
  return q + 1;
}

const Shape* Decoder::switch_shape(const Shape& shape, uint32_t read, const char* p,
                                   Value*& storage) {
  const Shape* other = shapes_[depth_ - 1].continuation(shape, read, p, end_);
  if (other == nullptr) return nullptr;
  // The members read so far, in the places of the new layout; the place of the old one is
  // given back first when nothing came after it, so that the new one mostly takes it again.
  // Records switch layouts at nearly every one when they alternate: the few members are set
  // aside in storage left uninitialised, not in an array of kLargestShape nulls made each time.
  static_assert(std::is_trivially_copyable_v<Value>);
  alignas(Value) unsigned char set_aside[kLargestShape * sizeof(Value)];
  for (uint32_t i = 0; i < read; ++i)
    std::memcpy(set_aside + i * sizeof(Value), &storage[1 + shape.slot[i]], sizeof(Value));
  arena_.release_last(storage, (shape.keys.size() + 1) * sizeof(Value));
  storage = arena_.allocate_array<Value>(other->keys.size() + 1);
  for (uint32_t i = 0; i < read; ++i)
    std::memcpy(&storage[1 + other->slot[i]], set_aside + i * sizeof(Value), sizeof(Value));
  frames_[depth_ - 1].shape = other;
  return other;
}

// read_records() hands an object over to the general path: `done` members placed, p_ at `at`.
Decoder::RecordEnd Decoder::leave_record(RecordEnd how, const char* at, uint32_t done,
                                         Value* storage, const Shape& shape) {
  p_ = at;
  Frame& frame = frames_[depth_ - 1];
  frame.shape = &shape;
  frame.read = done;
  frame.placed = nullptr;
  size_t count = shape.keys.size();
  if (done > 0) {
    Member* pending = members_.extend(count);
    for (uint32_t i = 0; i < done; ++i) {
      pending[shape.slot[i]] = Member{shape.keys[i], storage[1 + shape.slot[i]]};
    }
  }
  arena_.release_last(storage, (count + 1) * sizeof(Value));
  return how;
}

}  // namespace tovra::json::internal
