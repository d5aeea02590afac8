// Hand-written URL cases: what the HTTP client relies on, edge cases, and robustness.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "url/host.h"
#include "url/percent_encode.h"

namespace tovra::url {
namespace {

struct Expect {
  std::string_view input;
  std::string_view base;  // "" for none
  std::string_view href;
  std::string_view hostname;
  std::string_view port;
  std::string_view pathname;
  std::string_view search;
  std::string_view hash;
};

// The URL, or nothing when `text` does not parse: a base that a case may or may not have.
std::optional<Url> parsed_or_nothing(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  return std::move(url).value();
}

void check(const Expect& c) {
  std::optional<Url> base;
  if (!c.base.empty()) {
    base = parsed_or_nothing(c.base);
    ASSERT_TRUE(base.has_value()) << "base " << c.base;
  }
  const auto url = parse(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->port_text(), c.port);
  EXPECT_EQ(url->pathname(), c.pathname);
  EXPECT_EQ(url->search(), c.search);
  EXPECT_EQ(url->hash(), c.hash);
}

TEST(UrlParse, AdminRequestUrls) {
  const Expect cases[] = {
      {"http://localhost:3000/tovra/admin/users", "", "http://localhost:3000/tovra/admin/users",
       "localhost", "3000", "/tovra/admin/users", "", ""},
      // A base URL with a trailing slash gives two slashes before the prefix; they stay.
      {"http://localhost:3000//tovra/admin/users", "", "http://localhost:3000//tovra/admin/users",
       "localhost", "3000", "//tovra/admin/users", "", ""},
      {"HTTPS://Proxy.Example.COM:443/tovra/admin/users?page=1&limit=20", "",
       "https://proxy.example.com/tovra/admin/users?page=1&limit=20", "proxy.example.com", "",
       "/tovra/admin/users", "?page=1&limit=20", ""},
      {"http://h/tovra/admin/audit-log?limit=5&since=2024-01-01 10:00", "",
       "http://h/tovra/admin/audit-log?limit=5&since=2024-01-01%2010:00", "h", "",
       "/tovra/admin/audit-log", "?limit=5&since=2024-01-01%2010:00", ""},
      {"http://h/a b/\"c\"/<d>/`e`/{f}/ü", "",
       "http://h/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/%C3%BC", "h", "",
       "/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/%C3%BC", "", ""},
      {"http://h/users/a%2Fb", "", "http://h/users/a%2Fb", "h", "", "/users/a%2Fb", "", ""},
      {"http://h/x#frag ment", "", "http://h/x#frag%20ment", "h", "", "/x", "", "#frag%20ment"},
      {"http://h/x?it's", "", "http://h/x?it%27s", "h", "", "/x", "?it%27s", ""},
      {"sc://h/x?it's", "", "sc://h/x?it's", "h", "", "/x", "?it's", ""},
      {"http://h", "", "http://h/", "h", "", "/", "", ""},
      {"http://h?", "", "http://h/?", "h", "", "/", "", ""},
      {"  http://h/\t\nx\r  ", "", "http://h/x", "h", "", "/x", "", ""},
      {"http:\\\\h\\a\\b", "", "http://h/a/b", "h", "", "/a/b", "", ""},
      {"http://h:0000000000000000080/", "", "http://h/", "h", "", "/", "", ""},
      {"http://h:8080", "", "http://h:8080/", "h", "8080", "/", "", ""},
      {"http://h:/", "", "http://h/", "h", "", "/", "", ""},
      {"https://user:p%40ss@h/", "", "https://user:p%40ss@h/", "h", "", "/", "", ""},
      {"http://a@b:c@h/", "", "http://a%40b:c@h/", "h", "", "/", "", ""},
      {"http://:@h/", "", "http://h/", "h", "", "/", "", ""},
      {"http://h/a/./b/../c/%2e/%2E%2e/d", "", "http://h/a/d", "h", "", "/a/d", "", ""},
      {"http://h/a/..", "", "http://h/", "h", "", "/", "", ""},
      {"http://h/../../..", "", "http://h/", "h", "", "/", "", ""},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.input);
    check(c);
  }
}

TEST(UrlParse, HostLiterals) {
  const struct {
    std::string_view input;
    std::string_view hostname;  // "" when the URL must fail
    HostKind kind;
  } cases[] = {
      {"http://127.0.0.1/", "127.0.0.1", HostKind::Ipv4},
      {"http://0x7f.1/", "127.0.0.1", HostKind::Ipv4},
      {"http://0177.0.0.01/", "127.0.0.1", HostKind::Ipv4},
      {"http://2130706433/", "127.0.0.1", HostKind::Ipv4},
      {"http://4294967295/", "255.255.255.255", HostKind::Ipv4},
      {"http://1.2.3.4./", "1.2.3.4", HostKind::Ipv4},
      {"http://%31%32%37.1/", "127.0.0.1", HostKind::Ipv4},
      {"http://4294967296/", "", HostKind::None},
      {"http://1.2.3.256/", "", HostKind::None},
      {"http://256.1.1.1/", "", HostKind::None},
      {"http://1.2.3.4.5/", "", HostKind::None},
      {"http://1..2/", "", HostKind::None},
      {"http://0x100000000000000000000000000001/", "", HostKind::None},
      {"http://99999999999999999999999999999999/", "", HostKind::None},
      {"http://foo.09/", "", HostKind::None},
      {"http://foo.0x/", "", HostKind::None},
      {"http://foo.0xg/", "foo.0xg", HostKind::Domain},
      {"http://1.2.3.4x/", "1.2.3.4x", HostKind::Domain},
      {"http://[::1]/", "[::1]", HostKind::Ipv6},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]", HostKind::Ipv6},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", HostKind::Ipv6},
      {"http://[1:0:0:2:2:0:0:3]/", "[1::2:2:0:0:3]", HostKind::Ipv6},
      {"http://[1:2:3:4:5:6:0:8]/", "[1:2:3:4:5:6:0:8]", HostKind::Ipv6},
      {"http://[::ffff:192.0.2.128]/", "[::ffff:c000:280]", HostKind::Ipv6},
      {"http://[ABCD::]/", "[abcd::]", HostKind::Ipv6},
      {"http://[::1/", "", HostKind::None},
      {"http://[::1]x/", "", HostKind::None},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", HostKind::None},
      {"http://[1::2::3]/", "", HostKind::None},
      {"http://[12345::]/", "", HostKind::None},
      {"http://[::1.2.3]/", "", HostKind::None},
      {"http://[::01.2.3.4]/", "", HostKind::None},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", HostKind::None},
      {"http://[:1]/", "", HostKind::None},
      {"http://[1:]/", "", HostKind::None},
      {"http://EXAMPLE.com./", "example.com.", HostKind::Domain},
      {"http://b\xC3\xBC"
       "cher.de/",
       "xn--bcher-kva.de", HostKind::Domain},
      {"http://BÜCHER.de/", "xn--bcher-kva.de", HostKind::Domain},
      {"http://a\xE3\x80\x82"
       "b/",
       "a.b", HostKind::Domain},  // ideographic full stop
      {"http://xn--bcher-kva.de/", "xn--bcher-kva.de", HostKind::Domain},
      {"http://xn--a.de/", "", HostKind::None},  // broken punycode
      {"http://ab--c.de/", "ab--c.de", HostKind::Domain},
      {"http://-a-.de/", "-a-.de", HostKind::Domain},
      {"http://a_b.de/", "a_b.de", HostKind::Domain},
      {"http://\xC3\x28/", "", HostKind::None},  // invalid UTF-8 in a domain
      {"http://a%00b/", "", HostKind::None},
      {"http://a%/", "", HostKind::None},
      {"http://a b/", "", HostKind::None},
      {"http://a<b/", "", HostKind::None},
      {"http://a^b/", "", HostKind::None},
      {"http://\xEF\xBC\x85"
       "41/",
       "", HostKind::None},  // fullwidth % maps to a forbidden %
      {"sc://a%zz\xC3\xBC/", "a%zz%C3%BC", HostKind::Opaque},
      {"sc://[::1]/", "[::1]", HostKind::Ipv6},
      {"sc:///x", "", HostKind::Empty},
      {"sc://a b/", "", HostKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    if (c.kind == HostKind::None) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->host_kind(), c.kind);
  }
}

