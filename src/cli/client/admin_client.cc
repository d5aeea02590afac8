// The admin client: URL composition, bearer authentication, JSON bodies and answer decoding.
#include "cli/client/admin_client.h"

#include <utility>

#include "json/decode.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::client {

namespace {

constexpr std::string_view kAdminPrefix = "/tovra/admin";
constexpr std::string_view kDotSegmentRefused =
    "chemin refusé : un identifiant « . » ou « .. » désignerait une autre ressource";

// Whether one path segment is "." or "..", also written with "%2e": URL parsing resolves such
// a segment against the path instead of sending it.
bool is_dot_segment(std::string_view segment) {
  std::string dots;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '.') {
      dots.push_back('.');
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      dots.push_back('.');
      i += 2;
    } else {
      return false;
    }
  }
  return dots == "." || dots == "..";
}

// Values reach paths through encode_component, which leaves dots alone: an id "." or ".."
// would make the request go to another resource (DELETE "/users/.." is DELETE "/").
bool has_dot_segment(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty()) {
    size_t start = path.front() == '/' ? 1 : 0;
    size_t end = path.find('/', start);
    if (is_dot_segment(path.substr(start, end == std::string_view::npos ? end : end - start))) {
      return true;
    }
    if (end == std::string_view::npos) break;
    path.remove_prefix(end);
  }
  return false;
}

}  // namespace

AdminClient::AdminClient(std::string base_url, std::string admin_token, http::Client http)
    : base_url_(std::move(base_url)), admin_token_(std::move(admin_token)), http_(std::move(http)) {
  secrets_.add(admin_token_);
  http_.add_secrets(secrets_);
}

Answer AdminClient::get(std::string_view path) { return send("GET", path, nullptr); }
Answer AdminClient::post(std::string_view path, json::Value body) {
  return send("POST", path, &body);
}
Answer AdminClient::patch(std::string_view path, json::Value body) {
  return send("PATCH", path, &body);
}
Answer AdminClient::del(std::string_view path) { return send("DELETE", path, nullptr); }

Answer AdminClient::send(std::string_view method, std::string_view path, const json::Value* body) {
  if (has_dot_segment(path)) {
    return unexpected(ClientError(Api{0, std::string(kDotSegmentRefused)}));
  }
  http::Request request;
  request.method = std::string(method);
  request.url = admin_url(base_url_, path);
  // The token goes out as given; a control character in it is refused by the HTTP client as an
  // invalid header value before any connection is made, so it can never split the header.
  request.headers.push_back({"Authorization", "Bearer " + admin_token_});
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::compact(*body);
  }
  // The answer is decoded as it arrives; a body that does not arrive whole is the HTTP client's
  // error, whatever was decoded of it.
  AnswerReader reader(secrets_);
  request.body_sink = &reader;
  auto response = http_.send(request);
  if (!response) return unexpected(ClientError(Network{std::move(response).error()}));
  return reader.finish();
}

std::string admin_url(std::string_view base_url, std::string_view path) {
  std::string url;
  url.reserve(base_url.size() + kAdminPrefix.size() + path.size());
  url.append(base_url).append(kAdminPrefix).append(path);
  return url;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace tovra::client
