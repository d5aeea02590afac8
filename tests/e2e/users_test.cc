// End-to-end cases of the `users` group: requests, bodies, key lines and the issuer check.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// The list is wrapped in an object, so the table has to be built from the `users` member; `total`
// shows up in JSON output only.
const std::string kListAnswer = R"({"total":1,"users":[{"id":"u1","name":"alice"}]})";
// A column is as wide as its widest cell, header included: `name` gets one trailing space to match
// the five letters of `alice`. The padding is part of the expected text, also at the end of a
// line.
const std::string kListTable =
    "id  │  name \n"
    "──────────────\n"
    "u1  │  alice\n";
// An answer without `api_key`, for commands that must print no key line.
const std::string kUser = R"({"id":"u1","name":"alice"})";
const std::string kUserJson = "{\n  \"id\": \"u1\",\n  \"name\": \"alice\"\n}\n";
// An answer with a text `api_key`, which makes `users create` print the key line beside the normal
// output.
const std::string kCreated = R"({"api_key":"tvk-123","id":"u1"})";
const std::string kCreatedJson = "{\n  \"api_key\": \"tvk-123\",\n  \"id\": \"u1\"\n}\n";

// Both query parameters are sent even when no option is given, as page=1 and limit=50, and in that
// order whatever the order of the options. Zero is passed on as it is, not replaced by the
// default.
TEST(Users, ListPagesThroughTheQuery) {
  // 4294967295 is 2^32 - 1, the largest value accepted; one more is a usage error in
  // UsageErrorsSendNothing. The plus sign of `+4294967295` is accepted but does not reach the
  // query, so the number is parsed and written anew, not copied.
  const Case cases[] = {
      {"defaults", json_reply(kListAnswer), {"users", "list"},
       "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1", std::nullopt, kListTable, "", 0},
      {"page zero and a limit", json_reply(kListAnswer), {"users", "list", "--page", "0", "--limit=7"},
       "GET /tovra/admin/users?page=0&limit=7 HTTP/1.1", std::nullopt, kListTable, "", 0},
      {"largest values, plus sign", json_reply(kListAnswer),
       {"users", "list", "--limit", "+4294967295", "--page=4294967295"},
       "GET /tovra/admin/users?page=4294967295&limit=4294967295 HTTP/1.1", std::nullopt, kListTable,
       "", 0},
      {"json output", json_reply(kListAnswer), {"--output", "json", "users", "list"},
       "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1", std::nullopt,
       "{\n  \"total\": 1,\n  \"users\": [\n    {\n      \"id\": \"u1\",\n      \"name\": \"alice\"\n"
       "    }\n  ]\n}\n",
       "", 0},
      {"empty list", json_reply(R"({"total":0,"users":[]})"), {"users", "list"},
       "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1", std::nullopt, "(vide)\n", "", 0},
  };
  run_cases(cases);
}

// Unlike an update, a creation sends all three members: a missing email becomes null and a missing
// quota -1, while an empty text stays an empty text. The new key is announced only after a
// successful answer that is an object with a text `api_key`; null, a number or an array around the
// object gives no key line.
TEST(Users, CreateWritesEveryMemberAndTheKeyLine) {
  // Expected where failing rows have their `Erreur` text, apart from the answer, so that the JSON
  // output can still be parsed. When the answer also holds a `users` list, the table leaves out
  // `api_key` and this line is the one place where the key appears.
  const std::string key_line = "Clé API (visible une seule fois) : tvk-123\n";
  const Case cases[] = {
      {"name alone: null email and quota -1", json_reply(kCreated), {"users", "create", "--name", "alice"},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":null,"name":"alice","quota_tokens_daily":-1})",
       kCreatedJson, key_line, 0},
      {"every option, json output", json_reply(kCreated),
       {"--output=json", "users", "create", "--quota=-5", "--email", "a@example.org", "--name=alice"},
       "POST /tovra/admin/users HTTP/1.1",
       R"({"email":"a@example.org","name":"alice","quota_tokens_daily":-5})", kCreatedJson, key_line, 0},
      {"empty texts are sent", json_reply(kCreated), {"users", "create", "--name=", "--email", ""},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":"","name":"","quota_tokens_daily":-1})",
       kCreatedJson, key_line, 0},
      {"texts are escaped, not altered", json_reply(kCreated),
       {"users", "create", "--name", "a\"b\\c\td\x01é/€", "--quota", "9223372036854775807"},
       "POST /tovra/admin/users HTTP/1.1",
       "{\"email\":null,\"name\":\"a\\\"b\\\\c\\td\\u0001é/€\",\"quota_tokens_daily\":9223372036854775807}",
       kCreatedJson, key_line, 0},
      {"key line also in table format, answer printed whole", json_reply(R"({"api_key":"k","users":[{"id":"u1"}]})"),
       {"users", "create", "--name", "x"}, "POST /tovra/admin/users HTTP/1.1",
       R"({"email":null,"name":"x","quota_tokens_daily":-1})", "id\n──\nu1\n",
       "Clé API (visible une seule fois) : k\n", 0},
      {"no api_key: no key line", json_reply(kUser), {"users", "create", "--name", "alice"},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":null,"name":"alice","quota_tokens_daily":-1})",
       kUserJson, "", 0},
      {"api_key null: no key line", json_reply(R"({"api_key":null})"), {"users", "create", "--name", "a"},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":null,"name":"a","quota_tokens_daily":-1})",
       "{\n  \"api_key\": null\n}\n", "", 0},
      {"api_key a number: no key line", json_reply(R"({"api_key":12})"), {"users", "create", "--name", "a"},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":null,"name":"a","quota_tokens_daily":-1})",
       "{\n  \"api_key\": 12\n}\n", "", 0},
      {"answer an array: no key line", json_reply(R"([{"api_key":"k"}])"),
       {"users", "create", "--name", "a"}, "POST /tovra/admin/users HTTP/1.1",
       R"({"email":null,"name":"a","quota_tokens_daily":-1})", "api_key\n───────\nk      \n", "", 0},
      {"error answer: no key line, no output", error_reply(409, "existe déjà"),
       {"users", "create", "--name", "alice"}, "POST /tovra/admin/users HTTP/1.1",
       R"({"email":null,"name":"alice","quota_tokens_daily":-1})", "", "Erreur : API 409 : existe déjà\n", 1},
      {"empty success: undecodable, no key line", no_content_reply(), {"users", "create", "--name", "a"},
       "POST /tovra/admin/users HTTP/1.1", R"({"email":null,"name":"a","quota_tokens_daily":-1})", "",
       "Erreur : échec de lecture de la réponse (HTTP 204)\n"
       "  causé par : EOF while parsing a value at line 1 column 0\n",
       1},
  };
  run_cases(cases);
}

