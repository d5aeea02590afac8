// SOCKS proxies: the proxy values, the bytes of each handshake, the proxy's refusals and
// malformed replies against a scripted SOCKS server, and real tunnels through Debian's
// microsocks (SOCKS5) and dante (SOCKS4 and SOCKS5).
#include "http/socks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "http/client.h"
#include "http/proxy.h"
#include "support/certificates.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/proxies.h"
#include "support/scripted_server.h"
#include "support/scripted_socks.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::Listen;
using testing::Pki;
using testing::Received;
using testing::reply;
using testing::ScriptedServer;
using testing::ScriptedSocks;

using Variables = std::vector<std::pair<std::string, std::string>>;

// The password of every proxy URL below: it must never reach an error text.
constexpr std::string_view kProxyPassword = "s0cks-S3CRET";

// Builds the expected port bytes on its own, because the helper of the same name in socks.cc is
// local to that file. Port 8080 is 0x1F90 and gives 1F 90.
std::string port_bytes(uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// Joins the error's text and its causes into one string, so that a failed check prints the whole
// chain and one search for the password covers every part of it.
std::string describe(const Error& error) {
  std::string text = error.text;
  for (const std::string& cause : error.causes) text += " / " + cause;
  return text;
}

// Each request carries the bearer token, which lets the tests check that it reaches the server
// through the tunnel unchanged.
Request get(std::string url) {
  return Request{"GET", std::move(url), {{"Authorization", "Bearer secret-token"}}, std::nullopt};
}

// Takes the proxy settings from the given pairs, so a test states exactly the variables it depends
// on. The check is an EXPECT because gtest's ASSERT macros work only in functions that return
// void.
Client make_client(Variables variables) {
  auto client = Client::build(Environment::from_pairs(std::move(variables)));
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

TEST(SocksProxyValues, Table) {
  // The defaults below let a row stop early: a plain proxy gives value, version, host and port,
  // and only rows with credentials or a problem go further.
  struct Case {
    const char* value;
    std::optional<SocksVersion> version;  // nothing: not a SOCKS proxy
    std::string host = "";
    uint16_t port = 0;
    std::optional<std::pair<std::string, std::string>> credentials = std::nullopt;
    // The full text expected in the parsed proxy, prefix included; empty means that the value can
    // be used.
    std::string problem = "";
  } cases[] = {
      {"socks5://127.0.0.1", SocksVersion::Socks5, "127.0.0.1", 1080},
      {"socks5h://proxy.example:9050", SocksVersion::Socks5h, "proxy.example", 9050},
      {"SOCKS5H://Proxy.EXAMPLE:80/ignored", SocksVersion::Socks5h, "proxy.example", 80},
      {"socks4://[::1]:1081", SocksVersion::Socks4, "::1", 1081},
      {"socks4a://h.example:443", SocksVersion::Socks4a, "h.example", 443},
      {"socks5h://us%C3%A9r:p%40ss%3Aw@h:1", SocksVersion::Socks5h, "h", 1,
       std::pair<std::string, std::string>{"us\xC3\xA9r", "p@ss:w"}},
      {"socks5://only-user@h", SocksVersion::Socks5, "h", 1080,
       std::pair<std::string, std::string>{"only-user", ""}},
      {"socks4a://id%00x@h", SocksVersion::Socks4a, "h", 1080,
       std::pair<std::string, std::string>{std::string("id\0x", 4), ""},
       "socks connect error: user name holds a NUL byte"},
      // An unusable value is kept, so that its requests fail instead of going direct.
      {"socks5h://h:99999", std::nullopt, "", 0, std::nullopt,
       "ALL_PROXY cannot be used: invalid port number"},
      {"socks5h://", std::nullopt, "", 0, std::nullopt, "ALL_PROXY cannot be used: invalid URL"},
      // Spellings the URL parser reads as the same scheme and authority.
      {" \tsocks5h://h:1 ", SocksVersion::Socks5h, "h", 1},
      {"soc\nks4a://h:2", SocksVersion::Socks4a, "h", 2},
      {"socks5h:127.0.0.1:1080", SocksVersion::Socks5h, "127.0.0.1", 1080},
      {"socks5h:/127.0.0.1:1080", SocksVersion::Socks5h, "127.0.0.1", 1080},
      {"SOCKS5H:\\\\127.0.0.1:1080", SocksVersion::Socks5h, "127.0.0.1", 1080},
      {"socks5:///h.example", SocksVersion::Socks5, "h.example", 1080},
      {"socks4:h.example:80", SocksVersion::Socks4, "h.example", 80},
      {"socks5h:h.example:443", SocksVersion::Socks5h, "h.example", 443},
      {"socks://h:1080", std::nullopt, "", 0, std::nullopt,
       "ALL_PROXY cannot be used: unsupported scheme socks"},
      {"sock5h://h:1080", std::nullopt, "", 0, std::nullopt,
       "ALL_PROXY cannot be used: unsupported scheme sock5h"},
      {"socks6://h:1080", std::nullopt, "", 0, std::nullopt,
       "ALL_PROXY cannot be used: unsupported scheme socks6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto proxy = parse_proxy("ALL_PROXY", c.value);
    // Even an unusable value must give a proxy object that carries the problem. With no object at
    // all, the client would have nothing to tell it that a proxy was meant.
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->socks, c.version);
    EXPECT_EQ(proxy->problem, c.problem);
    EXPECT_FALSE(proxy->authorization);  // never a Proxy-Authorization header
    // Host and port are compared only where parsing got that far. The `id%00x` row has both a
    // problem and credentials, so it goes on and proves that %00 was decoded to a real NUL byte;
    // the port 99999 row has a problem alone and stops here.
    if (!c.version || (!c.problem.empty() && !c.credentials)) continue;
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    // Fatal on purpose: the lines below dereference the credentials, which must not happen when
    // only one side has them.
    ASSERT_EQ(proxy->socks_credentials.has_value(), c.credentials.has_value());
    if (c.credentials) {
      EXPECT_EQ(proxy->socks_credentials->user, c.credentials->first);
      EXPECT_EQ(proxy->socks_credentials->password, c.credentials->second);
    }
  }
  // 256 is the first length that no longer fits the one-byte length field; 255 would still be
  // accepted.
  std::string long_user = "socks5h://" + std::string(256, 'u') + ":p@h";
  EXPECT_EQ(parse_proxy("ALL_PROXY", long_user)->problem,
            "socks connect error: user name longer than 255 bytes");
  std::string long_password = "socks5h://u:" + std::string(256, 'p') + "@h";
  EXPECT_EQ(parse_proxy("ALL_PROXY", long_password)->problem,
            "socks connect error: password longer than 255 bytes");
  // SOCKS4 sends no password at all.
  std::string socks4_password = "socks4://u:" + std::string(256, 'p') + "@h";
  // The same 256-byte password that fails for socks5h above gives no problem here.
  EXPECT_EQ(parse_proxy("ALL_PROXY", socks4_password)->problem, "");
}

// What the client says to the proxy, byte for byte, and that the request then goes through the
// tunnel in origin form with the token and without any proxy header.
TEST(SocksHandshake, BytesSentForEachScheme) {
  // One server answers every row with the same body, whatever the request. The rows differ only in
  // what the proxy is told, and the relay behind it leads to this port.
  ScriptedServer server([](const Received&, int) { return reply(200, "{\"via\":\"socks\"}"); });
  std::string port = port_bytes(server.port());
  // The explicit lengths matter throughout this test: built from the bare literal, a string would
  // end at its first NUL byte.
  const std::string no_auth("\x05\x01\x00", 3);
  const std::string both_methods("\x05\x02\x00\x02", 4);
  struct Case {
    std::string scheme;
    std::string userinfo;  // before "@" in the proxy URL
    std::string url_host;
    // Greeting and authentication stay empty in the SOCKS4 rows, because that handshake is a
    // single request with no choice of method.
    std::string greeting;
    std::string auth;
    // For `localhost` over socks5h, 14 bytes come before the port: version, command, reserved
    // byte, address type, the length 9 and nine letters. In SOCKS4 the port comes before the
    // address, so those rows put it in the middle.
    std::string request;
  } cases[] = {
      {"socks5h", "", "localhost", no_auth, "",
       std::string("\x05\x01\x00\x03\x09localhost", 14) + port},
      {"socks5h", "", "127.0.0.1", no_auth, "",
       std::string("\x05\x01\x00\x01\x7F\x00\x00\x01", 8) + port},
      {"socks5", "", "127.0.0.1", no_auth, "",
       std::string("\x05\x01\x00\x01\x7F\x00\x00\x01", 8) + port},
      {"socks5h", "", "[::1]", no_auth, "",
       std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + "\x01" + port},
      {"socks5h", "us%C3%A9r:p%40ss", "localhost", both_methods,
       std::string("\x01\x05us\xC3\xA9r\x04p@ss", 12),
       std::string("\x05\x01\x00\x03\x09localhost", 14) + port},
      {"socks4a", "", "localhost", "", "",
       std::string("\x04\x01", 2) + port + std::string("\x00\x00\x00\x01\x00localhost\x00", 15)},
      {"socks4a", "operator:ignored", "127.0.0.1", "", "",
       std::string("\x04\x01", 2) + port + std::string("\x7F\x00\x00\x01operator\x00", 13)},
      {"socks4", "", "localhost", "", "",
       std::string("\x04\x01", 2) + port + std::string("\x7F\x00\x00\x01\x00", 5)},
  };
  for (const Case& c : cases) {
    // Holds the URL up to the proxy's host, with `@` only when there is user information; the
    // address is added once the scripted proxy has a port. The trace below therefore names the
    // scheme and user of the failing row.
    std::string proxy_url = c.scheme + "://" + c.userinfo + (c.userinfo.empty() ? "" : "@");
    SCOPED_TRACE(proxy_url + " to " + c.url_host);
    // rfind limited to position 0 is a prefix test, so it holds for socks4a as well as socks4.
    bool socks4 = c.scheme.rfind("socks4", 0) == 0;
    // The proxy asks for the user name and password when there are some.
    ScriptedSocks socks({.method_reply = std::string(c.auth.empty() ? "\x05\x00" : "\x05\x02", 2),
                         .connect_reply = socks4 ? ScriptedSocks::socks4_granted()
                                                 : ScriptedSocks::socks5_granted(),
                         .relay_port = server.port()});
    Client client =
        make_client({{"ALL_PROXY", proxy_url + "127.0.0.1:" + std::to_string(socks.port())}});
    // The server is shared by all rows and keeps what it received, so each row counts from here
    // and expects exactly one more.
    size_t before = server.received().size();
    std::string url = "http://" + c.url_host + ":" + std::to_string(server.port());
    auto answer = client.send(get(url + "/tovra/admin/users"));
    ASSERT_TRUE(answer) << describe(answer.error());
    EXPECT_EQ(answer->body.view(), "{\"via\":\"socks\"}");
    auto seen = socks.seen();
    // One request means one connection to the proxy. A second entry would show a retry or a
    // separate probe, and the empty case would make the indexing below invalid.
    ASSERT_EQ(seen.size(), 1u);
    // The three stages are compared separately, so a failure shows which message was wrong. An IP
    // address in the URL must go out as address bytes even with socks5h, where names are left to
    // the proxy.
    EXPECT_EQ(seen[0].greeting, c.greeting);
    EXPECT_EQ(seen[0].auth, c.auth);
    EXPECT_EQ(seen[0].request, c.request);
    auto received = server.received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().request_line(), "GET /tovra/admin/users HTTP/1.1");
    EXPECT_EQ(received.back().field("authorization"), "Bearer secret-token");
    // The proxy's credentials belong to the handshake alone; inside the tunnel they would be
    // handed to the target server.
    EXPECT_EQ(received.back().count("proxy-authorization"), 0);
  }
}

// Refusals and replies that are not SOCKS: each ends the request, naming what the proxy said,
// and nothing reaches any server.
TEST(SocksHandshake, RefusalsAndMalformedReplies) {
  // Version, success code and reserved byte. The rows append an address type and then break off or
  // go wrong, which tests the part of the reply after the success code.
  const std::string granted_head("\x05\x00\x00", 3);
  // Builds a complete ten-byte reply: version, code, reserved byte, type 0x01, four address bytes
  // and two port bytes. For a refusal the client needs only the first four, so the code alone
  // decides the error.
  auto socks5_reply = [](char code) {
    return std::string("\x05", 1) + code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  };
  // Builds the eight-byte SOCKS4 reply: version 0, the code and six zero bytes. Sent to a SOCKS5
  // client, its first byte is what gives it away.
  auto socks4_reply = [](char code) {
    return std::string("\x00", 1) + code + std::string("\x00\x00\x00\x00\x00\x00", 6);
  };
  struct Case {
    const char* name;
    std::string scheme;  // with credentials when it ends in "@"
    // Only the stage under test is set in most rows. The HTTP row is recognised by its first byte,
    // `H`, which is 0x48. The row closed inside a named address promises 255 bytes of name and
    // delivers five, so the client must report the close instead of accepting a short name.
    ScriptedSocks::Script script;
    // Written without the `socks connect error: ` prefix, which the comparison below adds.
    std::string cause;
  } cases[] = {
      {"general failure",
       "socks5h://",
       {.connect_reply = socks5_reply('\x01')},
       "general SOCKS server failure (SOCKS5 reply 0x01)"},
      {"ruleset",
       "socks5h://",
       {.connect_reply = socks5_reply('\x02')},
       "connection not allowed by ruleset (SOCKS5 reply 0x02)"},
      {"network unreachable",
       "socks5h://",
       {.connect_reply = socks5_reply('\x03')},
       "network unreachable (SOCKS5 reply 0x03)"},
      {"host unreachable",
       "socks5://",
       {.connect_reply = socks5_reply('\x04')},
       "host unreachable (SOCKS5 reply 0x04)"},
      {"connection refused",
       "socks5h://",
       {.connect_reply = socks5_reply('\x05')},
       "connection refused (SOCKS5 reply 0x05)"},
      {"ttl expired",
       "socks5h://",
       {.connect_reply = socks5_reply('\x06')},
       "TTL expired (SOCKS5 reply 0x06)"},
      {"command not supported",
       "socks5h://",
       {.connect_reply = socks5_reply('\x07')},
       "command not supported (SOCKS5 reply 0x07)"},
      {"address type not supported",
       "socks5h://",
       {.connect_reply = socks5_reply('\x08')},
       "address type not supported (SOCKS5 reply 0x08)"},
      {"unassigned",
       "socks5h://",
       {.connect_reply = socks5_reply('\x09')},
       "unassigned reply (SOCKS5 reply 0x09)"},
      {"unassigned 0xFF",
       "socks5h://",
       {.connect_reply = socks5_reply('\xFF')},
       "unassigned reply (SOCKS5 reply 0xFF)"},
      {"authentication required",
       "socks5h://",
       {.method_reply = std::string("\x05\xFF", 2)},
       "the proxy requires authentication, and the proxy URL gives no user name and password"},
      {"no acceptable method",
       "socks5h://u:" + std::string(kProxyPassword) + "@",
       {.method_reply = std::string("\x05\xFF", 2)},
       "the proxy accepts neither no authentication nor user name and password"},
      {"a method not offered",
       "socks5h://",
       {.method_reply = std::string("\x05\x02", 2)},
       "the proxy chose an authentication method that was not offered (0x02)"},
      {"GSSAPI chosen",
       "socks5h://u:" + std::string(kProxyPassword) + "@",
       {.method_reply = std::string("\x05\x01", 2)},
       "the proxy chose an authentication method that was not offered (0x01)"},
      {"authentication failed",
       "socks5h://u:" + std::string(kProxyPassword) + "@",
       {.method_reply = std::string("\x05\x02", 2), .auth_reply = std::string("\x01\x01", 2)},
       "user name and password authentication failed"},
      {"authentication reply of another version",
       "socks5h://u:" + std::string(kProxyPassword) + "@",
       {.method_reply = std::string("\x05\x02", 2), .auth_reply = std::string("\x05\x00", 2)},
       "invalid authentication reply version 0x05"},
      {"a SOCKS4 answer to SOCKS5",
       "socks5h://",
       {.method_reply = std::string("\x00\x5A", 2)},
       "the proxy does not speak SOCKS5 (version 0x00 in its answer)"},
      {"an HTTP answer",
       "socks5h://",
       {.method_reply = "HTTP/1.1 400 Bad Request\r\n\r\n"},
       "the proxy does not speak SOCKS5 (version 0x48 in its answer)"},
      {"reply of another version",
       "socks5h://",
       {.connect_reply = socks4_reply('\x5A')},
       "the proxy does not speak SOCKS5 (version 0x00 in its reply)"},
      {"unknown address type",
       "socks5h://",
       {.connect_reply = granted_head + std::string("\x07\x00\x00\x00\x00\x00\x00", 7)},
       "invalid address type 0x07 in the SOCKS5 reply"},
      {"closed before answering",
       "socks5h://",
       {.method_reply = ""},
       "the proxy closed the connection during the handshake"},
      {"closed inside the reply",
       "socks5h://",
       {.connect_reply = granted_head + "\x01\x7F"},
       "the proxy closed the connection during the handshake"},
      {"closed inside a named address",
       "socks5h://",
       {.connect_reply = granted_head + std::string("\x03\xFFshort", 7)},
       "the proxy closed the connection during the handshake"},
      {"socks4 rejected",
       "socks4a://",
       {.connect_reply = socks4_reply('\x5B')},
       "request rejected or failed (SOCKS4 reply 0x5B)"},
      {"socks4 identd unreachable",
       "socks4a://",
       {.connect_reply = socks4_reply('\x5C')},
       "request rejected because the proxy cannot connect to identd on the client (SOCKS4 reply "
       "0x5C)"},
      {"socks4 identd disagrees",
       "socks4://",
       {.connect_reply = socks4_reply('\x5D')},
       "request rejected because the client program and identd report different user ids "
       "(SOCKS4 reply 0x5D)"},
      {"socks4 unknown reply",
       "socks4a://",
       {.connect_reply = socks4_reply('\x42')},
       "unknown reply (SOCKS4 reply 0x42)"},
      {"socks4 reply of another version",
       "socks4a://",
       {.connect_reply = socks5_reply('\x00')},
       "invalid SOCKS4 reply version 0x05"},
      {"socks4 closed inside the reply",
       "socks4a://",
       {.connect_reply = std::string("\x00\x5A\x00", 3)},
       "the proxy closed the connection during the handshake"},
  };
  // Stays up for all rows and must still be untouched at the end. It listens on a real port, so a
  // client that fell back to a direct connection would get through and be noticed.
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh proxy for each row, so no connection or state from one refusal can affect the next.
    ScriptedSocks socks(c.script);
    Client client =
        make_client({{"ALL_PROXY", c.scheme + "127.0.0.1:" + std::to_string(socks.port())}});
    std::string url = "http://localhost:" + std::to_string(server.port()) + "/tovra/admin/users";
    auto answer = client.send(get(url));
    // A request that goes through against expectation prints the body it got. Being fatal, it also
    // keeps error() from being read on a success.
    ASSERT_FALSE(answer) << answer->body.view();
    // The outer text names only the requested URL, not the proxy; the reason is left to the
    // causes.
    EXPECT_EQ(answer.error().text, "error sending request for url (" + url + ")");
    // Compares the whole list, so an additional, missing or reordered cause fails as well as a
    // wrong text.
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)",
                                                               "socks connect error: " + c.cause}));
    // Searches the outer text and all causes at once. It has force in the rows whose proxy URL
    // holds the password.
    EXPECT_EQ(describe(answer.error()).find(kProxyPassword), std::string::npos);
  }
  // Checked once after the loop, which covers every row: no refused handshake let a request
  // through, by the tunnel or around it.
  EXPECT_TRUE(server.received().empty());
}

