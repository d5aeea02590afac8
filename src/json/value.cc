// Object member lookup, and the Document that owns the memory behind Values.
#include "json/value.h"

#include <algorithm>

#include "json/arena.h"
#include "json/keys.h"
#include "json/members.h"

namespace tovra::json {

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  Object object = as_object();
  const std::string_view* keys = object.keys();
  const std::string_view* at = std::lower_bound(keys, keys + object.size(), key, key_less);
  if (at == keys + object.size() || !keys_equal(*at, key)) return nullptr;
  return &object.value(static_cast<size_t>(at - keys));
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
  if (count == 0) return Value::empty_object();
  Arena& storage = arena();
  std::string_view* keys = storage.allocate_array<std::string_view>(count);
  Value* values = storage.allocate_array<Value>(count + 1);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = storage.copy(members[i].key);
    values[i + 1] = members[i].value;
  }
  return Value::object_view(keys, values, count);
}

}  // namespace tovra::json
