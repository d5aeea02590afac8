// The JSON value: the decoded answer of the server and the body of a request.
//
// A Value is a 16-byte, trivially copyable view. Strings, arrays and objects point into memory
// owned by a Document (its arena, or the text it decoded), so a Value is valid as long as the
// Document that made it. Numbers are unsigned 64-bit, signed 64-bit (negative values only) or
// double. An object's members are kept sorted by key in byte order with unique keys, which is
// the order in which every writer emits them. An object holds its values and a pointer to its
// list of keys, which the decoder shares between the objects of one layout (the records of a
// list): a record then costs 16 bytes per member, not 32, and one pointer comparison tells
// that two records have the same keys.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tovra::json {

enum class Kind : uint8_t { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };

struct Member;
class Object;

class Value {
 public:
  constexpr Value() = default;  // null
  static constexpr Value null() { return Value(); }
  static Value boolean(bool b);
  static Value unsigned_integer(uint64_t n);
  // A negative number is held as Signed; zero and above are held as Unsigned.
  static Value integer(int64_t n);
  static Value floating(double d);
  // Views: `text`, `items`, `members` must outlive the Value. `members` must already be sorted
  // by key with unique keys; Document::object() builds such a list from any order.
  static Value string_view(std::string_view text);
  // A string known to need no escaping in JSON (no quotation mark, reverse solidus or control
  // character) and, when `ascii`, to be ASCII only: what the decoder learns of most strings as
  // it reads them, which spares the writers a second look at each.
  static Value plain_string_view(std::string_view text, bool ascii);
  // A double read from a decimal literal whose significant digits, `digits` (below 10^15) times
  // 10^`scale` (-22 to 22), give it exactly: those are then its shortest round-trip digits,
  // kept so that the writers need not search for them.
  static Value decimal(double d, uint64_t digits, int scale);
  static Value array_view(std::span<const Value> items);
  static Value empty_object() { return Value(Kind::Object, 0); }
  // The object of `size` members whose keys are `keys[0, size)` (sorted, unique) and whose
  // values are `storage[1, size]`; storage[0] is taken over to hold the key list, so `storage`
  // must have room for size + 1 Values. Both must outlive the Value; Document::object() builds
  // such an object from members in any order.
  static Value object_view(const std::string_view* keys, Value* storage, size_t size);

  Kind kind() const { return static_cast<Kind>(header_ & kKindBits); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each accessor requires the matching kind.
  bool as_boolean() const { return payload_.boolean; }
  uint64_t as_unsigned() const { return payload_.unsigned_number; }
  int64_t as_signed() const { return payload_.signed_number; }
  double as_double() const { return payload_.floating; }
  std::string_view as_string() const;
  std::span<const Value> as_array() const;
  Object as_object() const;

  // The member of an object with that key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // For a string: whether it is known to need no escaping, and to be ASCII only. False says
  // only that nothing is known.
  bool is_plain_string() const { return (header_ & kPlain) != 0; }
  bool is_ascii_string() const { return (header_ & kAscii) != 0; }
  // For a double: whether its decimal digits are kept, and then the digits without trailing
  // zeros and the power of ten they are multiplied by.
  bool has_decimal_digits() const { return (header_ & kDecimal) != 0; }
  uint64_t decimal_digits() const { return header_ >> kDigitsShift; }
  int decimal_scale() const { return static_cast<int>((header_ >> 8) & 0x3F) - 32; }
  // For a number: its written text, when it was kept, in the bytes of a word from the lowest
  // on (1 to 7 of them, then zero bytes); 0 when it was not. The decoder keeps the literal a
  // number was read from when that is already its written text, so that writers copy it.
  uint64_t number_text() const { return (header_ & kText) != 0 ? header_ >> 8 : 0; }
  // Keeps `text` (as number_text() gives it) as the written text of this number, in place of
  // any kept digits.
  void keep_number_text(uint64_t text) { header_ = (header_ & kKindBits) | kText | (text << 8); }

 private:
  Value(Kind kind, size_t size) : header_(static_cast<uint64_t>(kind) | (uint64_t{size} << 8)) {}
  size_t size() const { return static_cast<size_t>(header_ >> 8); }

  // The kind in the low three bits, flags above it, and from the second byte on the element
  // count of a string, array or object (56 bits are plenty and keep Value at 16 bytes), the
  // kept text of a number, or the kept digits of a double (the scale in six bits, then the
  // digits in 50). One plain word rather than bit-fields, so that copies move whole words
  // (bit-fields are assembled byte by byte, which stalls the store-to-load forwarding of the
  // decoder's hot copies).
  static constexpr uint64_t kKindBits = 0x07;
  static constexpr uint64_t kPlain = 0x08;
  static constexpr uint64_t kAscii = 0x10;
  static constexpr uint64_t kDecimal =
      0x08;  // kPlain's bit: it means one thing for strings, one for doubles
  static constexpr uint64_t kText = 0x10;  // kAscii's bit, for numbers: their text is kept
  static constexpr int kDigitsShift = 14;

  uint64_t header_ = 0;
  union Payload {
    bool boolean;
    uint64_t unsigned_number;
    int64_t signed_number;
    double floating;
    const char* characters;
    const Value* items;            // also an object's values
    const std::string_view* keys;  // in the Value before an object's values
  } payload_{.unsigned_number = 0};

  friend class Object;
};

struct Member {
  std::string_view key;
  Value value;
};

// The members of an object, in key order: a view of its key list and its values.
class Object {
 public:
  Object() = default;
  Object(const std::string_view* keys, const Value* values, size_t size)
      : keys_(keys), values_(values), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view key(size_t i) const { return keys_[i]; }
  const Value& value(size_t i) const { return values_[i]; }
  Member operator[](size_t i) const { return {keys_[i], values_[i]}; }
  Member front() const { return (*this)[0]; }
  Member back() const { return (*this)[size_ - 1]; }
  // The key list: objects that the decoder read in one layout share it, so equal pointers (and
  // sizes) mean equal keys. Distinct pointers say nothing.
  const std::string_view* keys() const { return keys_; }
  const Value* values() const { return values_; }