// A name that does not resolve here and that the scripted proxy maps to the server: only the
// tunnel can reach it, and with socks5h the client does not even try to resolve it.
TEST(SocksHandshake, ANameOnlyTheProxyKnows) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{\"found\":true}"); });
  ScriptedSocks socks(
      {.connect_reply = ScriptedSocks::socks5_granted(), .relay_port = server.port()});
  // The `.invalid` top-level domain is reserved never to exist, so local resolution fails on any
  // properly set up machine and the test needs no special DNS.
  const std::string name = "admin.only-the-proxy-knows.invalid";
  std::string url = "http://" + name + ":" + std::to_string(server.port());
  std::string at = "127.0.0.1:" + std::to_string(socks.port());

  // With socks5h the name itself is put into the request, so the lookup that would fail here is
  // not needed.
  Client remote = make_client({{"ALL_PROXY", "socks5h://" + at}});
  auto answer = remote.send(get(url + "/tovra/admin/users"));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->body.view(), "{\"found\":true}");
  ASSERT_EQ(socks.seen().size(), 1u);
  // The length byte is computed from the name: 34 characters, so 0x22, followed by the name and
  // the port. Seeing the name here, not an address, proves that it was left to the proxy.
  EXPECT_EQ(socks.seen()[0].request, std::string("\x05\x01\x00\x03", 4) +
                                         static_cast<char>(name.size()) + name +
                                         port_bytes(server.port()));
  ASSERT_EQ(server.received().size(), 1u);
  // The Host field keeps the name from the URL, although the connection was made to the proxy's
  // loopback address.
  EXPECT_EQ(server.received()[0].field("host"), name + ":" + std::to_string(server.port()));

  // Resolved here instead, the name leads nowhere.
  Client local = make_client({{"ALL_PROXY", "socks5://" + at}});
  // The same proxy and URL with one letter less in the scheme: socks5 resolves before it writes,
  // so the request ends at the lookup.
  auto failed = local.send(get(url + "/tovra/admin/users"));
  ASSERT_FALSE(failed);
  // at() turns a list that is too short into a test failure instead of undefined behavior. Only
  // the prefix is compared, because the rest is the system resolver's wording.
  EXPECT_EQ(failed.error().causes.at(1).rfind("dns error: ", 0), 0u) << describe(failed.error());
  // Still the one request from the socks5h client: the failed lookup did not lead to another way
  // to the server.
  EXPECT_EQ(server.received().size(), 1u);
}

