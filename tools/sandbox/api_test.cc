// The sandbox's API without a socket: authentication, routing, refusals and the state changes
// that tovra-ctl users and scripts rely on.
#include "api.h"

#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "json/write.h"

namespace tovra::sandbox {
namespace {

constexpr std::string_view kToken = "test-token";
constexpr Instant kStart = 1738310400000;  // 2025-01-31T08:00:00Z

// GoogleTest builds a new fixture for each test, so every test starts from a freshly seeded
// sandbox and may change it without affecting the others.
class SandboxApi : public ::testing::Test {
 protected:
  // Sends a request with the right token. `target` is what follows the prefix, and the content
  // type is declared only when there is a body. The time is an argument, so tests move the clock
  // without waiting.
  ApiResponse call(std::string method, std::string target, std::string body = "",
                   Instant at = kStart) {
    ApiRequest request{std::move(method), "/tovra/admin" + target, "Bearer " + std::string(kToken),
                       body.empty() ? "" : "application/json", std::move(body)};
    return sandbox_.handle(request, at);
  }

  // The decoded answer; every answer must be one compact JSON text with members in key order.
  json::Document decoded(const ApiResponse& response) {
    auto document = json::decode(std::string_view(response.body));
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one; hence the explicit return on the next line.
    EXPECT_TRUE(document.has_value()) << response.body;
    if (!document) return json::Document();
    // Writing the decoded value again must give the same bytes, which catches stray blanks and
    // members out of order in every answer that passes through here.
    EXPECT_EQ(json::compact(document->root()), response.body);
    return std::move(document.value());
  }

  // Returns a marker instead of crashing when the answer has no error text, so that callers can
  // compare against it.
  std::string error_message(const ApiResponse& response) {
    json::Document document = decoded(response);
    const json::Value* error = document.root().find("error");
    if (error == nullptr || error->find("message") == nullptr) return "(no error.message)";
    return std::string(error->find("message")->as_string());
  }

  // The string member `key` of the answer's object (or of its first array element).
  std::string member(const ApiResponse& response, std::string_view key) {
    // Kept in a local variable because the values found below are read out of this document.
    json::Document document = decoded(response);
    json::Value root = document.root();
    if (root.is_array() && !root.as_array().empty()) root = root.as_array()[0];
    const json::Value* value = root.find(key);
    if (value == nullptr) return "(absent)";
    // Values that are not strings come back as their JSON text, so tests compare with "5", "false"
    // or "null".
    return value->is_string() ? std::string(value->as_string()) : json::compact(*value);
  }

  // Relies on the seeded state having at least one user; the tests below know the first one as
  // alice.
  std::string first_user_id() {
    json::Document document = decoded(call("GET", "/users"));
    return std::string(document.root().find("users")->as_array()[0].find("id")->as_string());
  }

