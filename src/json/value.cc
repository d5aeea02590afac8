// Value constructors and accessors, and the Document that owns their memory.
#include "json/value.h"

#include <algorithm>

#include "json/arena.h"
#include "json/keys.h"
#include "json/members.h"

namespace tovra::json {

Value Value::boolean(bool b) {
  Value value;
  value.kind_ = Kind::Boolean;
  value.payload_.boolean = b;
  return value;
}

Value Value::unsigned_integer(uint64_t n) {
  Value value;
  value.kind_ = Kind::Unsigned;
  value.payload_.unsigned_number = n;
  return value;
}

Value Value::integer(int64_t n) {
  if (n >= 0) return unsigned_integer(static_cast<uint64_t>(n));
  Value value;
  value.kind_ = Kind::Signed;
  value.payload_.signed_number = n;
  return value;
}

Value Value::floating(double d) {
  Value value;
  value.kind_ = Kind::Double;
  value.payload_.floating = d;
  return value;
}

Value Value::string_view(std::string_view text) {
  Value value;
  value.kind_ = Kind::String;
  value.size_ = text.size();
  value.payload_.characters = text.data();
  return value;
}

Value Value::array_view(std::span<const Value> items) {
  Value value;
  value.kind_ = Kind::Array;
  value.size_ = items.size();
  value.payload_.items = items.data();
  return value;
}

Value Value::object_view(std::span<const Member> members) {
  Value value;
  value.kind_ = Kind::Object;
  value.size_ = members.size();
  value.payload_.members = members.data();
  return value;
}

std::string_view Value::as_string() const {
  if (size_ == 0) return {};
  return {payload_.characters, static_cast<size_t>(size_)};
}

std::span<const Value> Value::as_array() const {
  if (size_ == 0) return {};
  return {payload_.items, static_cast<size_t>(size_)};
}

std::span<const Member> Value::as_object() const {
  if (size_ == 0) return {};
  return {payload_.members, static_cast<size_t>(size_)};
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  std::span<const Member> members = as_object();
  auto at = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& member, std::string_view k) { return key_less(member.key, k); });
  if (at == members.end() || !keys_equal(at->key, key)) return nullptr;
  return &at->value;
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Arena& Document::arena() {
  if (arena_ == nullptr) arena_ = std::make_unique<Arena>();
  return *arena_;
}

void Document::adopt(Bytes text) {
  if (text.data() != nullptr) texts_.push_back(std::move(text));
}

Value Document::string(std::string_view text) { return Value::string_view(arena().copy(text)); }

Value Document::array(std::span<const Value> items) {
  if (items.empty()) return Value::array_view({});
  Value* copy = arena().allocate_array<Value>(items.size());
  std::copy(items.begin(), items.end(), copy);
  return Value::array_view({copy, items.size()});
}

Value Document::object(std::vector<Member> members) {
  size_t count = sort_members(members.data(), members.size());
  if (count == 0) return Value::object_view({});
  Arena& storage = arena();
  Member* copy = storage.allocate_array<Member>(count);
  for (size_t i = 0; i < count; ++i) {
    copy[i].key = storage.copy(members[i].key);
    copy[i].value = members[i].value;
  }
  return Value::object_view({copy, count});
}

}  // namespace tovra::json
