// Error texts shared by every layer of the client.
#include "http/errors.h"

#include <openssl/err.h>

#include <cstring>

#include "base/out_of_memory.h"
#include "base/redact.h"

namespace tovra::http {

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder:
      return "builder error";
    case ErrorKind::Request:
      return "error sending request";
    case ErrorKind::Redirect:
      return "error following redirect";
    case ErrorKind::Body:
      return "request or response body error";
  }
  return "error";
}

std::string redacted(const url::Url& url) {
  const std::string& href = url.href();
  // Without a host, what the user meant as a password is in the path.
  if (url.host_kind() == url::HostKind::None) return hide_url_password(href);
  std::string_view password = url.password();
  if (password.empty()) return href;
  // The password is a view into href; its offset locates it without searching for a lookalike.
  if (password.data() < href.data() ||
      password.data() + password.size() > href.data() + href.size()) {
    return "(url hidden)";
  }
  size_t begin = static_cast<size_t>(password.data() - href.data());
  std::string text = href.substr(0, begin);
  text += "***";
  text += href.substr(begin + password.size());
  return text;
}

Error make_error(ErrorKind kind, const url::Url& url, Error cause) {
  std::string text(kind_text(kind));
  text += " for url (";
  text += redacted(url);
  text += ")";
  return std::move(cause).as_cause_of(std::move(text));
}

std::string os_error(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

void end_if_out_of_memory(unsigned long code) {
  if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) out_of_memory();
}

}  // namespace tovra::http
