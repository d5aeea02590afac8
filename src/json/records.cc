// The decoder's records loop: the objects of a list that repeat one layout, read in registers.
#include <cstring>
#include <string_view>

#include "json/internal/decoder.h"
#include "json/internal/number_reading.h"
#include "json/internal/value_bits.h"
#include "text/utf8.h"

namespace tovra::json::internal {

// The common case of records in a list: objects read against their depth's shape, in compact
// text, whose values are all scalars, one after another. Everything it needs stays in registers
// through one loop; at the first thing it does not expect (space, a container, another key) it
// hands the object being read back to the general path in a state that path knows, and that
// path then also finds any error there. p_ is at the quotation mark of the first object's first
// key.
Decoder::RecordEnd Decoder::read_records() {
  const Shape& shape = *frames_[depth_ - 1].shape;
  const uint32_t count = static_cast<uint32_t>(shape.keys.size());
  const std::string_view* keys = shape.keys.data();
  const uint32_t* slots = shape.slot.data();
  const KeyPattern* patterns = shape.patterns.data();
  // The members go straight to their final place; should the object not follow the shape to
  // its end, those read move to the scratch stack, where the general path expects them, and
  // the place is given back (nothing else is allocated meanwhile).
  Value* storage = arena_.allocate_array<Value>(count + 1);
  Value* placed = storage + 1;
  const char* p = p_;
  const char* const end = end_;
  uint32_t read = 0;
  // Leaves with p_ and the members placed handed over. Kept out of line, so that nothing of
  // the loop's state needs an address and all of it can stay in registers.
  auto leave = [this, count, slots, keys](RecordEnd how, const char* at, uint32_t done,
                                          Value* storage) {
    return leave_record(how, at, done, storage, storage + 1, count, slots, keys);
  };
  // Where an unexpected byte hands the object over: at its first key, or after a value.
  auto give_back = [leave](const char* at, uint32_t done, Value* storage) {
    return leave(done == 0 ? RecordEnd::AtKey : RecordEnd::AfterValue, at, done, storage);
  };
  for (;;) {
    // At the quotation mark of the first key, or at the comma after the previous value: the
    // text up to the next value must be exactly `,"key":`.
    const KeyPattern& pattern = patterns[read];
    if (!pattern.matches(p, end)) return give_back(p, read, storage);
    const char* at = p + pattern.length;  // the value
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
        // The general path reads the rest, and says why when it is wrong.
        if (q == end || *q != '"') return give_back(p, read, storage);
        value = ValueBits::plain_string(
            strings_.copy(std::string_view(start, static_cast<size_t>(q - start))), ascii);
        at = q + 1;
        break;
      }
      case 't':
        if (end - at < 4 || std::memcmp(at, "true", 4) != 0) return give_back(p, read, storage);
        value = Value::boolean(true);
        at += 4;
        break;
      case 'f':
        if (end - at < 5 || std::memcmp(at, "false", 5) != 0) return give_back(p, read, storage);
        value = Value::boolean(false);
        at += 5;
        break;
      case 'n':
        if (end - at < 4 || std::memcmp(at, "null", 4) != 0) return give_back(p, read, storage);
        value = Value::null();
        at += 4;
        break;
      default: {
        // Integers of up to eight digits and decimals of up to eight digits on each side of
        // the point (fifteen in all), the numbers of most records, in line; everything else
        // through read_number().
        static constexpr uint64_t kScales[] = {1,      10,      100,      1000,     10000,
                                               100000, 1000000, 10000000, 100000000};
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
            d += leading_digits(d, fraction_value);
          } else {
            while (d < end && is_digit(*d) && d - fraction < 8) {
              fraction_value = fraction_value * 10 + static_cast<uint64_t>(*d++ - '0');
            }
          }
          size_t fraction_digits = static_cast<size_t>(d - fraction);
          digits = digits * kScales[fraction_digits] + fraction_value;
          simple = fraction_digits > 0 && d < end && !is_digit(*d) && *d != 'e' && *d != 'E' &&
                   integer_digits + fraction_digits <= 15;
          if (simple) {
            static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
            // Digits below 10^15 and a power of ten up to 10^8 are exact doubles: one
            // correctly rounded division.
            double magnitude = static_cast<double>(digits) / kPowers[fraction_digits];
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
          return give_back(p, read, storage);
        }
        keep_literal(value, at, p_, end);
        at = p_;
        break;
      }
    }
    ++read;
    p = at;
    if (read == count) {
      if (p == end || *p != '}') return leave(RecordEnd::AfterValue, p, read, storage);
      ++p;
      --depth_;
      emit(ValueBits::object(shape.sorted, storage, count));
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
      storage = arena_.allocate_array<Value>(count + 1);
      placed = storage + 1;
      read = 0;
    }
  }
}

// read_records() hands an object over to the general path: `done` members placed, p_ at `at`.
Decoder::RecordEnd Decoder::leave_record(RecordEnd how, const char* at, uint32_t done,
                                         Value* storage, const Value* placed, uint32_t count,
                                         const uint32_t* slots, const std::string_view* keys) {
  p_ = at;
  frames_[depth_ - 1].read = done;
  if (done > 0) {
    Member* pending = members_.extend(count);
    for (uint32_t i = 0; i < done; ++i) pending[slots[i]] = Member{keys[i], placed[slots[i]]};
  }
  arena_.release_last(storage, (count + 1) * sizeof(Value));
  return how;
}

}  // namespace tovra::json::internal
