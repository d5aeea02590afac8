// Which answers are followed as redirects, and how the request changes when they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "url/url.h"

namespace tovra::http {

// At most this many redirects are followed for one request.
inline constexpr int kMaxRedirects = 10;

// The next request of a followed redirect.
struct RedirectStep {
  url::Url url;
  std::string method;
  bool drop_body = false;         // the next request is a GET without a body
  bool drop_credentials = false;  // another scheme, host or port: credentials stay behind
};

// The next step when the answer (`status`, `headers`) to `method` on `current` is a redirect to
// follow: 301, 302, 303, 307 or 308 with a Location that is UTF-8 and resolves to an http or
// https URL. Nothing when the answer is final.
std::optional<RedirectStep> plan_redirect(const url::Url& current, std::string_view method,
                                          uint16_t status, const std::vector<Header>& headers);

// Applies `step` to the caller's fields: removes the credential headers when asked, and the
// content-type when the body goes.
void adjust_fields(const RedirectStep& step, std::vector<Header>& fields);

}  // namespace tovra::http