TEST(UrlParse, Failures) {
  const struct {
    std::string_view input;
    std::string_view base;
  } cases[] = {
      {"", ""},
      {"/tovra/admin/users", ""},
      {"//h/x", ""},
      {"http://", ""},
      {"http:///", ""},
      {"http://user@/", ""},
      {"http://user:pass@", ""},
      {"http://:80/", ""},
      {"http://h:65536/", ""},
      {"http://h:99999999999999999999/", ""},
      {"http://h:8a/", ""},
      {"http://h:-1/", ""},
      {"https://h:443:443/", ""},
      {"file://a b/", ""},
      {"x", "mailto:someone"},
      {"?q", "data:text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "<" << c.input << "> against <" << c.base << ">");
    std::optional<Url> base;
    if (!c.base.empty()) base = parsed_or_nothing(c.base);
    const auto url = parse(c.input, base ? &*base : nullptr);
    EXPECT_FALSE(url.has_value()) << url->href();
  }
}

TEST(UrlParse, SaysWhyItFails) {
  const struct {
    std::string_view input;
    std::string_view base;
    ParseError reason;
  } cases[] = {
      {"", "", ParseError::RelativeWithoutBase},
      {"/tovra/admin/users", "", ParseError::RelativeWithoutBase},
      {"?q", "", ParseError::RelativeWithoutBase},
      {"http://h:65536/", "", ParseError::InvalidPort},
      {"http://h:8a/", "", ParseError::InvalidPort},
      {"https://h:443:443/", "", ParseError::InvalidPort},
      {"http://exa mple/", "", ParseError::Invalid},
      {"http://[127.0.0.1", "", ParseError::Invalid},
      {"http://user@/", "", ParseError::Invalid},
      // A base is there, but a relative reference cannot be resolved against an opaque path.
      {"x", "mailto:someone", ParseError::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "<" << c.input << "> against <" << c.base << ">");
    std::optional<Url> base;
    if (!c.base.empty()) base = parsed_or_nothing(c.base);
    const auto url = parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), c.reason);
  }
  EXPECT_EQ(describe(ParseError::RelativeWithoutBase), "relative URL without a base");
  EXPECT_EQ(describe(ParseError::InvalidPort), "invalid port number");
  EXPECT_EQ(describe(ParseError::Invalid), "invalid URL");
}

