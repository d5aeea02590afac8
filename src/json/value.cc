// Object member lookup, and the Document that owns the memory behind Values.
#include "json/value.h"

#include <algorithm>

#include "json/internal/arena.h"
#include "json/internal/keys.h"
#include "json/internal/members.h"
#include "json/internal/value_bits.h"

namespace tovra::json {

using internal::ValueBits;

// Binary search, which relies on the keys being sorted and unique. With keys "a" and "c", a search
// for "b" lands on "c", so the equality test must reject it.
const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  Object object = as_object();
  const std::string_view* keys = ValueBits::key_list(object);
  const std::string_view* at =
      std::lower_bound(keys, keys + object.size(), key, internal::key_less);
  if (at == keys + object.size() || !internal::keys_equal(*at, key)) return nullptr;
  // Refers to the value array itself, so the pointer outlives the local `object`.
  return &object.value(static_cast<size_t>(at - keys));
}

// Defaulted here because the header only forward-declares Storage, which unique_ptr must see whole
// to destroy.
Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::string(std::string_view text) {
  return Value::string_view(ValueBits::storage(*this).strings.copy(text));
}

Value Document::array(std::span<const Value> items) {
  if (items.empty()) return Value::array_view({});
  // A shallow copy: nested strings, arrays and objects stay where they were and must live as long.
  Value* copy = ValueBits::arena(*this).allocate_array<Value>(items.size());
  std::copy(items.begin(), items.end(), copy);
  return Value::array_view({copy, items.size()});
}

Value Document::object(std::vector<Member> members) {
  // Repeated keys are dropped, so `count` may be below members.size(): b, a, b gives 2.
  size_t count = internal::sort_members(members.data(), members.size());
  if (count == 0) return Value::empty_object();
  internal::Arena& arena = ValueBits::arena(*this);
  std::string_view* keys = arena.allocate_array<std::string_view>(count);
  // as_object() reads the key list's address from just before the first value, so a plain array
  // would not do.
  Value* values = ValueBits::object_values(arena, count);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = arena.copy(members[i].key);
    values[i] = members[i].value;
  }
  return ValueBits::object(keys, values, count);
}

namespace internal {

Storage& ValueBits::storage(Document& document) {
  // Made on first use, also after a move has emptied the pointer.
  if (document.storage_ == nullptr) document.storage_ = std::make_unique<Storage>();
  return *document.storage_;
}

}  // namespace internal

}  // namespace tovra::json
