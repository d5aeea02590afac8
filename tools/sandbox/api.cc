// Routing, authentication and body checks of the sandbox API, and the helpers its handlers share.
#include "api.h"

#include <limits>
#include <utility>

#include "handlers.h"
#include "json/decode.h"
#include "json/write.h"
#include "secrets.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::sandbox {
namespace {

// One row per pair of method and path. Handlers read their parameters by position, so a pattern
// needs as many "{}" as its handler expects.
struct Route {
  std::string_view method;
  std::string_view pattern;  // segments after the prefix; "{}" stands for one parameter
  Reply (*handler)(Context&);
};

// Paths served by several methods have one row for each, and route_request goes on to later rows
// when only the method differs. HEAD has no rows, being routed as GET. A new method must also be
// added to kOrder in allowed_methods, or the Allow header will not name it.
constexpr Route kRoutes[] = {
    {"GET", "users", list_users},
    {"POST", "users", create_user},
    {"PATCH", "users/{}", update_user},
    {"DELETE", "users/{}", delete_user},
    {"POST", "users/{}/rotate-key", rotate_user_key},
    {"GET", "users/{}/quota", user_quota},
    {"POST", "users/{}/quota/reset", reset_user_quota},
    {"GET", "backends", list_backends},
    {"GET", "backends/{}/health", backend_health},
    {"GET", "backends/{}/pods", backend_pods},
    {"POST", "backends/{}/refresh", refresh_backend},
    {"POST", "backends/{}/warmup", warm_up_backend},
    {"GET", "smart-models", list_smart_models},
    {"POST", "smart-models", create_smart_model},
    {"PATCH", "smart-models/{}", update_smart_model},
    {"GET", "sessions", list_sessions},
    {"GET", "sessions/{}", get_session},
    {"DELETE", "sessions/{}", delete_session},
    {"DELETE", "cache/semantic", purge_semantic_cache},
    {"DELETE", "cache/semantic/{}", purge_semantic_entry},
    {"DELETE", "cache/search", purge_search_cache},
    {"DELETE", "cache/search/{}", purge_search_entry},
    {"GET", "tools", list_tools},
    {"PATCH", "tools/{}", update_tool},
    {"GET", "mcp-servers", list_mcp_servers},
    {"POST", "mcp-servers/{}/refresh", refresh_mcp_server},
    {"GET", "mcp-servers/{}/tools", mcp_server_tools},
    {"GET", "audit-log", read_audit_log},
    {"POST", "audit-mode", enable_audit_mode},
    {"DELETE", "audit-mode", disable_audit_mode},
    {"GET", "audit-mode", audit_mode_status},
    {"POST", "data/cleanup", clean_up_data},
};

// Percent-decoding only: a "+" stays a "+", so that an RFC 3339 offset typed into a query by hand
// survives. A "%" not followed by two hexadecimal digits is kept as it is. Invalid UTF-8 is
// repaired, since the texts end up in answers.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a "%" or "%2" at the end is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = text::hex_value(text[i + 1]);
      int low = text::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // The digits give one byte, for example "2F": 2 * 16 + 15 = 47, a slash. Characters of
        // several bytes come together over several escapes, which is why UTF-8 is repaired only
        // once the whole text is decoded.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return text::replace_invalid_utf8(decoded);
}

// Keeps empty pieces: "users/" gives "users" and "", and an empty text gives one empty piece. The
// pieces are views into `text`, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of a name or value and does not
// act as a separator. Order and repeated names are kept.
Query parse_query(std::string_view text) {
  Query query;
  if (text.empty()) return query;
  for (std::string_view pair : split(text, '&')) {
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c". A name without
    // "=" gets an empty value, which is not the same as being absent.
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      query.parameters.emplace_back(percent_decode(pair), std::string());
    } else {
      query.parameters.emplace_back(percent_decode(pair.substr(0, equals)),
                                    percent_decode(pair.substr(equals + 1)));
    }
  }
  return query;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The token of an "Authorization: Bearer …" header; the scheme's case does not matter.
