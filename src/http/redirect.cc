// The redirect policy.
#include "http/redirect.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::http {

std::optional<RedirectStep> plan_redirect(const url::Url& current, std::string_view method,
                                          uint16_t status, const std::vector<Header>& headers) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return std::nullopt;
  }
  const Header* location = nullptr;
  for (const Header& header : headers) {
    if (text::equals_ignoring_ascii_case(header.name, "location")) {
      location = &header;
      break;
    }
  }
  if (location == nullptr || !text::is_valid_utf8(location->value)) return std::nullopt;
  auto target = url::parse(location->value, &current);
  if (!target) return std::nullopt;
  // A Location elsewhere than http or https (mailto:, ftp:, a custom app scheme) is not ours to
  // open: the caller gets the redirect answer itself, and can show its status.
  if (target->scheme() != "http" && target->scheme() != "https") return std::nullopt;

  RedirectStep step{*target, std::string(method)};
  if (status == 303) {
    if (method != "HEAD") {
      step.method = "GET";
      step.drop_body = true;
    }
  } else if ((status == 301 || status == 302) && method == "POST") {
    step.method = "GET";
    step.drop_body = true;
  }
  // A change of scheme counts like a change of host: https to http would put the token on the
  // wire in clear text, and whatever answers in plain text on a TLS port is not the server
  // whose certificate was checked.
  step.drop_credentials = current.scheme() != target->scheme() ||
                          current.host_for_connect() != target->host_for_connect() ||
                          current.effective_port() != target->effective_port();
  return step;
}

void adjust_fields(const RedirectStep& step, std::vector<Header>& fields) {
  auto removed = [&](const Header& field) {
    if (step.drop_credentials) {
      for (std::string_view name :
           {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"}) {
        if (text::equals_ignoring_ascii_case(field.name, name)) return true;
      }
    }
    // A GET without a body has no content to describe.
    return step.drop_body && text::equals_ignoring_ascii_case(field.name, "content-type");
  };
  fields.erase(std::remove_if(fields.begin(), fields.end(), removed), fields.end());
}

}  // namespace tovra::http