  Sandbox sandbox_{std::string(kToken), kStart};
};

TEST_F(SandboxApi, RefusesEveryRequestWithoutTheRightBearerToken) {
  // Covers no header, a scheme without a token, another scheme, a token one character short or
  // long, one in the wrong case, a bare token, and a scheme with no space behind it.
  const char* headers[] = {
      "",
      "Bearer",
      "Bearer ",
      "Basic test-token",
      "Bearer test-toke",
      "Bearer test-token2",
      "Bearer TEST-TOKEN",
      "test-token",
      "Bearertest-token",
  };
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    ApiResponse response = sandbox_.handle({"GET", "/tovra/admin/users", header, "", ""}, kStart);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(error_message(response), "jeton d'administration manquant ou invalide");
  }
  // The scheme is case-insensitive; even an unknown route answers 401 first.
  EXPECT_EQ(
      sandbox_.handle({"GET", "/tovra/admin/users", "bearer test-token", "", ""}, kStart).status,
      200);
  // The answer is 401 and not 404, so a client without the token does not learn which routes
  // exist.
  EXPECT_EQ(sandbox_.handle({"GET", "/tovra/admin/nothing", "", "", ""}, kStart).status, 401);
}

TEST_F(SandboxApi, RoutesAndRefusalsCarryFittingStatuses) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
  };
  // Every row is a refusal. Notable ones: an empty target is the bare prefix; 4294967296 is one
  // more than the largest limit accepted; and "/cache/semantic/" is a lookup of the empty hash,
  // which must not be taken for a purge of the whole cache.
  const Case cases[] = {
      {"GET", "", "", 404},
      {"GET", "/", "", 404},
      {"GET", "/users/", "", 405},  // "/users/{id}" exists, for PATCH and DELETE only
      {"PUT", "/users", "{}", 405},
      {"GET", "/nothing", "", 404},
      {"GET", "/users/x/quota/extra", "", 404},
      {"POST", "/users", "{", 400},
      {"POST", "/users", "[]", 400},
      {"POST", "/users", "{\"name\":\"x\"} trailing", 400},
      {"POST", "/users", "{\"name\":\"\\u00e9\xff\"}", 400},  // not UTF-8
      {"POST", "/users", "{\"name\":7}", 400},
      {"POST", "/users", "{\"nom\":\"x\"}", 400},
      {"POST", "/users", "{}", 400},
      {"POST", "/users", "{\"name\":\"alice\"}", 409},
      {"POST", "/users", "{\"name\":\"x\",\"quota_tokens_daily\":-2}", 400},
      {"POST", "/users", "{\"name\":\"x\",\"quota_tokens_daily\":1.5}", 400},
      {"POST", "/users", "{\"name\":\"x\",\"email\":\"sans-arobase\"}", 400},
      {"PATCH", "/users/unknown", "{}", 404},
      {"GET", "/users?page=0", "", 400},
      {"GET", "/users?limit=-1", "", 400},
      {"GET", "/users?limit=4294967296", "", 400},
      {"GET", "/backends/unknown/health", "", 404},
      {"GET", "/sessions/unknown", "", 404},
      {"DELETE", "/cache/semantic/", "", 404},
      {"DELETE", "/cache/search/unknown", "", 404},
      {"PATCH", "/tools/web_search", "{}", 400},
      {"PATCH", "/tools/web_search", "{\"is_enabled\":\"false\"}", 400},
      {"PATCH", "/tools/unknown", "{\"is_enabled\":true}", 404},
      {"GET", "/mcp-servers/unknown/tools", "", 404},
      {"GET", "/audit-log?since=yesterday", "", 400},
      {"POST", "/audit-mode", "{}", 400},
      {"POST", "/audit-mode", "{\"model\":\"nope\"}", 404},
      {"POST", "/smart-models",
       "{\"name\":\"tarquel:v1\",\"system_prompt\":\"\",\"model_name\":\"m\"}", 409},
      {"POST", "/smart-models",
       "{\"name\":\"n\",\"system_prompt\":\"\",\"model_name\":\"m\",\"max_parallel\":0}", 400},
      {"POST", "/data/cleanup", "{\"everything\":true}", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    ApiResponse response = call(c.method, c.target, c.body);
    EXPECT_EQ(response.status, c.status);
    // Whatever refuses the request, routing, body check or handler, the answer has to carry a
    // message in the same place.
    EXPECT_NE(error_message(response), "(no error.message)");
  }
}

TEST_F(SandboxApi, AMethodNotAllowedNamesThoseThePathTakes) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  // The identifier "x" belongs to nothing in the store, yet the answer is 405: the method is
  // refused before a handler could look for it. HEAD is missing for "/users/x" because that path
  // has no GET.
  const Case cases[] = {
      {"PUT", "/users", "GET, HEAD, POST"},   {"GET", "/users/x", "PATCH, DELETE"},
      {"HEAD", "/users/x", "PATCH, DELETE"},  {"PATCH", "/audit-mode", "GET, HEAD, POST, DELETE"},
      {"GET", "/backends/x/refresh", "POST"}, {"OPTIONS", "/tools", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    ApiResponse response = call(c.method, c.target);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.allow, c.allow);
  }
  // Only a 405 names methods.
  EXPECT_EQ(call("GET", "/nothing").allow, "");
  EXPECT_EQ(call("GET", "/tools").allow, "");
  // Without a token the refusal is a 401, and it must not give away the methods through the
  // header.
  EXPECT_EQ(sandbox_.handle({"PUT", "/tovra/admin/users", "", "", ""}, kStart).allow, "");
}

TEST_F(SandboxApi, AnswersHeadAsGet) {
  // Includes a path that does not exist, to see that HEAD is also refused as GET is.
  for (const char* target : {"/tools", "/users?limit=1", "/audit-mode", "/nothing"}) {
    SCOPED_TRACE(target);
    ApiResponse head = call("HEAD", target);
    ApiResponse get = call("GET", target);
    EXPECT_EQ(head.status, get.status);
    // Bodies are compared only on success: the 404 message names the method that was sent, so it
    // differs between HEAD and GET.
    if (get.status == 200) {
      EXPECT_EQ(head.body, get.body);
    }
  }
}

