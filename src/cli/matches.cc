#include "cli/matches.h"

namespace tovra::cli {

const MatchedArg* Matches::find(std::string_view id) const {
  for (const MatchedArg& arg : args_) {
    if (arg.definition->id == id) return &arg;
  }
  return nullptr;
}

namespace {
template <typename T>
std::optional<T> get(const Matches& matches, std::string_view id) {
  const MatchedArg* arg = matches.find(id);
  if (arg == nullptr) return std::nullopt;
  if (const T* value = std::get_if<T>(&arg->value)) return *value;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> Matches::text(std::string_view id) const {
  const MatchedArg* arg = find(id);
  if (arg == nullptr) return std::nullopt;
  if (const std::string* value = std::get_if<std::string>(&arg->value)) return *value;
  return std::nullopt;
}
std::optional<int64_t> Matches::signed_integer(std::string_view id) const {
  return get<int64_t>(*this, id);
}
std::optional<uint64_t> Matches::unsigned_integer(std::string_view id) const {
  return get<uint64_t>(*this, id);
}
std::optional<bool> Matches::boolean(std::string_view id) const { return get<bool>(*this, id); }

}  // namespace tovra::cli
