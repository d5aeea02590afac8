// The JSON value: the decoded answer of the server and the body of a request.
//
// A Value is a 16-byte, trivially copyable view. Strings, arrays and objects point into memory
// owned by a Document (its arena, or the text it decoded), so a Value is valid as long as the
// Document that made it. Numbers are unsigned 64-bit, signed 64-bit (negative values only) or
// double. An object's members are kept sorted by key in byte order with unique keys, which is
// the order in which every writer emits them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tovra::json {

enum class Kind : uint8_t { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };

struct Member;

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
  static Value array_view(std::span<const Value> items);
  static Value object_view(std::span<const Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Each accessor requires the matching kind.
  bool as_boolean() const { return payload_.boolean; }
  uint64_t as_unsigned() const { return payload_.unsigned_number; }
  int64_t as_signed() const { return payload_.signed_number; }
  double as_double() const { return payload_.floating; }
  std::string_view as_string() const;
  std::span<const Value> as_array() const;
  std::span<const Member> as_object() const;

  // The member of an object with that key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::Null;
  // Element count of a string, array or object; 56 bits are plenty and keep Value at 16 bytes.
  uint64_t size_ : 56 = 0;
  union Payload {
    bool boolean;
    uint64_t unsigned_number;
    int64_t signed_number;
    double floating;
    const char* characters;
    const Value* items;
    const Member* members;
  } payload_{.unsigned_number = 0};
};

struct Member {
  std::string_view key;
  Value value;
};

static_assert(sizeof(Value) == 16, "Value must stay compact: large answers hold millions of them");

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
  Value array(std::initializer_list<Value> items) { return array(std::span(items.begin(), items.size())); }
  // Sorts by key in byte order; of a repeated key the later member wins. Keys are copied.
  Value object(std::vector<Member> members);
  Value object(std::initializer_list<Member> members) { return object(std::vector<Member>(members)); }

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
