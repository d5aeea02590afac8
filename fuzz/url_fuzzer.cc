// Any text into the URL parser, alone and against a base: a result serializes to a fixed point.
//
// Input: the URL text, or a base URL text, a NUL byte and the URL text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/errors.h"
#include "url/url.h"

namespace {

using tovra::url::Url;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second = {}) {
  std::fprintf(stderr, "url: %s\n  %.*s\n  %.*s\n", what, static_cast<int>(first.size()),
               first.data(), static_cast<int>(second.size()), second.data());
  std::abort();
}

void check(const Url& url) {
  const std::string& href = url.href();
  for (unsigned char c : href) {
    if (c < 0x20 || c >= 0x7F) fail("a serialization with a control or non-ASCII byte", href);
  }
  auto again = tovra::url::parse(href);
  if (!again) fail("a serialization that does not parse", href);
  if (again->href() != href) fail("a serialization that is not a fixed point", href, again->href());

  // The pieces cover the serialization in order.
  std::string joined(url.protocol());
  if (url.host_kind() != tovra::url::HostKind::None) {
    joined += "//";
    if (!url.username().empty() || !url.password().empty()) {
      joined += url.username();
      if (!url.password().empty()) joined += ":" + std::string(url.password());
      joined += "@";
    }
    joined += url.host();
  } else if (url.pathname().starts_with("//")) {
    joined += "/.";  // the standard's guard against a path read back as a host
  }
  joined += url.pathname();
  // The getters show an empty query or fragment as "", the serialization as a bare "?" or "#".
  bool adds_up = false;
  for (std::string_view search : {url.search(), url.search().empty() ? "?" : url.search()}) {
    for (std::string_view hash : {url.hash(), url.hash().empty() ? "#" : url.hash()}) {
      if (joined + std::string(search) + std::string(hash) == href) adds_up = true;
    }
  }
  if (!adds_up) fail("the getters do not add up to the serialization", href, joined);

  if (!href.starts_with(url.without_fragment())) fail("without_fragment is not a prefix", href);
  // The request target keeps a bare "?": the query is empty, not absent.
  const std::string path_and_search = std::string(url.pathname()) + std::string(url.search());
  if (url.request_target() != path_and_search &&
      url.request_target() != std::string(url.pathname()) + "?") {
    fail("request_target is not pathname + search", href, url.request_target());
  }
  if (!url.without_fragment().ends_with(url.request_target())) {
    fail("request_target is not the end of the URL without its fragment", href);
  }
  (void)url.origin();
  (void)url.effective_port();
  (void)url.host_for_connect();

  // Error texts show the URL without its password. A URL without a host may hold, before an
  // "@" of its path, what its user meant as a password ("admin:password@host:3000"): whatever
  // precedes it after the first colon is hidden, and nothing else changes.
  std::string shown = tovra::http::redacted(url);
  if (url.host_kind() == tovra::url::HostKind::None) {
    if (shown != href && (!shown.ends_with(href.substr(href.rfind('@'))) ||
                          !shown.starts_with(href.substr(0, href.find(':') + 1)) ||
                          shown.find("***") == std::string::npos)) {
      fail("a URL without a host changed beyond what precedes its @", href, shown);
    }
  } else if (!url.password().empty()) {
    auto parsed = tovra::url::parse(shown);
    if (!parsed || parsed->password() != "***" || parsed->username() != url.username()) {
      fail("a redacted URL that does not read back with *** as its password", href, shown);
    }
  } else if (shown != href) {
    fail("a URL without a password changed by redaction", href, shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto alone = tovra::url::parse(input)) check(*alone);

  size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  auto base = tovra::url::parse(input.substr(0, nul));
  if (!base) return 0;
  if (auto relative = tovra::url::parse(input.substr(nul + 1), &*base)) check(*relative);
  return 0;
}