// What counts is whether an option was given, not its value: false and -1 are sent, and an option
// left out has no member, so that the server is not told to change it. With no option at all the
// request still goes out, with `{}` as its body.
TEST(Users, UpdateSendsOnlyWhatWasGiven) {
  // In the long id the percent sign itself becomes %25, and é becomes its two UTF-8 bytes, %C3%A9.
  // Encoding cannot defuse `..`, since dots are ordinary characters of a path:
  // /tovra/admin/users/.. would resolve to /tovra/admin/. That id is therefore refused before a
  // request is made, with 0 in place of an HTTP status, while `...` has no such meaning and
  // passes.
  const Case cases[] = {
      {"nothing given: empty object", json_reply(kUser), {"users", "update", "u1"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", "{}", kUserJson, "", 0},
      {"quota", json_reply(kUser), {"users", "update", "u1", "--quota=-1"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"quota_tokens_daily":-1})", kUserJson, "", 0},
      {"active false is present", json_reply(kUser), {"users", "update", "--active", "false", "u1"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"is_active":false})", kUserJson, "", 0},
      {"both, in key order", json_reply(kUser), {"users", "update", "u1", "--active=true", "--quota", "10"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"is_active":true,"quota_tokens_daily":10})",
       kUserJson, "", 0},
      {"id stays one segment", json_reply(kUser), {"users", "update", "a/b?c#d%e f&g=h+é"},
       "PATCH /tovra/admin/users/a%2Fb%3Fc%23d%25e%20f%26g%3Dh%2B%C3%A9 HTTP/1.1", "{}", kUserJson, "", 0},
      {"dots in an id are no dot segment", json_reply(kUser), {"users", "update", "..."},
       "PATCH /tovra/admin/users/... HTTP/1.1", "{}", kUserJson, "", 0},
      {"an id .. would patch another resource: refused", json_reply(kUser), {"users", "update", ".."},
       "", std::nullopt, "", "Erreur : API 0 : " + kDotRefused + "\n", 1},
  };
  run_cases(cases);
}

// A POST with nothing to say carries `{}`, whereas GET and DELETE carry no body. An empty id keeps
// its slash, giving /tovra/admin/users/ and not the path of the collection.
TEST(Users, SingleUserRequests) {
  // Only the id is encoded, not the path around it: `u 1` gives u%201/rotate-key, with the last
  // slash intact. Rotation follows the same rule as creation, a key line only when the answer has
  // a key, under a text of its own and in both output formats. `help` is taken as an id here, and
  // `--` lets an id begin with a dash.
  const Case cases[] = {
      {"delete", json_reply(R"({"deleted":true})"), {"users", "delete", "u1"},
       "DELETE /tovra/admin/users/u1 HTTP/1.1", std::nullopt, "{\n  \"deleted\": true\n}\n", "", 0},
      {"delete an empty id", json_reply("{}"), {"users", "delete", ""},
       "DELETE /tovra/admin/users/ HTTP/1.1", std::nullopt, "{}\n", "", 0},
      {"delete an id . is refused, not sent to the collection", json_reply("{}"),
       {"users", "delete", "."}, "", std::nullopt, "", "Erreur : API 0 : " + kDotRefused + "\n", 1},
      {"delete the user named help", json_reply("{}"), {"users", "delete", "help"},
       "DELETE /tovra/admin/users/help HTTP/1.1", std::nullopt, "{}\n", "", 0},
      {"a dash-word after -- is an id", json_reply("{}"), {"users", "delete", "--", "-x"},
       "DELETE /tovra/admin/users/-x HTTP/1.1", std::nullopt, "{}\n", "", 0},
      {"rotate-key", json_reply(R"({"api_key":"tvk-new"})"), {"users", "rotate-key", "u1"},
       "POST /tovra/admin/users/u1/rotate-key HTTP/1.1", "{}", "{\n  \"api_key\": \"tvk-new\"\n}\n",
       "Nouvelle clé (visible une seule fois) : tvk-new\n", 0},
      {"rotate-key, json output", json_reply(R"({"api_key":"tvk-new"})"),
       {"--output", "json", "users", "rotate-key", "u 1"}, "POST /tovra/admin/users/u%201/rotate-key HTTP/1.1",
       "{}", "{\n  \"api_key\": \"tvk-new\"\n}\n", "Nouvelle clé (visible une seule fois) : tvk-new\n", 0},
      {"rotate-key without a key", json_reply(R"({"ok":true})"), {"users", "rotate-key", "u1"},
       "POST /tovra/admin/users/u1/rotate-key HTTP/1.1", "{}", "{\n  \"ok\": true\n}\n", "", 0},
      {"quota", json_reply(R"({"used":5})"), {"users", "quota", "u1"},
       "GET /tovra/admin/users/u1/quota HTTP/1.1", std::nullopt, "{\n  \"used\": 5\n}\n", "", 0},
      {"reset-quota", json_reply(R"({"used":0})"), {"users", "reset-quota", "u1"},
       "POST /tovra/admin/users/u1/quota/reset HTTP/1.1", "{}", "{\n  \"used\": 0\n}\n", "", 0},
  };
  run_cases(cases);
}

// Clearing has no request of its own: `--clear` and `--issuer=` both send an empty text. A missing
// member would not do, as in an update that means no change.
TEST(Users, SetOauth2Issuer) {
  // Giving neither option passes the parser and fails in the command, with exit code 1 and an
  // `Erreur` line; giving both is stopped by the parser, with 2. The issuer travels in the JSON
  // body, so its slashes and question mark stay as typed.
  const Case cases[] = {
      {"issuer", json_reply(kUser), {"users", "set-oauth2-issuer", "u1", "--issuer", "https://idp.example/r?x=1"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"oauth2_issuer":"https://idp.example/r?x=1"})",
       kUserJson, "", 0},
      {"clear sends the empty string", json_reply(kUser), {"users", "set-oauth2-issuer", "--clear", "u1"},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"oauth2_issuer":""})", kUserJson, "", 0},
      {"an empty issuer is an issuer", json_reply(kUser), {"users", "set-oauth2-issuer", "u1", "--issuer="},
       "PATCH /tovra/admin/users/u1 HTTP/1.1", R"({"oauth2_issuer":""})", kUserJson, "", 0},
      {"neither: the command's own check, no request", json_reply(kUser),
       {"users", "set-oauth2-issuer", "u1"}, "", std::nullopt, "",
       "Erreur : API 0 : --issuer ou --clear requis\n", 1},
      {"both: a usage error", json_reply(kUser),
       {"users", "set-oauth2-issuer", "u1", "--issuer", "x", "--clear"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
  };
  run_cases(cases);
}

// These command lines fail while being parsed, before a request could be built, hence exit code 2
// and an empty request line. Only the start of the message is compared, which leaves the parser's
// wording free to change.
TEST(Users, UsageErrorsSendNothing) {
  // A separate `-1` or `-5` is read as an option, not as a value, so a negative number needs the
  // joined form, as `--quota=-5` in the creation test. 4294967296 is 2^32, one past the largest
  // page. `--output` is global and has to stand before `users`.
  const Case cases[] = {
      {"global option after the subcommand", json_reply("{}"), {"users", "list", "--output", "json"}, "",
       std::nullopt, "", "error: ", 2, Match::Prefix},
      {"page out of range", json_reply("{}"), {"users", "list", "--page", "4294967296"}, "",
       std::nullopt, "", "error: ", 2, Match::Prefix},
      {"negative page as a separate word", json_reply("{}"), {"users", "list", "--page", "-1"}, "",
       std::nullopt, "", "error: ", 2, Match::Prefix},
      {"negative quota as a separate word", json_reply("{}"), {"users", "create", "--name", "a", "--quota", "-5"},
       "", std::nullopt, "", "error: ", 2, Match::Prefix},
      {"create without a name", json_reply("{}"), {"users", "create"}, "", std::nullopt, "", "error: ",
       2, Match::Prefix},
      {"active not a boolean", json_reply("{}"), {"users", "update", "u1", "--active", "yes"}, "",
       std::nullopt, "", "error: ", 2, Match::Prefix},
      {"delete without an id", json_reply("{}"), {"users", "delete"}, "", std::nullopt, "", "error: ",
       2, Match::Prefix},
      {"no subcommand shows the help", json_reply("{}"), {"users"}, "", std::nullopt, "", "", 2,
       Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
