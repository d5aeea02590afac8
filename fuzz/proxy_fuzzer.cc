// Any proxy variables and request URL into proxy selection: a proxy or none, never a crash;
// and any bytes as a SOCKS proxy's replies: an error or a tunnel, read within the replies'
// bounds, the credentials never in the cause.
//
// Input: NUL-separated texts: a proxy value, a NO_PROXY list, a request URL, then the bytes the
// proxy answers with (NUL bytes included), given to the client a few at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "http/proxy.h"
#include "http/socks.h"
#include "http/stream.h"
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

// A proxy that answers with fixed bytes, in pieces of 1 to 7 bytes, then ends.
class ScriptedStream final : public http::Stream {
 public:
  explicit ScriptedStream(std::string_view replies) : replies_(replies) {}
  tovra::Expected<size_t, http::Error> read(char* data, size_t size, http::Wait) override {
    if (size == 0) fail("a read of nothing", "");
    size_t count = std::min({size, replies_.size(), size_t{1} + replies_.size() % 7});
    std::copy(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(count), data);
    replies_.remove_prefix(count);
    taken_ += count;
    return count;
  }
  tovra::Expected<tovra::Ok, http::Error> write(std::string_view data) override {
    written_ += data.size();
    return tovra::Ok{};
  }
  bool idle_and_open() override { return false; }
  size_t taken() const { return taken_; }
  size_t written() const { return written_; }

 private:
  std::string_view replies_;
  size_t taken_ = 0;
  size_t written_ = 0;
};

void check_handshake(const http::Proxy& proxy, std::string_view replies) {
  bool remote =
      *proxy.socks == http::SocksVersion::Socks5h || *proxy.socks == http::SocksVersion::Socks4a;
  // Names resolved here would ask the system's resolver: an address stands in for them.
  http::SocksTarget target = remote ? http::SocksTarget{"api.example.test", false, 443}
                                    : http::SocksTarget{"127.0.0.1", true, 443};
  ScriptedStream stream(replies);
  auto tunnel = http::socks_connect(stream, *proxy.socks, proxy.socks_credentials, target);
  if (proxy.socks_credentials) {
    // Other credentials of the same lengths take the same course: a cause that differs holds
    // something of the secret ones.
    http::SocksCredentials other{std::string(proxy.socks_credentials->user.size(), '\x01'),
                                 std::string(proxy.socks_credentials->password.size(), '\x01')};
    ScriptedStream again(replies);
    auto compared = http::socks_connect(again, *proxy.socks, other, target);
    if (compared.has_value() != tunnel.has_value() ||
        (!tunnel && (compared.error().text != tunnel.error().text ||
                     compared.error().causes != tunnel.error().causes))) {
      fail("the credentials change the cause", tunnel ? "" : tunnel.error().text);
    }
  }
  // Method choice, authentication status, and the longest reply: a bound name of 255 bytes.
  constexpr size_t kMostRead = 2 + 2 + (4 + 1 + 255 + 2);
  // Greeting, user name and password of 255 bytes each, a request naming 255 bytes.
  constexpr size_t kMostWritten = 4 + (3 + 255 + 255) + (5 + 255 + 2);
  if (stream.taken() > kMostRead) fail("read beyond the replies", replies);
  if (stream.written() > kMostWritten) fail("wrote more than a handshake holds", replies);
  if (!tunnel && !tunnel.error().text.starts_with("socks connect error: ")) {
    fail("unexplained failure", tunnel.error().text);
  }
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  const std::string& value = parts[0];
  const std::string& no_proxy = parts[1];

  auto proxy = http::parse_proxy("HTTP_PROXY", value);
  // A value that is set is used or fails the requests: never a way around the proxy.
  if (proxy.has_value() == value.empty()) fail("a value ignored, or an empty one used", value);
  if (proxy) {
    if (proxy->authorization && !proxy->authorization->starts_with("Basic ")) {
      fail("credentials not sent as Basic", value);
    }
    if (proxy->socks && proxy->authorization) fail("a Proxy-Authorization for SOCKS", value);
    if (proxy->socks && proxy->problem.empty()) check_handshake(*proxy, parts[3]);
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
