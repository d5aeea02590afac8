// The bytes of a request head on HTTP/1.1, and the checks a caller's header must pass first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace tovra::http {

// Why `header` cannot be sent (a name that is not a token, a value with a control character
// other than tab), or nothing when it can. The texts never quote the value: it may be a secret.
std::optional<std::string> header_problem(const Header& header);

// The fields every request carries, in order: the caller's own with their names in lower case,
// then "accept: */*" unless the caller gave an Accept field. Protocol fields (host,
// content-length, proxy-authorization) are added by the protocol layer.
std::vector<Header> request_fields(const std::vector<Header>& caller_headers);

// The head of an HTTP/1.1 request: "<method> <target> HTTP/1.1", `fields`, "host", then
// "proxy-authorization" when given and "content-length" when there is a body, and the empty line.
std::string http1_request_head(std::string_view method, std::string_view target,
                               const std::vector<Header>& fields, std::string_view host,
                               const std::string* proxy_authorization,
                               std::optional<uint64_t> content_length);

// The head of a CONNECT request opening a tunnel to `authority` ("host:port").
std::string http1_connect_head(std::string_view authority, const std::string* proxy_authorization);

}  // namespace tovra::http