TEST(UrlParse, TextWithoutSchemeIsNotAnHttpUrl) {
  // The admin client reports these as "no host" or "scheme not allowed"; they still parse.
  const struct {
    std::string_view input;
    std::string_view scheme;
  } cases[] = {
      {"localhost:3000/tovra/admin/users", "localhost"},
      {"example.com:443", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host_kind(), HostKind::None);
    EXPECT_TRUE(url->has_opaque_path());
  }
}

TEST(UrlParse, RedirectLocations) {
  const std::string_view current =
      "https://user:pw@api.example.com:8443/tovra/admin/users/7?x=1#top";
  const Expect cases[] = {
      {"/tovra/admin/login", current, "https://user:pw@api.example.com:8443/tovra/admin/login",
       "api.example.com", "8443", "/tovra/admin/login", "", ""},
      {"quota", current, "https://user:pw@api.example.com:8443/tovra/admin/users/quota",
       "api.example.com", "8443", "/tovra/admin/users/quota", "", ""},
      {"../backends", current, "https://user:pw@api.example.com:8443/tovra/admin/backends",
       "api.example.com", "8443", "/tovra/admin/backends", "", ""},
      {"?page=2", current, "https://user:pw@api.example.com:8443/tovra/admin/users/7?page=2",
       "api.example.com", "8443", "/tovra/admin/users/7", "?page=2", ""},
      {"#end", current, "https://user:pw@api.example.com:8443/tovra/admin/users/7?x=1#end",
       "api.example.com", "8443", "/tovra/admin/users/7", "?x=1", "#end"},
      {"", current, "https://user:pw@api.example.com:8443/tovra/admin/users/7?x=1",
       "api.example.com", "8443", "/tovra/admin/users/7", "?x=1", ""},
      {"//other.example/x", current, "https://other.example/x", "other.example", "", "/x", "", ""},
      {"\\\\other.example\\x", current, "https://other.example/x", "other.example", "", "/x", "",
       ""},
      {"https:elsewhere", current,
       "https://user:pw@api.example.com:8443/tovra/admin/users/elsewhere", "api.example.com",
       "8443", "/tovra/admin/users/elsewhere", "", ""},
      {"http://plain.example/", current, "http://plain.example/", "plain.example", "", "/", "", ""},
      {"http:plain", current, "http://plain/", "plain", "", "/", "", ""},
      {"ftp://files.example:21/a", current, "ftp://files.example/a", "files.example", "", "/a", "",
       ""},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.input);
    check(c);
  }
}