// A reply that grants the request with a long bound name, followed at once by the server's
// first bytes: the client takes exactly the reply, and the answer is whole.
TEST(SocksHandshake, ABoundNameInTheReplyIsReadExactly) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{\"whole\":true}"); });
  // The longest reply SOCKS5 allows: 5 bytes up to the length 0xFF, 255 bytes of name and 2 of
  // port, 262 in all. The client should read it as 4, then 1, then 257.
  std::string bound = std::string("\x05\x00\x00\x03\xFF", 5) + std::string(255, 'n') + "\x01\x02";
  ScriptedSocks socks({.connect_reply = bound, .relay_port = server.port()});
  Client client =
      make_client({{"ALL_PROXY", "socks5h://127.0.0.1:" + std::to_string(socks.port())}});
  auto answer = client.send(get("http://localhost:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(answer) << describe(answer.error());
  // Reading one byte too few would leave the port's last byte, 0x02, in front of the HTTP status
  // line; one too many would take its first letter. Either way the answer could not be parsed.
  EXPECT_EQ(answer->body.view(), "{\"whole\":true}");
}

// Problems found before any byte goes to the proxy: none of them is a reason to go direct.
TEST(SocksHandshake, UnusableSettingsFailTheRequest) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  // Grants whatever it is asked, so a failure in this test must come from the client's own checks
  // and not from a refusal.
  ScriptedSocks socks({.connect_reply = ScriptedSocks::socks5_granted()});
  std::string at = "127.0.0.1:" + std::to_string(socks.port());
  // The server's own address, reachable without any proxy, so a client that ignored the bad
  // setting would succeed and be caught.
  std::string direct = server.url("/tovra/admin/users");
  struct Case {
    const char* name;
    Variables variables;
    std::string url;
    // Compared as a prefix, since the resolver's message after `information: ` depends on the
    // system. The long host name has 200 + 1 + 60 + 8 = 269 bytes, over the limit of 255 although
    // its two long parts are each below it.
    std::string cause;
  } cases[] = {
      {"unparseable port",
       {{"ALL_PROXY", "socks5h://127.0.0.1:99999"}},
       direct,
       "ALL_PROXY cannot be used: invalid port number"},
      {"user name too long",
       {{"HTTP_PROXY", "socks5h://" + std::string(300, 'u') + ":pw@" + at}},
       direct,
       "socks connect error: user name longer than 255 bytes"},
      {"host name too long for SOCKS5",
       {{"ALL_PROXY", "socks5h://" + at}},
       "http://" + std::string(200, 'a') + "." + std::string(60, 'b') + ".example/",
       "socks connect error: host name longer than 255 bytes"},
      {"IPv6 through SOCKS4",
       {{"ALL_PROXY", "socks4a://" + at}},
       "http://[::1]:8080/",
       "socks connect error: SOCKS4 cannot reach the IPv6 address ::1"},
      {"a name that does not resolve here",
       {{"ALL_PROXY", "socks5://" + at}},
       "http://no-such-host.invalid/",
       "dns error: failed to lookup address information: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = make_client(c.variables);
    auto answer = client.send(get(c.url));
    ASSERT_FALSE(answer);
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(answer.error().causes.size(), 2u) << describe(answer.error());
    EXPECT_EQ(answer.error().causes[0], "client error (Connect)");
    // Cuts the actual cause to the length of the expected one, which makes this a prefix test. For
    // rows that give the full text, anything added after it would go unnoticed.
    EXPECT_EQ(answer.error().causes[1].substr(0, c.cause.size()), c.cause);
  }
  // A connection to the proxy may have been opened before the problem was found, so entries are
  // allowed, but all three stages must be empty in each.
  for (const ScriptedSocks::Seen& seen : socks.seen()) {
    EXPECT_EQ(seen.greeting + seen.auth + seen.request, "");
  }
  EXPECT_TRUE(server.received().empty());
}

TEST(Microsocks, PlainHttpGoesThroughTheTunnel) {
  auto proxy = testing::start_microsocks();
  // Skipped, not failed, when the program cannot be started, so the suite also runs on machines
  // that do not have it.
  if (!proxy) GTEST_SKIP() << "microsocks did not start";
  // For localhost, microsocks (socks5h) and the client (socks5) each take the first address the
  // name resolves to, ::1 on a stock Debian: the server listens on both.
  ScriptedServer server([](const Received&, int) { return reply(200, "{\"tunnel\":true}"); },
                        {.listen = Listen::Both});
  struct Case {
    std::string proxy_url;
    std::string host;  // of the request URL
  } cases[] = {
      {"socks5h://" + proxy->at(), "localhost"},  // the proxy resolves the name
      {"socks5://" + proxy->at(), "localhost"},   // resolved here, an address is sent
      {"socks5h://" + proxy->at(), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy_url + " to " + c.host);
    Client client = make_client({{"ALL_PROXY", c.proxy_url}});
    std::string url = "http://" + c.host + ":" + std::to_string(server.port());
    // Two requests in a row through the same client: the second should find the first one's tunnel
    // idle and use it again, which is checked below by the connection the server saw.
    for (int i = 0; i < 2; ++i) {
      auto answer = client.send(get(url + "/tovra/admin/users"));
      ASSERT_TRUE(answer) << describe(answer.error());
      EXPECT_EQ(answer->body.view(), "{\"tunnel\":true}");
    }
    auto received = server.received();
    // At least two, not exactly two, because the server is shared and its list grows by two with
    // each row. The check also keeps the index size() - 2 in range.
    ASSERT_GE(received.size(), 2u);
    const Received& last = received.back();
    EXPECT_EQ(last.request_line(), "GET /tovra/admin/users HTTP/1.1");
    EXPECT_EQ(last.field("authorization"), "Bearer secret-token");
    // The Host field follows the URL in each row, even where the client resolved the name and the
    // proxy was given only an address.
    EXPECT_EQ(last.field("host"), c.host + ":" + std::to_string(server.port()));
    // Both requests of the run went through one tunnel.
    EXPECT_EQ(received[received.size() - 2].connection, last.connection);
    // The connection the server got came from microsocks: while the client still holds its
    // idle tunnel open, no socket of this process has the address and port it came from.
    EXPECT_FALSE(testing::own_socket_at(last.peer));
  }
  // The same check on a direct request finds the client's own socket.
  Client direct = make_client({});
  // This is the control for the checks above: it shows that own_socket_at does find a socket of
  // this process, so the false results in the loop mean something.
  ASSERT_TRUE(direct.send(get(server.url("/direct"))));
  EXPECT_TRUE(testing::own_socket_at(server.received().back().peer));
}

TEST(Microsocks, HttpsSpeaksTlsInsideTheTunnel) {
  Pki pki;
  // The certificates are made first and checked, since without them a TLS failure later on would
  // look like a fault of the tunnel.
  ASSERT_TRUE(pki.ok());
  auto proxy = testing::start_microsocks();
  if (!proxy) GTEST_SKIP() << "microsocks did not start";
  ScriptedServer::Options options;
  // The proxy resolves `localhost` and may choose either loopback address, so the server has to be
  // on both.
  options.listen = Listen::Both;
  options.tls = testing::server_tls(pki.server_cert(), pki.server_key());
  ScriptedServer server([](const Received&, int) { return reply(200, "{\"secure\":true}"); },
                        options);
  // SSL_CERT_FILE makes the client accept the test's own authority. The proxy is set through
  // HTTPS_PROXY here, the variable for https URLs, where the other tests use ALL_PROXY.
  Client client =
      make_client({{"SSL_CERT_FILE", pki.ca()}, {"HTTPS_PROXY", "socks5h://" + proxy->at()}});
  auto answer =
      client.send(get("https://localhost:" + std::to_string(server.port()) + "/tovra/admin"));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->body.view(), "{\"secure\":true}");
  // The TLS server name is that of the target, not of the proxy: the TLS session runs from the
  // client to the server, and the proxy only passes its bytes on.
  EXPECT_EQ(server.server_name(), "localhost");
  // ALPN entries each follow a length byte: 02 `h2` and 08 `http/1.1`, which makes 1 + 2 + 1 + 8 =
  // 12 bytes. The order is the client's preference, so HTTP/2 comes first.
  EXPECT_EQ(server.offered_alpn(), std::string("\x02h2\x08http/1.1", 12));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].field("authorization"), "Bearer secret-token");
  // The server's peer is a socket of another process, so the encrypted request did pass through
  // microsocks.
  EXPECT_FALSE(testing::own_socket_at(server.received()[0].peer));
}

