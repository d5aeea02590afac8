// The bargain between the decoder and the writers: what the decoder learns of a value as it
// reads it, kept in spare bits of the value's header word so that the writers need not find it
// out again; how an object's members are laid out; the memory behind a Document.
//
// Internal to the JSON family: only the decoder and the three writers (compact, indented, table)
// include the headers of json/internal/. Everyone else sees value.h, decode.h, write.h and
// table.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "base/out_of_memory.h"
#include "json/internal/arena.h"
#include "json/value.h"

namespace tovra::json::internal {

// What a Document owns: an arena for the tree (containers, key lists) and one for the bytes of
// strings, so that the tree the writers walk stays dense, and a string being unescaped can be
// laid down in place at the free end of its own arena.
class Storage {
 public:
  Arena arena;
  Arena strings;
};

struct ValueBits {
  // Above the kind's three bits: for a string, kPlain (nothing in it needs escaping in JSON:
  // no quotation mark, reverse solidus or control character) and kAscii (ASCII only); for a
  // double, kDecimal (its decimal digits are kept: the scale in the six bits of the second byte,
  // the digits from kDigitsShift on, 50 bits); for any number, kText (its written text is kept
  // from the second byte on, 1 to 7 bytes, the first in the lowest). The bits are shared: each
  // means one thing for strings, another for numbers. Unset says only that nothing is known.
  static constexpr uint64_t kPlain = 0x08;
  static constexpr uint64_t kAscii = 0x10;
  static constexpr uint64_t kDecimal = 0x08;
  static constexpr uint64_t kText = 0x10;
  static constexpr int kDigitsShift = 14;
  // For a double, two more: kLongText (its written text, 8 to 24 bytes, is kept in the strings'
  // arena: its address from the second byte on, 48 bits, its length in the last byte) and
  // kManyDigits (its shortest digits are 16 or 17: no search among fewer is worth making).
  static constexpr uint64_t kLongText = 0x20;
  static constexpr uint64_t kManyDigits = 0x40;
  static constexpr size_t kLongestText = 24;

  // A string known to need no escaping and, when `ascii`, to be ASCII only: what the decoder
  // learns of most strings as it reads them, which spares the writers a second look at each.
  static Value plain_string(std::string_view text, bool ascii) {
    Value value = Value::string_view(text);
    value.header_ |= kPlain | (ascii ? kAscii : 0);
    return value;
  }
  static bool is_plain_string(Value value) { return (value.header_ & kPlain) != 0; }
  static bool is_ascii_string(Value value) { return (value.header_ & kAscii) != 0; }

  // A double read from a decimal literal whose significant digits, `digits` (below 10^15)
  // times 10^`scale` (-22 to 22), give it exactly: those are then its shortest round-trip
  // digits, kept so that the writers need not search for them.
  static Value decimal(double d, uint64_t digits, int scale) {
    // Trailing zeros go, so that the digits are the shortest ones ("1.50" keeps 15 and -1).
    while (digits != 0 && digits % 10 == 0) {
      digits /= 10;
      ++scale;
    }
    Value value = Value::floating(d);
    if (scale > 31 || digits >= (uint64_t{1} << (64 - kDigitsShift)))
      return value;  // no room: not kept
    value.header_ |= kDecimal | (static_cast<uint64_t>(scale + 32) << 8) | (digits << kDigitsShift);
    return value;
  }
  // For a double: whether its decimal digits are kept, and then the digits without trailing
  // zeros and the power of ten they are multiplied by.
  static bool has_decimal_digits(Value value) { return (value.header_ & kDecimal) != 0; }
  static uint64_t decimal_digits(Value value) { return value.header_ >> kDigitsShift; }
  static int decimal_scale(Value value) {
    return static_cast<int>((value.header_ >> 8) & 0x3F) - 32;
  }

  // For a number: its written text, when it was kept, in the bytes of a word from the lowest
  // on (1 to 7 of them, then zero bytes); 0 when it was not. The decoder keeps the literal a
  // number was read from when that is already its written text, so that writers copy it.
  static uint64_t number_text(Value value) {
    return (value.header_ & kText) != 0 ? value.header_ >> 8 : 0;
  }
  // Keeps `text` (as number_text() gives it) as the written text of `value`, in place of any
  // kept digits.
  static void keep_number_text(Value& value, uint64_t text) {
    value.header_ = (value.header_ & Value::kKindBits) | kText | (text << 8);
  }

  // For a double: its written text when it was kept in an arena (empty when it was not), and
  // the keeping of `text` (which must outlive the Value) as that text, when its address fits.
  static std::string_view long_text(Value value) {
    if ((value.header_ & kLongText) == 0) return {};
    return {reinterpret_cast<const char*>((value.header_ >> 8) & ((uint64_t{1} << 48) - 1)),
            static_cast<size_t>(value.header_ >> 56)};
  }
  static void keep_long_text(Value& value, std::string_view text) {
    uint64_t address = reinterpret_cast<uintptr_t>(text.data());
    if ((address >> 48) != 0 || text.size() > kLongestText) return;
    value.header_ = (value.header_ & Value::kKindBits) | kLongText | (address << 8) |
                    (static_cast<uint64_t>(text.size()) << 56);
  }
  static bool has_many_digits(Value value) { return (value.header_ & kManyDigits) != 0; }
  static void mark_many_digits(Value& value) { value.header_ |= kManyDigits; }

  // Room for the `size` values (size > 0) of an object, in `arena`, and before them for the
  // address of its key list, which object() puts there: 8 bytes an object, where a whole Value
  // would take 16.
  static Value* object_values(Arena& arena, size_t size) {
    if (size > (SIZE_MAX - sizeof(const std::string_view*)) / sizeof(Value)) out_of_memory();
    static_assert(sizeof(const std::string_view*) % alignof(Value) == 0);
    char* at = static_cast<char*>(
        arena.allocate(sizeof(const std::string_view*) + size * sizeof(Value), alignof(Value)));
    return reinterpret_cast<Value*>(at + sizeof(const std::string_view*));
  }
  // The object of `size` members whose keys are `keys[0, size)` (sorted, unique) and whose
  // values are `values[0, size)`, from object_values(). Both must outlive the Value. The
  // decoder shares one key list between the objects that have the same keys (the records of a
  // list): a record then costs 16 bytes per member, not 32.
  // With `plain_keys`, the keys are known to need no escaping and to be ASCII only (the bits
  // of a plain ASCII string, on the object), which spares the writers a look at each.
  static Value object(const std::string_view* keys, Value* values, size_t size,
                      bool plain_keys = false) {
    if (size == 0) return Value::empty_object();
    std::memcpy(reinterpret_cast<char*>(values) - sizeof keys, &keys, sizeof keys);
    Value value(Kind::Object, size);
    value.payload_.items = values;
    if (plain_keys) value.header_ |= kPlain | kAscii;
    return value;
  }
  static bool has_plain_keys(Value object) {
    return (object.header_ & (kPlain | kAscii)) == (kPlain | kAscii);
  }
  // The key list of an object: objects that the decoder read with the same keys mostly share
  // it, so equal pointers (and sizes) mean equal keys. Distinct pointers say nothing.
  static const std::string_view* key_list(Object object) { return object.keys_; }

  // The storage behind a Document, made at the first need.
  static Storage& storage(Document& document);
  static Arena& arena(Document& document) { return storage(document).arena; }
};

}  // namespace tovra::json::internal
