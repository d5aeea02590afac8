// Secrets stay secret: the administrator token in no output of any failure, usage error or help
// text, and a password written in a URL (base URL, redirect target, proxy) only ever as "***".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cases.h"

namespace tovra::testing {
namespace {

const std::string kToken(kSecretToken);

void expect_no_token(const std::string& out, const std::string& err) {
  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  // Nor a large piece of it, cut or wrapped.
  EXPECT_EQ(out.find(kToken.substr(4, 12)), std::string::npos) << out;
  EXPECT_EQ(err.find(kToken.substr(4, 12)), std::string::npos) << err;
}

// Usage errors and help texts, with the token typed on the command line or set in the
// environment, in colour and without: the parser has many ways to quote what it read.
TEST(Secrets, TokenInNoUsageErrorOrHelpText) {
  const std::string attached = "--token=" + kToken;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool token_in_env;
    int status;
  };
  const std::vector<Case> cases = {
      {.name = "option after the subcommand",
       .args = {"users", "list", attached},
       .token_in_env = false,
       .status = 2},
      {.name = "option after the subcommand, value apart",
       .args = {"users", "list", "--token", kToken},
       .token_in_env = true,
       .status = 2},
      {.name = "misspelt option",
       .args = {"--tokne=" + kToken, "users", "list"},
       .token_in_env = false,
       .status = 2},
      {.name = "given twice",
       .args = {attached, attached, "users", "list"},
       .token_in_env = false,
       .status = 2},
      {.name = "given twice, apart",
       .args = {"--token", kToken, "--token", kToken, "users", "list"},
       .token_in_env = false,
       .status = 2},
      {.name = "value attached to a flag",
       .args = {attached, "cleanup", "--yes=" + kToken.substr(0, 3)},
       .token_in_env = false,
       .status = 2},
      {.name = "invalid output value",
       .args = {attached, "--output", "xml", "users", "list"},
       .token_in_env = false,
       .status = 2},
      {.name = "invalid integer",
       .args = {attached, "users", "list", "--limit=abc"},
       .token_in_env = false,
       .status = 2},
      {.name = "unknown subcommand",
       .args = {attached, "users", "lsit"},
       .token_in_env = false,
       .status = 2},
      {.name = "missing subcommand", .args = {attached}, .token_in_env = false, .status = 2},
      {.name = "missing subcommand, token from the environment",
       .args = {},
       .token_in_env = true,
       .status = 2},
      {.name = "missing required argument",
       .args = {attached, "users", "delete"},
       .token_in_env = false,
       .status = 2},
      {.name = "conflicting options",
       .args = {attached, "users", "set-oauth2-issuer", "u1", "--issuer", "x", "--clear"},
       .token_in_env = false,
       .status = 2},
      {.name = "token not valid UTF-8 next to an error",
       .args = {"--token=\xff" + kToken, "users", "list", "-x"},
       .token_in_env = false,
       .status = 2},
      {.name = "top-level help", .args = {"--help"}, .token_in_env = true, .status = 0},
      {.name = "top-level help with the option given",
       .args = {attached, "--help"},
       .token_in_env = true,
       .status = 0},
      {.name = "group help",
       .args = {attached, "users", "--help"},
       .token_in_env = true,
       .status = 0},
      {.name = "help subcommand",
       .args = {"help", "users", "list"},
       .token_in_env = true,
       .status = 0},
      {.name = "group shown because empty", .args = {"users"}, .token_in_env = true, .status = 2},
      {.name = "version", .args = {attached, "-V"}, .token_in_env = true, .status = 0},
  };
  for (bool colour : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (colour ? " (colour)" : ""));
      RunOptions options;
      options.args = c.args;
      if (c.token_in_env) options.env.emplace_back("TOVRA_ADMIN_TOKEN", kToken);
      if (colour) options.env.emplace_back("CLICOLOR_FORCE", "1");
      RunResult result = run(options);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_FALSE(result.out.empty() && result.err.empty());
      expect_no_token(result.out, result.err);
    }
  }
}

// Tokens that cannot go into a header fail before anything is sent, without being shown.
TEST(Secrets, UnusableTokenIsNotShown) {
  ScriptedServer server(json_reply("[]"));
  ASSERT_TRUE(server.ok());
  for (const std::string& token : {kToken + "\n", kToken + "\r\nX-Injected: 1", "\x7f" + kToken}) {
    SCOPED_TRACE(token);
    RunOptions options;
    options.args = {"users", "list"};
    options.env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", token}};
    RunResult result = run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Erreur : erreur réseau\n  causé par : builder error for url (" +
                              server.url() +
                              "/tovra/admin/users?page=1&limit=50)\n"
                              "  causé par : failed to parse header value\n");
    expect_no_token(result.out, result.err);
  }
  EXPECT_TRUE(server.received().empty());
}

