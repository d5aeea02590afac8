// Object member lookup, and the Document that owns the memory behind Values.
#include "json/value.h"

#include <algorithm>

#include "json/arena.h"
#include "json/keys.h"
#include "json/members.h"

namespace tovra::json {

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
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