  // Members by value, in order.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    iterator() = default;
    iterator(const Object* object, size_t at) : object_(object), at_(at) {}
    Member operator*() const { return (*object_)[at_]; }
    Member operator[](difference_type n) const { return (*object_)[at_ + n]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(iterator a, iterator b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(iterator a, iterator b) { return a.at_ <=> b.at_; }

   private:
    const Object* object_ = nullptr;
    size_t at_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  const std::string_view* keys_ = nullptr;
  const Value* values_ = nullptr;
  size_t size_ = 0;
};

static_assert(sizeof(Value) == 16, "Value must stay compact: large answers hold millions of them");

// The decoder and the writers call these for every value: they are defined here to be inlined.
inline Value Value::boolean(bool b) {
  Value value(Kind::Boolean, 0);
  value.payload_.boolean = b;
  return value;
}

inline Value Value::unsigned_integer(uint64_t n) {
  Value value(Kind::Unsigned, 0);
  value.payload_.unsigned_number = n;
  return value;
}

inline Value Value::integer(int64_t n) {
  if (n >= 0) return unsigned_integer(static_cast<uint64_t>(n));
  Value value(Kind::Signed, 0);
  value.payload_.signed_number = n;
  return value;
}

inline Value Value::floating(double d) {
  Value value(Kind::Double, 0);
  value.payload_.floating = d;
  return value;
}

inline Value Value::string_view(std::string_view text) {
  Value value(Kind::String, text.size());
  value.payload_.characters = text.data();
  return value;
}

inline Value Value::plain_string_view(std::string_view text, bool ascii) {
  Value value = string_view(text);
  value.header_ |= kPlain | (ascii ? kAscii : 0);
  return value;
}

inline Value Value::decimal(double d, uint64_t digits, int scale) {
  // Trailing zeros go, so that the digits are the shortest ones ("1.50" keeps 15 and -1).
  while (digits != 0 && digits % 10 == 0) {
    digits /= 10;
    ++scale;
  }
  Value value = floating(d);
  if (scale > 31 || digits >= (uint64_t{1} << (64 - kDigitsShift)))
    return value;  // no room: not kept
  value.header_ |= kDecimal | (static_cast<uint64_t>(scale + 32) << 8) | (digits << kDigitsShift);
  return value;
}

inline Value Value::array_view(std::span<const Value> items) {
  Value value(Kind::Array, items.size());
  value.payload_.items = items.data();
  return value;
}

inline Value Value::object_view(const std::string_view* keys, Value* storage, size_t size) {
  if (size == 0) return empty_object();
  storage[0] = Value();
  storage[0].payload_.keys = keys;
  Value value(Kind::Object, size);
  value.payload_.items = storage + 1;
  return value;
}

inline std::string_view Value::as_string() const {
  if (size() == 0) return {};
  return {payload_.characters, size()};
}

inline std::span<const Value> Value::as_array() const {
  if (size() == 0) return {};
  return {payload_.items, size()};
}

inline Object Value::as_object() const {
  if (size() == 0) return {};
  return {payload_.items[-1].payload_.keys, payload_.items, size()};
}

// Owns the memory behind a tree of Values: an arena for built or unescaped pieces and,
// for a decoded text, the text itself (unescaped strings point straight into it).
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const { return root_; }
  void set_root(Value root) { root_ = root; }

  // Copies into the arena; the results live as long as the Document.
  Value string(std::string_view text);
  Value array(std::span<const Value> items);
  Value array(std::initializer_list<Value> items) {
    return array(std::span(items.begin(), items.size()));
  }
  // Sorts by key in byte order; of a repeated key the later member wins. Keys are copied.
  Value object(std::vector<Member> members);
  Value object(std::initializer_list<Member> members) {
    return object(std::vector<Member>(members));
  }

  // The decoder's entry to the same storage.
  class Arena& arena();
  // Keeps `text` alive for as long as the Document (decoded views point into it).
  void adopt(Bytes text);

 private:
  std::unique_ptr<class Arena> arena_;
  std::vector<Bytes> texts_;
  Value root_;
};

}  // namespace tovra::json