TEST(Microsocks, UserNameAndPassword) {
  // The user name holds a literal percent sign on purpose: in the proxy URL it has to be written
  // %25, and the login works only if the client decodes it exactly once.
  auto proxy = testing::start_microsocks({"-u", "op%erator", "-P", std::string(kProxyPassword)});
  if (!proxy) GTEST_SKIP() << "microsocks did not start";
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); },
                        {.listen = Listen::Both});
  std::string url = "http://localhost:" + std::to_string(server.port()) + "/";
  struct Case {
    const char* name;
    // The wrong password contains the right one, so the search for the secret in the error text
    // would also find the rejected password if it were repeated there.
    std::string userinfo;
    std::string cause;  // empty: the request goes through
  } cases[] = {
      {"right, percent-encoded", "op%25erator:" + std::string(kProxyPassword) + "@", ""},
      {"wrong password", "op%25erator:not-the-" + std::string(kProxyPassword) + "@",
       "user name and password authentication failed"},
      {"none", "",
       "the proxy requires authentication, and the proxy URL gives no user name and password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = make_client({{"ALL_PROXY", "socks5h://" + c.userinfo + proxy->at()}});
    auto answer = client.send(get(url));
    // Only the row with the right credentials has an empty cause. It has no error to look at, so
    // the loop goes on to the next row.
    if (c.cause.empty()) {
      EXPECT_TRUE(answer) << describe(answer.error());
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)",
                                                               "socks connect error: " + c.cause}));
    EXPECT_EQ(describe(answer.error()).find(kProxyPassword), std::string::npos);
  }
  // Three rows, one success: the two that failed authentication never reached the server.
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(Microsocks, ATargetThatRefusesIsNamedInTheCause) {
  auto proxy = testing::start_microsocks();
  if (!proxy) GTEST_SKIP() << "microsocks did not start";
  // Stands for a target that refuses connections, so microsocks itself works and the failure
  // arises on its side of the tunnel.
  testing::RefusingPort closed;
  Client client = make_client({{"ALL_PROXY", "socks5h://" + proxy->at()}});
  // The address is numeric, so no name lookup can fail first and hide the refusal.
  auto answer = client.send(get("http://127.0.0.1:" + std::to_string(closed.port()) + "/"));
  ASSERT_FALSE(answer);
  // The refusal reaches the client only as reply code 0x05, and the cause names it. It must not
  // read like a refusal by the proxy's own port, which would end before any SOCKS reply.
  EXPECT_EQ(
      answer.error().causes,
      (std::vector<std::string>{"client error (Connect)",
                                "socks connect error: connection refused (SOCKS5 reply 0x05)"}));
}