std::optional<std::string_view> bearer_token(std::string_view header) {
  constexpr std::string_view kScheme = "bearer";
  // The length test comes first: it rules out a bare "Bearer" and makes reading the character
  // after the scheme valid. That character must be a space, so "Bearertoken" is refused.
  if (header.size() <= kScheme.size() ||
      !text::equals_ignoring_ascii_case(header.substr(0, kScheme.size()), kScheme) ||
      header[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  // Further blanks around the token are dropped; if nothing else follows the scheme, the header
  // counts as having no token.
  std::string_view token = trim(header.substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

bool is_json_media_type(std::string_view content_type) {
  // Parameters after the first ";" are ignored. Without one, find returns npos and substr takes
  // the whole text.
  std::string_view media_type = trim(content_type.substr(0, content_type.find(';')));
  return text::equals_ignoring_ascii_case(media_type, "application/json");
}

// Matches the segments against one pattern, collecting the parameters.
bool matches(std::string_view pattern, const std::vector<std::string>& segments,
             std::vector<std::string>& parameters) {
  // Pattern and path need the same number of segments, so "users" and "users/" are different
  // paths. The second still matches "users/{}", with an empty parameter.
  std::vector<std::string_view> expected = split(pattern, '/');
  if (expected.size() != segments.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "{}") {
      found.push_back(segments[i]);
    } else if (expected[i] != segments[i]) {
      return false;
    }
  }
  // Written only on a full match, so a failed attempt leaves the caller's earlier parameters
  // alone.
  parameters = std::move(found);
  return true;
}

// Serializes the value to text at once, so the response no longer depends on the document the
// handler built it in.
ApiResponse respond(const Answer& answer) { return {answer.status, json::compact(answer.value)}; }

ApiResponse respond(const ApiError& error) { return error_response(error.status, error.message); }

// The methods that a path takes, for the Allow header of a 405, in a fixed order; HEAD goes
// with GET.
std::string allowed_methods(const std::vector<std::string>& segments) {
  constexpr std::string_view kOrder[] = {"GET", "HEAD", "POST", "PATCH", "DELETE"};
  std::string allow;
  std::vector<std::string> unused;
  for (std::string_view method : kOrder) {
    // HEAD is looked up through the GET rows and therefore appears exactly when GET does:
    // "audit-mode" gives "GET, HEAD, POST, DELETE".
    std::string_view routed = method == "HEAD" ? "GET" : method;
    for (const Route& candidate : kRoutes) {
      if (candidate.method == routed && matches(candidate.pattern, segments, unused)) {
        if (!allow.empty()) allow += ", ";
        allow += method;
        // Stops at the first row that fits, so that a method is named once at most.
        break;
      }
    }
  }
  return allow;
}

// What the head of a request decides: its route, or the refusal to answer with.
struct Routed {
  // Points into kRoutes; set whenever route_request returns success.
  const Route* route = nullptr;
  std::vector<std::string> parameters;  // decoded
  std::string_view query_text;          // still encoded, without a fragment
};

// Decides in a fixed order: prefix, token, path, method. Both screen and handle call it, so a
// refusal is the same before and after the body has been read. The query in the result is a view
// into `target`.
Expected<Routed, ApiResponse> route_request(std::string_view method, std::string_view target,
                                            std::string_view authorization,
                                            std::string_view expected_token) {
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  Routed routed;
  if (question != std::string_view::npos) {
    routed.query_text = target.substr(question + 1);
    routed.query_text = routed.query_text.substr(0, routed.query_text.find('#'));
  }

  // Cutting at 200 bytes can split a character, so the repair has to follow the cut.
  std::string shown_path = text::replace_invalid_utf8(path.substr(0, 200));
  auto unknown_route = [&] {
    return unexpected(
        error_response(404, "route inconnue : " + std::string(method) + " " + shown_path));
  };
  // The prefix must end the path or be followed by a slash; otherwise "/tovra/administrator" would
  // pass as a path of the API.
  if (path.substr(0, kAdminPrefix.size()) != kAdminPrefix ||
      (path.size() > kAdminPrefix.size() && path[kAdminPrefix.size()] != '/')) {
    return unknown_route();
  }

  // Nothing under the prefix is revealed, not even which routes exist, without the token.
  auto token = bearer_token(authorization);
  if (!token || !equal_in_constant_time(*token, expected_token)) {
    return unexpected(error_response(401, "jeton d'administration manquant ou invalide"));
  }

  std::vector<std::string> segments;
  if (path.size() > kAdminPrefix.size()) {
    // The path is split while still encoded, so "%2F" inside a segment becomes a slash within one
    // parameter and not a new segment. The bare prefix gives no segments and the prefix with a
    // slash gives one empty segment; neither matches a row.
    for (std::string_view segment : split(path.substr(kAdminPrefix.size() + 1), '/')) {
      segments.push_back(percent_decode(segment));
    }
  }

  // A HEAD request is answered as the GET of the same path would be.
  std::string_view routed_method = method == "HEAD" ? std::string_view("GET") : method;
  bool path_known = false;
  for (const Route& candidate : kRoutes) {
    if (!matches(candidate.pattern, segments, routed.parameters)) continue;
    // Remembers that the path exists under some method, which makes the refusal a 405 instead of a
    // 404.
    path_known = true;
    if (candidate.method == routed_method) {
      routed.route = &candidate;
      return routed;
    }
  }
  if (!path_known) return unknown_route();
  // The method comes from the client as arbitrary bytes, so it is cut to 20 and repaired before it
  // is put into the message.
  ApiResponse refusal =
      error_response(405, "méthode " + text::replace_invalid_utf8(method.substr(0, 20)) +
                              " non autorisée sur " + shown_path);
  refusal.allow = allowed_methods(segments);
  return unexpected(std::move(refusal));
}

}  // namespace

// The first parameter of that name wins: "page=1&page=2" gives "1". The view belongs to this Query
// and must not outlive it.
std::optional<std::string_view> Query::get(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

ApiResponse error_response(int status, std::string_view message) {
  json::Document document;
  // Messages can quote what a client sent, so the text is repaired here for all callers. The copy
  // lives until the JSON has been written out.
  std::string safe = text::replace_invalid_utf8(message);
  json::Value inner = document.object({{"message", document.string(safe)}});
  return {status, json::compact(document.object({{"error", inner}}))};
}

ApiResponse body_too_large() {
  // The text repeats the value of kMaxBodyBytes, 1 << 20 = 1,048,576 bytes, and has to change with
  // it.
  return error_response(413, "corps de requête trop volumineux (1 Mio au plus)");
}

Sandbox::Sandbox(std::string token, Instant start)
    : token_(std::move(token)), store_(seeded_store(start)) {}

std::optional<ApiResponse> Sandbox::screen(std::string_view method, std::string_view target,
                                           std::string_view authorization) const {
  // Takes no lock: route_request reads the token and the constant table, and nothing in this class
  // changes the token after construction.
  auto routed = route_request(method, target, authorization, token_);
  if (!routed) return std::move(routed.error());
  return std::nullopt;
}

// Routes, then checks and decodes the body, and takes the lock only for the handler and the
// writing of its answer, so slow parsing does not hold up other requests. A body refused here
// never reaches the state.
ApiResponse Sandbox::handle(const ApiRequest& request, Instant at) {
  auto routed = route_request(request.method, request.target, request.authorization, token_);
  if (!routed) return std::move(routed.error());
  const Route* route = routed->route;

  json::Document body_document;
  // Handlers get an object in every case, so their member lookups need no special case for GET or
  // DELETE, whose bodies are ignored.
  json::Value body = body_document.object({});
  if (request.method == "POST" || request.method == "PATCH") {
    // Checked ahead of the media type and the decoding; a body of exactly kMaxBodyBytes still
    // passes.
    if (request.body.size() > kMaxBodyBytes) return body_too_large();
    // A body-less POST (curl -X POST) is taken as the empty object.
    if (!request.body.empty()) {
      if (!is_json_media_type(request.content_type)) {
        return error_response(415, "Content-Type application/json attendu");
      }
      if (!text::is_valid_utf8(request.body)) {
        return error_response(400, "corps de requête invalide : UTF-8 mal formé");
      }
      auto decoded = json::decode(std::string_view(request.body));
      if (!decoded) {
        return error_response(400, "corps de requête JSON invalide : " + decoded.error().text());
      }
      // The assignment replaces the document that `body` was taken from, so `body` must be read
      // again from the new root. The document stays alive until the handler has returned.
      body_document = std::move(decoded.value());
      body = body_document.root();
      // Valid JSON such as [] or 7 is refused here, because the helpers below treat the body as an
      // object.
      if (!body.is_object()) {
        return error_response(400, "le corps de la requête doit être un objet JSON");
      }
    }
  }

  Query query = parse_query(routed->query_text);
  json::Document answer_document;
  // Held until the function returns, so the answer is also turned into text before another request
  // can change the store.
  std::lock_guard lock(mutex_);
  Context context{store_, answer_document, at, routed->parameters, query, body};
  Reply reply = route->handler(context);
  if (!reply) return respond(reply.error());
  return respond(reply.value());
}

// Shared helpers of the handlers.

ApiError bad_request(std::string message) { return {400, std::move(message)}; }
ApiError not_found(std::string message) { return {404, std::move(message)}; }
ApiError conflict(std::string message) { return {409, std::move(message)}; }

std::string quoted(std::string_view value) {
  std::string safe = text::replace_invalid_utf8(value);
  constexpr size_t kShown = 80;
  // Cut after the repair and by characters, so the shortened text stays valid UTF-8. Comparing the
  // sizes tells whether anything was dropped and the ellipsis is due.
  std::string shown(text::first_characters(safe, kShown));
  if (shown.size() < safe.size()) shown += "…";
  return "« " + shown + " »";
}

// Refuses the first member that is not in the list, so a misspelt field gets an error and is not
// silently ignored. An empty list allows only the empty object.
Expected<Ok, ApiError> only_members(json::Value body,
                                    std::initializer_list<std::string_view> allowed) {
  for (const json::Member& member : body.as_object()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || member.key == name;
    if (!known) return unexpected(bad_request("champ inconnu : " + quoted(member.key)));
  }
  return Ok{};
}

// Has three outcomes that callers must tell apart: an error for a wrong type, success with an
// empty optional for an absent member, and success with the text. A null counts as a wrong type,
// an empty string as present.
Expected<std::optional<std::string_view>, ApiError> string_member(json::Value body,
                                                                  std::string_view key) {
  const json::Value* value = body.find(key);
  if (value == nullptr) return std::optional<std::string_view>();
  if (!value->is_string()) {
    return unexpected(bad_request("le champ " + std::string(key) + " doit être une chaîne"));
  }
  return std::optional<std::string_view>(value->as_string());
}

Expected<std::optional<std::string_view>, ApiError> nullable_string_member(json::Value body,
                                                                           std::string_view key,
                                                                           bool* present) {
  const json::Value* value = body.find(key);
  *present = value != nullptr;
  // Absent and null give the same empty result; only `present` tells {} from {"email":null}. It is
  // set before the type check, so it is valid after an error too.
  if (value == nullptr || value->is_null()) return std::optional<std::string_view>();
  if (!value->is_string()) {
    return unexpected(
        bad_request("le champ " + std::string(key) + " doit être une chaîne ou null"));
  }
  return std::optional<std::string_view>(value->as_string());
}

Expected<std::optional<int64_t>, ApiError> integer_member(json::Value body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (value == nullptr) return std::optional<int64_t>();
  if (value->kind() == json::Kind::Signed) return std::optional<int64_t>(value->as_signed());
  // An Unsigned value is converted only if it fits: 9223372036854775807 passes, and
  // 9223372036854775808 is refused instead of turning negative. Fractions are of neither kind and
  // end in the error below.
  if (value->kind() == json::Kind::Unsigned &&
      value->as_unsigned() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::optional<int64_t>(static_cast<int64_t>(value->as_unsigned()));
  }
  return unexpected(bad_request("le champ " + std::string(key) + " doit être un entier"));
}

Expected<std::optional<bool>, ApiError> boolean_member(json::Value body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (value == nullptr) return std::optional<bool>();
  // There is no conversion: the string "false" and the number 0 are refused.
  if (value->kind() != json::Kind::Boolean) {
    return unexpected(bad_request("le champ " + std::string(key) + " doit être true ou false"));
  }
  return std::optional<bool>(value->as_boolean());
}

Expected<Ok, ApiError> check_name(std::string_view field, std::string_view value) {
  if (value.empty())
    return unexpected(bad_request("le champ " + std::string(field) + " est requis"));
  // Counts bytes, not characters: 100 letters "é" of two bytes each just fit.
  if (value.size() > 200) {
    return unexpected(bad_request("le champ " + std::string(field) + " dépasse 200 octets"));
  }
  // Read as unsigned, since with a signed char the bytes of non-ASCII letters would be negative
  // and be taken for control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return unexpected(bad_request("le champ " + std::string(field) +
                                    " ne peut contenir de caractère de contrôle"));
    }
  }
  return Ok{};
}