// No window of 8 bytes of `secret` in `text`: neither the whole nor a piece cut by an excerpt.
void expect_no_piece(const std::string& text, const std::string& secret) {
  for (size_t at = 0; at + 8 <= secret.size(); ++at) {
    ASSERT_EQ(text.find(secret.substr(at, 8)), std::string::npos)
        << "piece at " << at << " of " << secret << " in:\n"
        << text;
  }
}

// `characters` times "é": two bytes each, so that characters and bytes differ.
std::string filler(size_t characters) {
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += "é";
  return text;
}

// A server or a proxy that repeats the request back, credentials included, in its error answer:
// the text the user reads must not carry them to a terminal or a CI log, whole or cut.
TEST(Secrets, CredentialsEchoedByTheServerOrAProxyAreNotPrinted) {
  const std::string proxy_password = "pr0xy-S3CR3T-pass";
  const std::string basic = "b3BlcmF0b3I6cHIweHktUzNDUjNULXBhc3M=";  // operator:pr0xy-S3CR3T-pass
  // Where the token starts in a page whose excerpt is cut after 2000 characters.
  auto page_with_token_at = [](size_t character) {
    return [character](const Received& request) {
      std::string value = request.field("authorization").value_or("");
      return answer(502, "Bad Gateway", filler(character - 7) + value + filler(3000),
                    "content-type: text/html\r\n");
    };
  };
  struct Case {
    std::string name;
    std::function<std::string(const Received& request)> reply;
    bool through_proxy;
    std::string err;
  };
  const std::vector<Case> cases = {
      {.name = "in an HTML error page",
       .reply =
           [](const Received& request) {
             return answer(400, "Bad Request", "<pre>" + request.head + "\r\n\r\n</pre>",
                           "content-type: text/html\r\n");
           },
       .through_proxy = false,
       .err = ""},
      {.name = "in an API error message",
       .reply =
           [](const Received& request) {
             std::string value = request.field("authorization").value_or("");
             return answer(401, "Unauthorized",
                           "{\"error\":{\"message\":\"jeton refusé : " + value + "\"}}");
           },
       .through_proxy = false,
       .err = "Erreur : API 401 : jeton refusé : Bearer ***\n"},
      {.name = "ending with the excerpt",
       .reply = page_with_token_at(2000 - kToken.size()),
       .through_proxy = false,
       .err = ""},
      {.name = "across the cut of the excerpt",
       .reply = page_with_token_at(1990),
       .through_proxy = false,
       .err = ""},
      // The mask is cut like any text: one "*" of it stays.
      {.name = "starting at the last character of the excerpt",
       .reply = page_with_token_at(1999),
       .through_proxy = false,
       .err = "Erreur : HTTP 502 (réponse non exploitable) : " + filler(1992) +
              "Bearer *… (tronqué)\n"},
      {.name = "a proxy's error page quoting the whole request",
       .reply =
           [](const Received& request) {
             return answer(502, "Bad Gateway", "<pre>" + request.head + "\r\n\r\n</pre>",
                           "content-type: text/html\r\n");
           },
       .through_proxy = true,
       .err = ""},
      {.name = "a proxy's API-like message quoting its credentials",
       .reply =
           [](const Received& request) {
             std::string value = request.field("proxy-authorization").value_or("");
             return answer(407, "Proxy Authentication Required",
                           "{\"error\":{\"message\":\"refusé : " + value + "\"}}");
           },
       .through_proxy = true,
       .err = "Erreur : API 407 : refusé : Basic ***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](Peer& peer) {
      Received request;
      if (peer.read_request(&request)) peer.send(c.reply(request));
      peer.close();
    });
    ASSERT_TRUE(server.ok());
    std::vector<std::pair<std::string, std::string>> env = {{"TOVRA_ADMIN_TOKEN", kToken}};
    if (c.through_proxy) {
      // The request goes to the proxy, whatever the server's address.
      env.emplace_back("TOVRA_URL", "http://127.0.0.1:9");
      env.emplace_back("HTTP_PROXY", "http://operator:" + proxy_password +
                                         "@127.0.0.1:" + std::to_string(server.port()));
    } else {
      env.emplace_back("TOVRA_URL", server.url());
    }
    RunResult ended = run({.args = {"users", "list"}, .env = env});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(ended.err, c.err);
    }
    if (c.through_proxy) {
      ASSERT_EQ(server.received().size(), 1u);
      EXPECT_EQ(server.received()[0].field("proxy-authorization"), "Basic " + basic);
      EXPECT_NE(ended.err.find("Basic ***"), std::string::npos) << ended.err;
    } else {
      EXPECT_NE(ended.err.find("Bearer *"), std::string::npos) << ended.err;
    }
    expect_no_token(ended.out, ended.err);
    expect_no_piece(ended.err, kToken);
    expect_no_piece(ended.err, basic);
    expect_no_piece(ended.err, proxy_password);
  }
}