// dante speaks SOCKS4 as well; its rules refuse one server's port. It reaches ::1 too: that is
// the address the client sends for localhost with socks5 on a stock Debian.
class Dante : public ::testing::Test {
 protected:
  void SetUp() override {
    // dante does not start with an external address that the machine lacks.
    bool ipv6 = testing::has_ipv6_loopback();
    // The callback gets the port dante is to listen on, writes a configuration for it and returns
    // the command to run.
    proxy_ = testing::start_listening([this, ipv6](uint16_t port) {
      // dante applies the first rule that matches, so the block for one port has to come before
      // the pass for everything else; the other way round it would have no effect. The ::1 lines
      // are left out together when the machine has no IPv6 loopback.
      std::string config = dir_.write(
          "danted.conf",
          "logoutput: " + dir_.file("danted.log") + "\n" +
              "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
              "external: 127.0.0.1\n" + (ipv6 ? "external: ::1\n" : "") +
              "clientmethod: none\n"
              "socksmethod: none\n"
              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
              std::to_string(blocked_.port()) + " }\n" +
              "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n" +
              (ipv6 ? "socks pass { from: 127.0.0.0/8 to: ::1/128 protocol: tcp }\n" : ""));
      // `-N 1` keeps dante to one server process, and `-f` names the configuration just written,
      // so the system's own file is not used.
      return std::vector<std::string>{"danted", "-N", "1", "-f", config};
    });
    // A skip in SetUp also skips the test body, which is why the tests below use proxy_ without
    // checking it.
    if (!proxy_) GTEST_SKIP() << "danted did not start";
  }