TEST(UrlParse, NonSpecialAndFileUrls) {
  const Expect cases[] = {
      {"mailto:Someone@Example.com", "", "mailto:Someone@Example.com", "", "",
       "Someone@Example.com", "", ""},
      {"data:text/plain,a b ?q", "", "data:text/plain,a b%20?q", "", "", "text/plain,a b%20", "?q",
       ""},
      {"sc:/a//b", "", "sc:/a//b", "", "", "/a//b", "", ""},
      {"sc:/.//x", "", "sc:/.//x", "", "", "//x", "", ""},
      {"sc:/a/..//x", "", "sc:/.//x", "", "", "//x", "", ""},
      {"sc://h/a\\b", "", "sc://h/a\\b", "h", "", "/a\\b", "", ""},
      {"sc://h", "", "sc://h", "h", "", "", "", ""},
      {"file:///C|/x/../..", "", "file:///C:/", "", "", "/C:/", "", ""},
      {"file://C:/x", "", "file:///C:/x", "", "", "/C:/x", "", ""},
      {"file://localhost/etc", "", "file:///etc", "", "", "/etc", "", ""},
      {"file://Server/share", "", "file://server/share", "server", "", "/share", "", ""},
      {"/y", "file:///C:/dir/x", "file:///C:/y", "", "", "/C:/y", "", ""},
      {"..", "file:///C:/", "file:///C:/", "", "", "/C:/", "", ""},
      {"/D:/y", "file:///C:/dir/x", "file:///D:/y", "", "", "/D:/y", "", ""},
      {"D:/y", "file:///C:/dir/x", "d:/y", "", "", "/y", "", ""},  // "d" is a scheme
      {"file:x", "file:///dir/y", "file:///dir/x", "", "", "/dir/x", "", ""},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.input);
    check(c);
  }
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    std::string_view input;
    std::string_view href;
  } cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xC3", "http://h/%EF%BF%BD"},
      {"http://h/\xC3?x", "http://h/%EF%BF%BD?x"},
      {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},  // one maximal subpart, one U+FFFD
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"http://h/\xF0\x9F\x98\x80", "http://h/%F0%9F%98%80"},
      {"http://h/\xF4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\xC0\xAF#\xE0\x80", "http://h/?%EF%BF%BD%EF%BF%BD#%EF%BF%BD%EF%BF%BD"},
      {"sc:\xFE", "sc:%EF%BF%BD"},
      {"http://h/%zz%", "http://h/%zz%"},  // stray percent signs are kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlAccessors, WhatTheHttpClientUses) {
  const struct {
    std::string_view input;
    std::optional<uint16_t> effective_port;
    std::string_view request_target;
    std::string_view without_fragment;
    std::string_view host_for_connect;
    std::string_view origin;
    std::string_view host;
  } cases[] = {
      {"http://h/a?b#c", 80, "/a?b", "http://h/a?b", "h", "http://h", "h"},
      {"https://h:8443/", 8443, "/", "https://h:8443/", "h", "https://h:8443", "h:8443"},
      {"https://h:443/x#", 443, "/x", "https://h/x", "h", "https://h", "h"},
      {"http://h/?", 80, "/?", "http://h/?", "h", "http://h", "h"},
      {"http://[::1]:3000/x", 3000, "/x", "http://[::1]:3000/x", "::1", "http://[::1]:3000",
       "[::1]:3000"},
      {"ws://h/", 80, "/", "ws://h/", "h", "ws://h", "h"},
      {"wss://h/", 443, "/", "wss://h/", "h", "wss://h", "h"},
      {"ftp://h/", 21, "/", "ftp://h/", "h", "ftp://h", "h"},
      {"file:///x", std::nullopt, "/x", "file:///x", "", "null", ""},
      {"sc://h:7/x", 7, "/x", "sc://h:7/x", "h", "null", "h:7"},
      {"blob:https://h:1/x", std::nullopt, "https://h:1/x", "blob:https://h:1/x", "", "https://h:1",
       ""},
      {"blob:ftp://h/x", std::nullopt, "ftp://h/x", "blob:ftp://h/x", "", "null", ""},
      {"blob:blob:https://h/", std::nullopt, "blob:https://h/", "blob:blob:https://h/", "", "null",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->effective_port(), c.effective_port);
    EXPECT_EQ(url->request_target(), c.request_target);
    EXPECT_EQ(url->without_fragment(), c.without_fragment);
    EXPECT_EQ(url->host_for_connect(), c.host_for_connect);
    EXPECT_EQ(url->origin(), c.origin);
    EXPECT_EQ(url->host(), c.host);
  }
}