// What came from outside is masked by pieces: a server that quotes part of a secret gives away
// no part of 8 bytes or more. The program's own words are never masked, whatever the token.
TEST(Secrets, PiecesOfSecretsAreMaskedAndOwnWordsAreNot) {
  const std::string key = "APIKEY-7fQ2z9Lw4Xc";
  struct Case {
    std::string name;
    std::string token;
    std::string body;    // the answer's JSON
    bool through_proxy;  // HTTP_PROXY names the server, with `key` as its user name alone
    std::string err;
  };
  const std::vector<Case> cases = {
      {.name = "a piece of the token",
       .token = kToken,
       .body = "{\"error\":{\"message\":\"jeton invalide : " + kToken.substr(0, 17) + "…\"}}",
       .through_proxy = false,
       .err = "Erreur : API 401 : jeton invalide : ***…\n"},
      {.name = "a piece inside a word",
       .token = kToken,
       .body = "{\"error\":{\"message\":\"x" + kToken.substr(5, 9) + "y\"}}",
       .through_proxy = false,
       .err = "Erreur : API 401 : x***y\n"},
      {.name = "a token that is one of the program's words",
       .token = "inconnue",
       .body = "{\"error\":{}}",
       .through_proxy = false,
       .err = "Erreur : API 401 : erreur inconnue\n"},
      {.name = "the same token in the server's message",
       .token = "inconnue",
       .body = "{\"error\":{\"message\":\"jeton inconnue\"}}",
       .through_proxy = false,
       .err = "Erreur : API 401 : jeton ***\n"},
      {.name = "a proxy key given as the user name alone",
       .token = kToken,
       .body = "{\"error\":{\"message\":\"clé " + key + " refusée\"}}",
       .through_proxy = true,
       .err = "Erreur : API 401 : clé *** refusée\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](Peer& peer) {
      if (peer.read_request()) peer.send(answer(401, "Unauthorized", c.body));
      peer.close();
    });
    ASSERT_TRUE(server.ok());
    std::vector<std::pair<std::string, std::string>> env = {{"TOVRA_ADMIN_TOKEN", c.token}};
    if (c.through_proxy) {
      env.emplace_back("TOVRA_URL", "http://127.0.0.1:9");
      env.emplace_back("HTTP_PROXY",
                       "http://" + key + "@127.0.0.1:" + std::to_string(server.port()));
    } else {
      env.emplace_back("TOVRA_URL", server.url());
    }
    RunResult ended = run({.args = {"users", "list"}, .env = env});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.err);
  }
}

// Help shows the URL's value with its password as "***", the token's not at all.
TEST(Secrets, HelpHidesTheUrlPassword) {
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {"https://admin:S3cretPassw0rd@proxy.example", "https://admin:***@proxy.example"},
      {"admin:S3cretPassw0rd@proxy.example:3000", "admin:***@proxy.example:3000"},
      {"https://admin@proxy.example", "https://admin@proxy.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RunResult ended = run({.args = {"--help"}, .env = {{"TOVRA_URL", c.url}}});
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.out.find("[env: TOVRA_URL=" + c.shown + "]"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find("S3cret"), std::string::npos);
  }
}

// Hiding a one-letter token would turn every error text into nonsense; such a token is no secret.
TEST(Secrets, ShortTokensDoNotMangleErrorTexts) {
  ScriptedServer server(error_reply(403, "erreur de droits"));
  ASSERT_TRUE(server.ok());
  RunOptions options;
  options.args = {"users", "list"};
  options.env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", "r"}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Erreur : API 403 : erreur de droits\n");
}