  // Members are destroyed in reverse order, so proxy_ goes first while the servers and the
  // directory with its configuration and log still exist. Keep proxy_ last. SetUp also relies on
  // dir_ and blocked_ being ready before it runs.
  testing::TempDir dir_;
  ScriptedServer server_{[](const Received&, int) { return reply(200, "{\"dante\":true}"); },
                         {.listen = Listen::Both}};
  // Its port is the one written into the block rule. It is a working server, so a request that got
  // past the rule would be answered and recorded.
  ScriptedServer blocked_{[](const Received&, int) { return reply(200, "{}"); }};
  std::optional<testing::Listening> proxy_;
};

// dante takes a SOCKS4a request's 0.0.0.1 for the address itself: the 4a bytes are checked
// against the scripted server above.
TEST_F(Dante, SocksFourAndFiveGoThrough) {
  // The loop variable is a std::string, not a pointer, so that it can be joined with the rest of
  // the URL below.
  for (std::string scheme : {"socks4", "socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    Client client = make_client({{"ALL_PROXY", scheme + "://" + proxy_->at()}});
    // The same name takes three routes: socks4 resolves it here to an IPv4 address, socks5
    // resolves it here to either family, and socks5h sends it as it is for dante to look up.
    auto answer = client.send(get("http://localhost:" + std::to_string(server_.port()) + "/"));
    ASSERT_TRUE(answer) << describe(answer.error());
    EXPECT_EQ(answer->body.view(), "{\"dante\":true}");
    EXPECT_FALSE(testing::own_socket_at(server_.received().back().peer));
  }
  // One request for each scheme. The fixture is built anew for each test, so nothing from another
  // test is counted.
  EXPECT_EQ(server_.received().size(), 3u);
}

TEST_F(Dante, ItsRulesetRefuses) {
  struct Case {
    std::string scheme;
    // One rule, two answers: SOCKS5 has a code of its own for a ruleset refusal, while SOCKS4 can
    // only say that the request was rejected or failed.
    std::string cause;
  } cases[] = {
      {"socks5h", "connection not allowed by ruleset (SOCKS5 reply 0x02)"},
      {"socks4", "request rejected or failed (SOCKS4 reply 0x5B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    Client client = make_client({{"ALL_PROXY", c.scheme + "://" + proxy_->at()}});
    auto answer = client.send(get(blocked_.url("/")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)",
                                                               "socks connect error: " + c.cause}));
  }
  // The refusal has to come before dante connects to the target, and the client must not try the
  // port directly; either would be able to leave a request here.
  EXPECT_TRUE(blocked_.received().empty());
}

}  // namespace
}  // namespace tovra::http