Expected<uint64_t, ApiError> number_parameter(const Query& query, std::string_view name,
                                              uint64_t fallback, uint64_t minimum,
                                              uint64_t maximum) {
  auto given = query.get(name);
  // The fallback is returned without being checked against the bounds, so callers must pass one
  // that suits them.
  if (!given) return fallback;
  auto refuse = [&] {
    return unexpected(bad_request("le paramètre " + std::string(name) +
                                  " doit être un entier compris entre " + std::to_string(minimum) +
                                  " et " + std::to_string(maximum)));
  };
  // The largest 64-bit number has 20 digits; longer texts are refused even if they only have
  // leading zeros.
  if (given->empty() || given->size() > 20) return refuse();
  uint64_t value = 0;
  for (char c : *given) {
    if (c < '0' || c > '9') return refuse();
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 still fits and gives the maximum, while for 6 the limit drops to
    // 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return refuse();
    value = value * 10 + digit;
  }
  if (value < minimum || value > maximum) return refuse();
  return value;
}

json::Value text(json::Document& document, std::string_view value) {
  return document.string(value);
}

json::Value instant(json::Document& document, Instant value) {
  return document.string(format_rfc3339(value));
}

// An empty optional becomes an explicit null, so the member is still there in the answer.
json::Value optional_text(json::Document& document, const std::optional<std::string>& value) {
  return value ? document.string(*value) : json::Value::null();
}

json::Value number(int64_t value) { return json::Value::integer(value); }

}  // namespace tovra::sandbox