// Passwords written in URLs are shown as "***" wherever a URL appears in an error.
TEST(Secrets, UrlPasswordsAreRedacted) {
  RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  const std::string refused_causes =
      "  causé par : client error (Connect)\n"
      "  causé par : tcp connect error: Connection refused (os error 111)\n";
  struct Case {
    std::string name;
    std::string base_url;
    std::string err;
  };
  const std::vector<Case> cases = {
      {.name = "base URL",
       .base_url = "http://admin:hunter2-S3CR3T@127.0.0.1:" + port,
       .err = "Erreur : erreur réseau\n  causé par : error sending request for url "
              "(http://admin:***@127.0.0.1:" +
              port + "/tovra/admin/backends)\n" + refused_causes},
      {.name = "percent-encoded password",
       .base_url = "http://admin:p%40ss%20hunter2-S3CR3T@127.0.0.1:" + port,
       .err = "Erreur : erreur réseau\n  causé par : error sending request for url "
              "(http://admin:***@127.0.0.1:" +
              port + "/tovra/admin/backends)\n" + refused_causes},
      {.name = "password with no user name",
       .base_url = "http://:hunter2-S3CR3T@127.0.0.1:" + port,
       .err = "Erreur : erreur réseau\n  causé par : error sending request for url "
              "(http://:***@127.0.0.1:" +
              port + "/tovra/admin/backends)\n" + refused_causes},
      {.name = "scheme not allowed",
       .base_url = "ftp://admin:hunter2-S3CR3T@127.0.0.1:" + port,
       .err = "Erreur : erreur réseau\n  causé par : builder error for url "
              "(ftp://admin:***@127.0.0.1:" +
              port + "/tovra/admin/backends)\n  causé par : URL scheme is not allowed\n"},
      {.name = "no scheme: the password read as a path",
       .base_url = "admin:hunter2-S3CR3T@proxy.example:3000",
       .err = "Erreur : erreur réseau\n  causé par : builder error for url "
              "(admin:***@proxy.example:3000/tovra/admin/backends)\n"
              "  causé par : URL scheme is not allowed\n"},
      {.name = "URL that does not parse",
       .base_url = "http://admin:hunter2-S3CR3T@[127.0.0.1",
       .err = "Erreur : erreur réseau\n  causé par : builder error\n  causé par : invalid URL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult ended = run({.args = {"backends", "list"},
                           .env = {{"TOVRA_URL", c.base_url}, {"TOVRA_ADMIN_TOKEN", kToken}}});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.err);
    EXPECT_EQ(ended.err.find("hunter2"), std::string::npos);
    expect_no_token(ended.out, ended.err);
  }
}

// A redirect whose Location carries credentials: the URL named by the error hides them too.
TEST(Secrets, RedirectTargetPasswordsAreRedacted) {
  RefusingPort refusing;
  const std::string target =
      "http://intruder:l0cation-S3CR3T@127.0.0.1:" + std::to_string(refusing.port()) + "/x";
  ScriptedServer server([&](Peer& peer) {
    if (peer.read_request()) peer.send(answer(302, "Found", "", "location: " + target + "\r\n"));
    peer.close();
  });
  ASSERT_TRUE(server.ok());
  RunResult ended = run({.args = {"backends", "list"},
                         .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", kToken}}});
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  const std::string shown =
      "(http://intruder:***@127.0.0.1:" + std::to_string(refusing.port()) + "/x)";
  EXPECT_NE(ended.err.find(shown), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("l0cation"), std::string::npos) << ended.err;
  expect_no_token(ended.out, ended.err);
}

// A proxy URL with credentials that cannot be reached: no cause line shows the password.
TEST(Secrets, ProxyPasswordsAreNotShown) {
  RefusingPort proxy;
  for (const char* variable : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy"}) {
    SCOPED_TRACE(variable);
    std::string scheme = std::string(variable) == "HTTPS_PROXY" ? "https" : "http";
    RunResult ended = run({.args = {"backends", "list"},
                           .env = {{"TOVRA_URL", scheme + "://127.0.0.1:9"},
                                   {"TOVRA_ADMIN_TOKEN", kToken},
                                   {variable, "http://operator:pr0xy-S3CR3T@127.0.0.1:" +
                                                  std::to_string(proxy.port())}}});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    const std::string network = "Erreur : erreur réseau\n";
    EXPECT_EQ(ended.err.substr(0, network.size()), network);
    EXPECT_EQ(ended.err.find("pr0xy"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("b3BlcmF0b3I6"), std::string::npos) << ended.err;
    expect_no_token(ended.out, ended.err);
  }
}

}  // namespace
}  // namespace tovra::testing