TEST(UrlAccessors, CredentialsAreKeptEncoded) {
  const auto url = parse("http://us%65r:p@ss:w0rd@proxy:3128");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "http://us%65r:p%40ss%3Aw0rd@proxy:3128/");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss%3Aw0rd");
  EXPECT_EQ(percent_decode(url->username()), "user");
  EXPECT_EQ(percent_decode(url->password()), "p@ss:w0rd");
}

TEST(UrlAccessors, DefaultConstructedUrlIsEmptyAndNoBase) {
  const Url empty;
  EXPECT_EQ(empty.href(), "");
  EXPECT_EQ(empty.protocol(), "");
  EXPECT_EQ(empty.hostname(), "");
  EXPECT_EQ(empty.request_target(), "");
  EXPECT_EQ(empty.origin(), "null");
  EXPECT_EQ(empty.effective_port(), std::nullopt);
  EXPECT_FALSE(parse("x", &empty).has_value());
  EXPECT_FALSE(parse("http://h/", &empty).has_value());  // an empty base is no base
}

TEST(PercentEncode, SetsAndInvalidSequences) {
  const std::string_view all = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7f\x01";
  const struct {
    EncodeSet set;
    std::string_view expected;
  } cases[] = {
      {EncodeSet::C0Control, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~%7F%01"},
      {EncodeSet::Fragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~%7F%01"},
      {EncodeSet::Query, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~%7F%01"},
      {EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~%7F%01"},
      {EncodeSet::Path, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]^_%60%7B|%7D~%7F%01"},
      {EncodeSet::Userinfo,
       "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~%7F%01"},
      {EncodeSet::Component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~%7F%01"},
      {EncodeSet::FormUrlencoded,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E"
       "%7F%01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.set));
    EXPECT_EQ(percent_encode(all, c.set), c.expected);
    EXPECT_EQ(percent_encode("aZ09\xC3\xA9\xFF", c.set), "aZ09%C3%A9%EF%BF%BD");
  }
  EXPECT_EQ(percent_encode(std::string_view("a\0b", 3), EncodeSet::C0Control), "a%00b");
}

TEST(PercentEncode, DecodeKeepsStrayPercentSigns) {
  const struct {
    std::string_view input, expected;
  } cases[] = {
      {"%41%62c", "Abc"},     {"%", "%"},
      {"%4", "%4"},           {"%4g", "%4g"},
      {"100%", "100%"},       {"%%41", "%A"},
      {"%c3%A9", "\xC3\xA9"}, {"%00", std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_decode(c.input), c.expected);
  }
}

TEST(HostParsers, Ipv4AndIpv6) {
  const struct {
    std::string_view input;
    std::optional<uint32_t> address;
  } ipv4[] = {
      {"10.1.2.3", 0x0a010203},
      {"10.1", 0x0a000001},
      {"0x0a.0", 0x0a000000},
      {"012", 10},
      {"0x", 0},
      {"0.0.0.0.", 0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3.4..", std::nullopt},
      {"08", std::nullopt},
      {"0xg", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.256.0", std::nullopt},
      {"1.65536", 0x01010000},
      {"1.2.65536", std::nullopt},
      {"a.b", std::nullopt},
  };
  for (const auto& c : ipv4) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_ipv4(c.input), c.address);
  }
  const struct {
    std::string_view input;
    std::string_view serialized;  // "" when invalid
  } ipv6[] = {
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1::", "1::"},
      {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"},    // equal runs: the first is compressed
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},  // single zeros are never compressed
      {"fe80::1:2", "fe80::1:2"},
      {"::127.0.0.1", "::7f00:1"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"0001:0002::000a", "1:2::a"},
      {"10.0.0.1", ""},
      {":::", ""},
      {"1:2:3:4:5:6:7", ""},
      {"::1.2.3.4.5", ""},
      {"::1.2.3.256", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {"g::", ""},
  };
  for (const auto& c : ipv6) {
    SCOPED_TRACE(c.input);
    const auto address = parse_ipv6(c.input);
    if (c.serialized.empty()) {
      EXPECT_FALSE(address.has_value());
      continue;
    }
    ASSERT_TRUE(address.has_value());
    std::string out;
    append_ipv6(out, *address);
    EXPECT_EQ(out, c.serialized);
  }
}

TEST(UrlParse, LongInputsStayLinear) {
  // Thousands of ".." segments or of "@" must not make the parser quadratic or recurse.
  std::string dots = "http://h/";
  for (int i = 0; i < 100000; ++i) dots += "a/../";
  dots += "end";
  const auto url = parse(dots);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "http://h/end");

  std::string ats = "http://" + std::string(100000, '@') + "h/";
  const auto many_ats = parse(ats);
  ASSERT_TRUE(many_ats.has_value());
  EXPECT_EQ(many_ats->hostname(), "h");
  EXPECT_EQ(many_ats->username().size(), 3u * 99999);

  const auto long_host = parse("http://" + std::string(100000, 'a') + "/");
  ASSERT_TRUE(long_host.has_value());
  EXPECT_EQ(long_host->hostname().size(), 100000u);
}

// Inputs assembled from the pieces that steer the parser, against bases of every kind: none may
// crash, and whatever parses serializes to ASCII that parses back to itself.
TEST(UrlParse, AssembledInputsAreSafeAndIdempotent) {
  const std::vector<std::string> pieces = {
      "http:",
      "https:",
      "file:",
      "sc:",
      "blob:",
      "//",
      "/",
      "\\",
      "?",
      "#",
      "@",
      ":",
      "[",
      "]",
      "::",
      "1",
      "0x",
      "09",
      ".",
      "..",
      "%2e",
      "%2E.",
      "%",
      "%41",
      "%zz",
      "a",
      "Z",
      "\xC3\xBC",
      "\xFF",
      "\xED\xA0\x80",
      " ",
      "\t",
      "C:",
      "c|",
      "|",
      "xn--",
      "xn--bcher-kva",
      "localhost",
      "255",
      "4294967296",
      "%00",
      "\xE3\x80\x82",
      "\xEF\xBC\x8E",
      std::string("\0", 1),
      "^",
      "'",
  };
  std::vector<std::optional<Url>> bases = {std::nullopt};
  for (const char* text :
       {"http://a/b/c?d#e", "file:///C:/x/y", "file://host/share/x", "sc://h/p/q", "sc:opaque?x",
        "sc:/no/host", "about:blank", "https://[::1]:8/x"}) {
    bases.push_back(parsed_or_nothing(text));
    ASSERT_TRUE(bases.back().has_value()) << text;
  }
  std::mt19937 random(20240601);  // fixed: the same inputs on every run
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    for (int i = length(random); i > 0; --i) input += pieces[piece(random)];
    for (const auto& base : bases) {
      const auto url = parse(input, base ? &*base : nullptr);
      if (!url) continue;
      SCOPED_TRACE(testing::Message()
                   << "input <" << input << "> base <" << (base ? base->href() : "(none)") << ">");
      for (char c : url->href()) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << url->href();
      const auto again = parse(url->href());
      ASSERT_TRUE(again.has_value()) << url->href();
      ASSERT_EQ(again->href(), url->href());
      ASSERT_EQ(again->pathname(), url->pathname());
      ASSERT_EQ(again->host_kind(), url->host_kind());
    }
  }
}

}  // namespace
}  // namespace tovra::url