TEST_F(SandboxApi, ScreensARequestOnItsHeadAlone) {
  const std::string bearer = "Bearer " + std::string(kToken);
  struct Case {
    const char* method;
    const char* target;
    std::string authorization;
    int status;  // 0: the head decides nothing, the body and the state are to be seen
  };
  // The last row passes although the user does not exist, since that is known only to the store,
  // which screening does not read. The 401 for an unknown route shows that the token is checked
  // before the route.
  const Case cases[] = {
      {"POST", "/elsewhere", bearer, 404},
      {"POST", "/tovra/admin/users", "", 401},
      {"POST", "/tovra/admin/users", "Bearer wrong", 401},
      {"POST", "/tovra/admin/nothing", "", 401},
      {"POST", "/tovra/admin/nothing", bearer, 404},
      {"PUT", "/tovra/admin/users", bearer, 405},
      {"POST", "/tovra/admin/users", bearer, 0},
      {"HEAD", "/tovra/admin/tools", bearer, 0},
      {"DELETE", "/tovra/admin/users/unknown", bearer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.authorization);
    std::optional<ApiResponse> screened = sandbox_.screen(c.method, c.target, c.authorization);
    // Must be an ASSERT: the lines after it read the optional's content.
    ASSERT_EQ(screened.has_value(), c.status != 0);
    if (!screened) continue;
    EXPECT_EQ(screened->status, c.status);
    // The same answer as once the body has come.
    ApiResponse whole =
        sandbox_.handle({c.method, c.target, c.authorization, "application/json", "{}"}, kStart);
    // Holds because both calls go through the same routing step; a difference would mean that a
    // transport's early refusal disagrees with the full answer.
    EXPECT_EQ(screened->status, whole.status);
    EXPECT_EQ(screened->body, whole.body);
    EXPECT_EQ(screened->allow, whole.allow);
  }
}

TEST_F(SandboxApi, RefusesABodyThatIsNotDeclaredAsJson) {
  ApiRequest request{"POST", "/tovra/admin/users", "Bearer test-token", "text/plain",
                     "{\"name\":\"x\"}"};
  // This refusal must leave the store untouched, or the same name would answer 409 in the next
  // call and not 201.
  EXPECT_EQ(sandbox_.handle(request, kStart).status, 415);
  // Media types ignore case and may carry parameters, so this form has to be accepted.
  request.content_type = "Application/JSON; charset=utf-8";
  EXPECT_EQ(sandbox_.handle(request, kStart).status, 201);
  // One byte over the limit, and only blanks: a 413 shows that the size is judged before the
  // content, which as JSON would have given a 400.
  request.body.assign(kMaxBodyBytes + 1, ' ');
  EXPECT_EQ(sandbox_.handle(request, kStart).status, 413);
}

TEST_F(SandboxApi, ShowsAnApiKeyOnlyInTheAnswerThatCreatesIt) {
  ApiResponse created =
      call("POST", "/users", R"({"email":null,"name":"carol","quota_tokens_daily":-1})");
  ASSERT_EQ(created.status, 201);
  std::string key = member(created, "api_key");
  std::string id = member(created, "id");
  EXPECT_EQ(key.substr(0, 4), "tvr_");
  // Four characters of prefix and 64 more.
  EXPECT_EQ(key.size(), 68u);
  EXPECT_EQ(id.size(), 36u);
  // In the text form of a UUID the version digit follows the second hyphen: 8 + 1 + 4 + 1 = index
  // 14.
  EXPECT_EQ(id[14], '4');  // version-4 UUID

  ApiResponse rotated = call("POST", "/users/" + id + "/rotate-key", "{}");
  ASSERT_EQ(rotated.status, 200);
  std::string new_key = member(rotated, "api_key");
  // Rotation has to replace the key, not show the old one again.
  EXPECT_NE(new_key, key);
  EXPECT_EQ(new_key.size(), 68u);

  // Neither key is ever listed, read back or written into the audit log.
  for (const std::string& target :
       {std::string("/users"), "/users/" + id + "/quota", std::string("/audit-log")}) {
    SCOPED_TRACE(target);
    // The raw text is searched, not single members, so a key nested anywhere in the answer would
    // be found. The member name must be missing as well.
    std::string body = call("GET", target).body;
    EXPECT_EQ(body.find(key), std::string::npos);
    EXPECT_EQ(body.find(new_key), std::string::npos);
    EXPECT_EQ(body.find("api_key"), std::string::npos);
  }
}

