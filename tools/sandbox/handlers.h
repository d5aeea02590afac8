// What the endpoint handlers share: their context, their error value and the helpers that read
// request bodies and build answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "clock.h"
#include "json/value.h"
#include "store.h"

namespace tovra::sandbox {

// A refusal: the HTTP status and the French message of the error answer.
struct ApiError {
  int status;
  std::string message;
};

// The answer of a handler: a value built in the context's document, with its status.
struct Answer {
  json::Value value;
  int status = 200;
};

using Reply = Expected<Answer, ApiError>;

struct Query {
  std::vector<std::pair<std::string, std::string>> parameters;  // decoded, in order
  // The first value of `name`, if present.
  std::optional<std::string_view> get(std::string_view name) const;
};

struct Context {
  Store& store;
  json::Document& document;
  Instant now;
  std::span<const std::string> parameters;  // the decoded {…} segments of the path, in order
  const Query& query;
  json::Value body;  // an object; the empty object when the request had no body
};

ApiError bad_request(std::string message);
ApiError not_found(std::string message);
ApiError conflict(std::string message);

// A user-supplied text inside a message, cut to a readable length.
std::string quoted(std::string_view text);

// Refuses members of the body other than `allowed`, so that a misspelt member is not ignored.
Expected<Ok, ApiError> only_members(json::Value body,
                                    std::initializer_list<std::string_view> allowed);

// Typed members of the body: absent gives nothing, a wrong type is a 400 error naming the member.
Expected<std::optional<std::string_view>, ApiError> string_member(json::Value body,
                                                                  std::string_view key);
// A string or null; absent and null both give nothing, `present` tells them apart.
Expected<std::optional<std::string_view>, ApiError> nullable_string_member(json::Value body,
                                                                           std::string_view key,
                                                                           bool* present);
Expected<std::optional<int64_t>, ApiError> integer_member(json::Value body, std::string_view key);
Expected<std::optional<bool>, ApiError> boolean_member(json::Value body, std::string_view key);

// A name as accounts and models carry it: not empty, at most 200 bytes, no control character.
Expected<Ok, ApiError> check_name(std::string_view field, std::string_view value);

// A decimal query parameter within [minimum, maximum], or `fallback` when absent.
Expected<uint64_t, ApiError> number_parameter(const Query& query, std::string_view name,
                                              uint64_t fallback, uint64_t minimum,
                                              uint64_t maximum);

// Answer-building shorthands.
json::Value text(json::Document& document, std::string_view value);
json::Value instant(json::Document& document, Instant value);
json::Value optional_text(json::Document& document, const std::optional<std::string>& value);
json::Value number(int64_t value);

// The endpoints, one function each, grouped by area.
Reply list_users(Context& context);
Reply create_user(Context& context);
Reply update_user(Context& context);
Reply delete_user(Context& context);
Reply rotate_user_key(Context& context);
Reply user_quota(Context& context);
Reply reset_user_quota(Context& context);

Reply list_backends(Context& context);
Reply backend_health(Context& context);
Reply backend_pods(Context& context);
Reply refresh_backend(Context& context);
Reply warm_up_backend(Context& context);

Reply list_smart_models(Context& context);
Reply create_smart_model(Context& context);
Reply update_smart_model(Context& context);

Reply list_tools(Context& context);
Reply update_tool(Context& context);

Reply list_mcp_servers(Context& context);
Reply refresh_mcp_server(Context& context);
Reply mcp_server_tools(Context& context);

Reply list_sessions(Context& context);
Reply get_session(Context& context);
Reply delete_session(Context& context);

Reply purge_semantic_cache(Context& context);
Reply purge_semantic_entry(Context& context);
Reply purge_search_cache(Context& context);
Reply purge_search_entry(Context& context);

Reply read_audit_log(Context& context);

Reply enable_audit_mode(Context& context);
Reply disable_audit_mode(Context& context);
Reply audit_mode_status(Context& context);

Reply clean_up_data(Context& context);

}  // namespace tovra::sandbox
