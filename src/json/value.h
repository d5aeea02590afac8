// The JSON value: the decoded answer of the server and the body of a request.
//
// A Value is null, a boolean, a number, a string, an array or an object. It is a 16-byte,
// trivially copyable view: strings, arrays and objects point into memory owned by a Document,
// so a Value is valid as long as the Document that made it (or, for the views made below, as
// long as what they view). Numbers are unsigned 64-bit (zero and above), signed 64-bit
// (negative values only) or double. An object's members are sorted by key in byte order with
// unique keys, which is the order in which every writer emits them. A decoded string is
// well-formed UTF-8.
//
// What the decoder learns of values for the writers, and how the tree is laid out to be read
// fast, is no part of this contract: it lives in json/internal/, which only the decoder and the
// three writers (compact, indented, table) include.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tovra::json {

enum class Kind : uint8_t { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };

struct Member;
class Object;
namespace internal {
struct ValueBits;
class Storage;
}  // namespace internal

class Value {
 public:
  constexpr Value() = default;  // null
  static constexpr Value null() { return Value(); }
  static Value boolean(bool b);
  static Value unsigned_integer(uint64_t n);
  // A negative number is held as Signed; zero and above are held as Unsigned.
  static Value integer(int64_t n);
  static Value floating(double d);
  // Views: `text` and `items` must outlive the Value.
  static Value string_view(std::string_view text);
  static Value array_view(std::span<const Value> items);
  static Value empty_object() { return Value(Kind::Object, 0); }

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

 private:
  Value(Kind kind, size_t size) : header_(static_cast<uint64_t>(kind) | (uint64_t{size} << 8)) {}
  size_t size() const { return static_cast<size_t>(header_ >> 8); }

  // The kind in the low three bits; above them, bits that internal::ValueBits gives a meaning
  // to; from the second byte on, the element count of a string, array or object. One plain
  // word rather than bit-fields, so that copies move whole words.
  static constexpr uint64_t kKindBits = 0x07;

  uint64_t header_ = 0;
  union Payload {
    bool boolean;
    uint64_t unsigned_number;
    int64_t signed_number;
    double floating;
    const char* characters;
    const Value* items;  // also an object's values, preceded by the address of its key list
  } payload_{.unsigned_number = 0};

  friend class Object;
  friend struct internal::ValueBits;
};

struct Member {
  std::string_view key;
  Value value;
};

// The members of an object, in key order.
class Object {
 public:
  Object() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view key(size_t i) const { return keys_[i]; }
  const Value& value(size_t i) const { return values_[i]; }
  Member operator[](size_t i) const { return {keys_[i], values_[i]}; }
  Member front() const { return (*this)[0]; }
  Member back() const { return (*this)[size_ - 1]; }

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
  Object(const std::string_view* keys, const Value* values, size_t size)
      : keys_(keys), values_(values), size_(size) {}

  const std::string_view* keys_ = nullptr;
  const Value* values_ = nullptr;
  size_t size_ = 0;

  friend class Value;
  friend struct internal::ValueBits;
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

inline Value Value::array_view(std::span<const Value> items) {
  Value value(Kind::Array, items.size());
  value.payload_.items = items.data();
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
  const std::string_view* keys;
  std::memcpy(&keys, reinterpret_cast<const char*>(payload_.items) - sizeof keys, sizeof keys);
  return {keys, payload_.items, size()};
}

// Owns the memory behind a tree of Values.
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const { return root_; }
  void set_root(Value root) { root_ = root; }

  // Copies into the Document; the results live as long as it.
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

 private:
  std::unique_ptr<internal::Storage> storage_;
  Value root_;

  friend struct internal::ValueBits;
};

}  // namespace tovra::json