TEST_F(SandboxApi, ListsUsersPageByPage) {
  // Three users come on top of the three seeded ones, which makes the total of 6 expected below.
  for (const char* name : {"u1", "u2", "u3"}) {
    ASSERT_EQ(call("POST", "/users", std::string(R"({"name":")") + name + "\"}").status, 201);
  }
  struct Case {
    const char* query;
    size_t rows;
    const char* first_name;
  };
  // Page 2 of 2 rows starts at index (2 - 1) * 2 = 2, the last seeded user; page 3 starts at index
  // 4, "u2"; page 4 starts at 6, past the end, and is empty but no error. The last row checks that
  // the largest page and limit do not wrap round to a valid index.
  const Case cases[] = {
      {"", 6, "alice"},
      {"?page=1&limit=50", 6, "alice"},
      {"?page=2&limit=2", 2, "svc-batch"},
      {"?page=3&limit=2", 2, "u2"},
      {"?page=4&limit=2", 0, ""},
      {"?limit=0", 0, ""},
      {"?page=4294967295&limit=4294967295", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ApiResponse response = call("GET", std::string("/users") + c.query);
    ASSERT_EQ(response.status, 200);
    json::Document document = decoded(response);
    auto rows = document.root().find("users")->as_array();
    ASSERT_EQ(rows.size(), c.rows);
    // The total counts all users, whatever part of them the page shows.
    EXPECT_EQ(document.root().find("total")->as_unsigned(), 6u);
    if (c.rows > 0) {
      EXPECT_EQ(rows[0].find("name")->as_string(), c.first_name);
    }
  }
}

TEST_F(SandboxApi, UpdatesOnlyWhatWasSent) {
  std::string id = first_user_id();
  // The first change is made so that the second request, which does not mention it, can be seen to
  // keep it.
  ASSERT_EQ(call("PATCH", "/users/" + id, R"({"is_active":false})").status, 200);
  ApiResponse after = call("PATCH", "/users/" + id, R"({"quota_tokens_daily":5})");
  EXPECT_EQ(member(after, "is_active"), "false");
  EXPECT_EQ(member(after, "quota_tokens_daily"), "5");
  EXPECT_EQ(member(after, "email"), "alice@example.org");

  // The issuer: a URL sets it, the empty string clears it.
  EXPECT_EQ(member(call("PATCH", "/users/" + id, R"({"oauth2_issuer":"https://idp.example"})"),
                   "oauth2_issuer"),
            "https://idp.example");
  // Cleared means null in the answer, not an empty string.
  EXPECT_EQ(member(call("PATCH", "/users/" + id, R"({"oauth2_issuer":""})"), "oauth2_issuer"),
            "null");
  // A text that is not a URL is refused.
  EXPECT_EQ(call("PATCH", "/users/" + id, R"({"oauth2_issuer":"idp"})").status, 400);

  ApiResponse quota = call("GET", "/users/" + id + "/quota");
  // The quota now lies below what was already used; the remainder stops at 0 and does not go
  // negative.
  EXPECT_EQ(member(quota, "remaining_tokens"), "0");  // 42137 used of 5
  // The next midnight in UTC after the start at 08:00.
  EXPECT_EQ(member(quota, "resets_at"), "2025-02-01T00:00:00Z");
  EXPECT_EQ(member(call("POST", "/users/" + id + "/quota/reset", "{}"), "remaining_tokens"), "5");

  ASSERT_EQ(call("DELETE", "/users/" + id).status, 200);
  // Deleting again finds nothing, which shows that the first call really removed the user.
  EXPECT_EQ(call("DELETE", "/users/" + id).status, 404);
}

TEST_F(SandboxApi, AppliesTheServerDefaultsAndBounds) {
  ApiResponse model =
      call("POST", "/smart-models", R"({"model_name":"qwen3.5:4b","name":"n","system_prompt":""})");
  ASSERT_EQ(model.status, 201);
  EXPECT_EQ(member(model, "max_parallel"), "4");

  struct Case {
    const char* body;
    int status;
    const char* timeout;
  };
  // Both ends of the range are accepted, 1 and 3600, and their neighbours 0 and 3601 refused. The
  // number 18446744073709551615 is the largest that 64 unsigned bits hold, and the quoted "60" has
  // the wrong type. The model may be a backend's or a smart model.
  const Case cases[] = {
      {R"({"model":"qwen3:0.6b"})", 200, "900"},
      {R"({"model":"qwen3:0.6b","timeout_secs":3600})", 200, "3600"},
      {R"({"model":"tarquel:v1","timeout_secs":1})", 200, "1"},
      {R"({"model":"qwen3:0.6b","timeout_secs":3601})", 400, ""},
      {R"({"model":"qwen3:0.6b","timeout_secs":18446744073709551615})", 400, ""},
      {R"({"model":"qwen3:0.6b","timeout_secs":0})", 400, ""},
      {R"({"model":"qwen3:0.6b","timeout_secs":-5})", 400, ""},
      {R"({"model":"qwen3:0.6b","timeout_secs":"60"})", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // All rows use the same sandbox, so each accepted one replaces the mode set before it.
    ApiResponse response = call("POST", "/audit-mode", c.body);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(member(response, "timeout_secs"), c.timeout);
    }
  }
}

TEST_F(SandboxApi, AuditModeEndsWhenItsTimeIsUp) {
  ASSERT_EQ(call("POST", "/audit-mode", R"({"model":"qwen3:0.6b","timeout_secs":60})").status, 200);
  EXPECT_EQ(member(call("GET", "/audit-mode", "", kStart + 59'000), "enabled"), "true");
  // One second is left: (60,000 - 59,000 + 999) / 1000 = 1 in whole numbers.
  EXPECT_EQ(member(call("GET", "/audit-mode", "", kStart + 59'000), "remaining_secs"), "1");
  // The end itself already counts as over.
  EXPECT_EQ(member(call("GET", "/audit-mode", "", kStart + 60'000), "enabled"), "false");

  // Goes back to the start time, which works because the sandbox takes its time from each call.
  // The second mode is then ended by hand and not by its timeout.
  ASSERT_EQ(call("POST", "/audit-mode", R"({"model":"qwen3:0.6b"})").status, 200);
  EXPECT_EQ(member(call("DELETE", "/audit-mode"), "enabled"), "false");
  EXPECT_EQ(member(call("GET", "/audit-mode"), "model"), "null");
}

TEST_F(SandboxApi, AuditLogRecordsChangesAndHonoursItsFilters) {
  // One hour in milliseconds, so that a filter on this time leaves out the seeded entries and
  // finds only the three changes made below, one second apart.
  constexpr Instant kLater = kStart + 3'600'000;  // 09:00:00Z
  ASSERT_EQ(call("PATCH", "/tools/web_search", R"({"is_enabled":false})", kLater).status, 200);
  ASSERT_EQ(call("POST", "/users", R"({"name":"dave"})", kLater + 1000).status, 201);
  ASSERT_EQ(call("DELETE", "/cache/semantic/3f2a9c1e7b4d8a06", "", kLater + 2000).status, 200);

  struct Case {
    const char* query;
    std::vector<std::string> actions;  // newest first
  };
  // The second row writes 09:00:01Z with an offset of one hour, its "+" encoded as %2B; the entry
  // made exactly then is included, the one a second earlier is not. One millisecond later, the
  // third row drops that entry too. Two filters together must both match.
  const Case cases[] = {
      {"?since=2025-01-31T09:00:00Z", {"purge", "create", "disable"}},
      {"?since=2025-01-31T10:00:01%2B01:00", {"purge", "create"}},
      {"?since=2025-01-31T09:00:01.001Z", {"purge"}},
      {"?since=2025-01-31T09:00:00Z&limit=1", {"purge"}},
      {"?since=2025-01-31T09:00:00Z&limit=0", {}},
      {"?since=2025-01-31T09:00:00Z&action=create", {"create"}},
      {"?since=2025-01-31T09:00:00Z&resource_type=tool", {"disable"}},
      {"?since=2025-01-31T09:00:00Z&action=create&resource_type=tool", {}},
      {"?since=2030-01-01T00:00:00Z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ApiResponse response = call("GET", std::string("/audit-log") + c.query);
    ASSERT_EQ(response.status, 200);
    json::Document document = decoded(response);
    std::vector<std::string> actions;
    for (json::Value entry : document.root().find("entries")->as_array()) {
      actions.emplace_back(entry.find("action")->as_string());
    }
    // Compares the order as well as the content.
    EXPECT_EQ(actions, c.actions);
  }
  // The seeded history shows without filters, the newest first.
  json::Document all = decoded(call("GET", "/audit-log"));
  // A lower bound: the three changes above plus at least five seeded entries.
  EXPECT_GE(all.root().find("entries")->as_array().size(), 8u);
}

TEST_F(SandboxApi, PurgesCachesAndOldSessions) {
  // One of the two seeded search entries is left, which the cleanup below counts.
  EXPECT_EQ(member(call("DELETE", "/cache/search/5b9e2d7c0a4f1e86"), "remaining"), "1");
  EXPECT_EQ(call("DELETE", "/cache/search/5b9e2d7c0a4f1e86").status, 404);
  EXPECT_EQ(member(call("DELETE", "/cache/semantic"), "purged"), "3");
  // Purging an empty cache succeeds with a count of 0.
  EXPECT_EQ(member(call("DELETE", "/cache/semantic"), "purged"), "0");

  ApiResponse cleaned = call("POST", "/data/cleanup", "{}");
  ASSERT_EQ(cleaned.status, 200);
  EXPECT_EQ(member(cleaned, "sessions_removed"), "3");  // idle for more than a day
  // Only the remaining search entry, since the semantic cache was emptied above.
  EXPECT_EQ(member(cleaned, "cache_entries_removed"), "1");
  json::Document sessions = decoded(call("GET", "/sessions"));
  // The five sessions used within the last day are kept.
  EXPECT_EQ(sessions.root().find("total")->as_unsigned(), 5u);
  EXPECT_EQ(member(call("GET", "/audit-log?action=cleanup"), "total"), "1");
}

TEST_F(SandboxApi, EchoesOddIdentifiersSafely) {
  // Percent-decoded segments, invalid UTF-8 repaired, long texts cut, in a valid JSON answer.
  ApiResponse response = call("GET", "/sessions/%2F%3F%23%25%20%FF" + std::string(300, 'x'));
  EXPECT_EQ(response.status, 404);
  std::string message = error_message(response);
  // The three bytes are U+FFFD, the replacement character, in place of the invalid byte.
  EXPECT_NE(message.find("/?#% \xEF\xBF\xBD"), std::string::npos) << message;
  // The 300 letters must not come back in full: identifiers are cut before they are quoted.
  EXPECT_LT(message.size(), 200u);
}

TEST_F(SandboxApi, HostileRequestsGetAnErrorAnswer) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  // The target with a zero byte is built with its length, 16, because a plain literal would end at
  // that byte. Incomplete or wrong escapes are kept as text: "%zz" is just an unknown user, and a
  // limit of "%" is no number. In "?&&=&page" the empty pairs are skipped, and "page" is then
  // refused for its empty value.
  const Case cases[] = {
      {"POST", "/users", std::string(200, '[') + std::string(200, ']'), 400},  // too deep
      {"POST", "/users", "{\"name\":\"a\\u0000b\"}", 400},  // no control character in a name
      {"POST", "/users", "{\"name\":\"" + std::string(201, 'n') + "\"}", 400},
      {"GET", std::string("/users/a\0b/quota", 16), "", 404},
      {"GET", "/users/%", "", 405},
      {"GET", "/users/x%/quota", "", 404},
      {"GET", "/users/%zz/quota", "", 404},
      {"GET", "/users?page=%31&limit=%", "", 400},
      {"GET", "/users?&&=&page", "", 400},
      {"GET", "/audit-log?since=2025-01-31T08:00:00%2", "", 400},
      {"\xff\xfe", "/users", "", 405},
      {"POST", "/users", "{\"name\":\"x\",\"quota_tokens_daily\":99999999999999999999}", 400},
      {"POST", "/users", "{\"name\":\"x\",\"quota_tokens_daily\":-99999999999999999999}", 400},
  };
  for (const Case& c : cases) {
    // Only the beginning of the body is shown, since some of these are hundreds of characters
    // long.
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 40));
    ApiResponse response = call(c.method, c.target, c.body);
    EXPECT_EQ(response.status, c.status);
    if (c.status >= 400) {
      EXPECT_NE(error_message(response), "(no error.message)");
    }
  }
}

}  // namespace
}  // namespace tovra::sandbox
