// Any proxy variables and request URL into proxy selection: a proxy or none, never a crash.
//
// Input: NUL-separated texts: a proxy value, a NO_PROXY list, a request URL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "cli/client/http/proxy.h"
#include "url/url.h"

namespace {

using namespace tovra;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "proxy: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string> split(std::string_view input, size_t parts) {
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.emplace_back(input);
  while (out.size() < parts) out.emplace_back();
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const std::string& value = parts[0];
  const std::string& no_proxy = parts[1];

  if (auto proxy = http::parse_proxy(value)) {
    if (proxy->authorization && !proxy->authorization->starts_with("Basic ")) {
      fail("credentials not sent as Basic", value);
    }
  }

  http::NoProxy exempt = http::NoProxy::parse(no_proxy);
  Environment environment = Environment::from_pairs(
      {{"HTTP_PROXY", value}, {"https_proxy", value}, {"NO_PROXY", no_proxy}});
  http::ProxySettings settings = http::ProxySettings::from_environment(environment);
  for (const std::string& text : {parts[2], "http://" + parts[2], "https://" + parts[2] + "/"}) {
    auto url = url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) continue;
    bool matched = exempt.matches(*url);
    const http::Proxy* chosen = settings.select(*url);
    // A variable that is not valid Unicode is not read at all; ASCII surely is.
    if (matched && chosen != nullptr && is_ascii(no_proxy)) {
      fail("a host NO_PROXY exempts goes through the proxy", text);
    }
  }
  return 0;
}
