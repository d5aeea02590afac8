// End-to-end cases of the entry: global options and their variables, the token's safety, the
// streams and exit statuses.
#include <gtest/gtest.h>

#include "cases.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

// Runs the command-line program as a child process against a local scripted server and compares
// its request, standard output, standard error and exit status with literal expectations. Some
// tests describe their runs as Case values for run_cases or run_case; the others, which need a
// shell, a bare help call or a search through the output, call run themselves. The constants down
// to kList describe one successful listing, which list_case turns into a Case whose fields the
// tests then override. An empty request goes with a run that ends before anything is sent. Status
// 2 marks a usage error, status 1 a command that failed.
const std::string kListAnswer = R"({"total":1,"users":[{"id":"u1","name":"alice"}]})";
// Columns are padded to their widest cell, so "name" gets one space to match "alice". The rule is
// as long as the header counted in bytes, not characters: 2 + 2 + 3 + 2 + 5 = 14, because the
// separator takes three bytes in UTF-8.
const std::string kListTable =
    "id  │  name \n"
    "──────────────\n"
    "u1  │  alice\n";
const std::string kListJson =
    "{\n  \"total\": 1,\n  \"users\": [\n    {\n      \"id\": \"u1\",\n      \"name\": \"alice\"\n"
    "    }\n  ]\n}\n";
// The arguments in kList name neither a page nor a limit: page=1 and limit=50 are the program's
// defaults, and changing them changes this line.
const std::string kListRequest = "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1";
const std::vector<std::string> kList = {"users", "list"};

// Builds a run that lists users successfully: one request, nothing on standard error, status 0.
// Tests that expect another token, request path or failure change those fields on the returned
// value, so a new default here reaches all of them.
Case list_case(std::string name, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env, std::string out) {
  Case c{.name = std::move(name),
         .reply = json_reply(kListAnswer),
         .args = std::move(args),
         .request = kListRequest,
         .body = std::nullopt,
         .out = std::move(out),
         .err = "",
         .status = 0};
  c.env = std::move(env);
  return c;
}

TEST(Entry, GlobalOptionsAndTheirVariables) {
  // The variable is removed, so the token can come from nowhere but the option; the token field
  // holds what the request is expected to carry.
  Case token_option = list_case("token as an option", {"--token", "t", "users", "list"},
                                {{"TOVRA_ADMIN_TOKEN", "{unset}"}}, kListTable);
  token_option.token = "t";
  Case option_wins = list_case("the option wins over the variable",
                               {"--token=opt", "users", "list"}, {}, kListTable);
  option_wins.token = "opt";
  // The seven characters make ten bytes, two for é and three for €, and they go into the header
  // unescaped.
  Case utf8_token = list_case("a non-ASCII token goes out as its UTF-8 bytes", kList,
                              {{"TOVRA_ADMIN_TOKEN", "jéton-€"}}, kListTable);
  utf8_token.token = "jéton-€";
  // The tab is the one control character accepted here; a line feed, a carriage return and DEL
  // make the next test's runs fail.
  Case tab_token = list_case("a tab is allowed inside a token", kList,
                             {{"TOVRA_ADMIN_TOKEN", "a\tb"}}, kListTable);
  tab_token.token = "a\tb";
  // The request path starts with its own slash and is appended to the base URL as it stands, so
  // "{url}/" followed by "/tovra/admin/users" yields a path that begins with two slashes.
  Case trailing_slash = list_case("a trailing slash in the base URL is kept",
                                  {"--url", "{url}/", "users", "list"}, {}, kListTable);
  trailing_slash.request = "GET //tovra/admin/users?page=1&limit=50 HTTP/1.1";
  Case env_trailing_slash = list_case("a trailing slash in TOVRA_URL is kept", kList,
                                      {{"TOVRA_URL", "{url}/"}}, kListTable);
  env_trailing_slash.request = "GET //tovra/admin/users?page=1&limit=50 HTTP/1.1";
  // Where an option competes with a variable, the losing value would give a visibly different
  // result: the ftp URL in TOVRA_URL would fail the run, and json in TOVRA_OUTPUT would change the
  // format. Usage errors are matched by prefix, which leaves the usage text after the first line
  // free to change. The case without arguments has an empty prefix, which any text satisfies, so
  // it pins the status and the empty standard output.
  const Case cases[] = {
      token_option,
      option_wins,
      utf8_token,
      tab_token,
      trailing_slash,
      env_trailing_slash,
      list_case("TOVRA_OUTPUT=json prints JSON", kList, {{"TOVRA_OUTPUT", "json"}}, kListJson),
      list_case("--output table wins over TOVRA_OUTPUT", {"--output", "table", "users", "list"},
                {{"TOVRA_OUTPUT", "json"}}, kListTable),
      list_case("--url wins over TOVRA_URL", {"--url", "{url}", "users", "list"},
                {{"TOVRA_URL", "ftp://nowhere.invalid"}}, kListTable),
      {.name = "TOVRA_OUTPUT is case-sensitive",
       .reply = json_reply(kListAnswer),
       .args = kList,
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: invalid value 'JSON' for '--output <OUTPUT>'",
       .status = 2,
       .err_match = Match::Prefix,
       .env = {{"TOVRA_OUTPUT", "JSON"}}},
      {.name = "no token at all",
       .reply = json_reply(kListAnswer),
       .args = kList,
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: the following required arguments were not provided:",
       .status = 2,
       .err_match = Match::Prefix,
       .env = {{"TOVRA_ADMIN_TOKEN", "{unset}"}}},
      {.name = "nothing at all shows the help, status 2",
       .reply = json_reply(kListAnswer),
       .args = {},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "",
       .status = 2,
       .err_match = Match::Prefix,
       .env = {{"TOVRA_ADMIN_TOKEN", "{unset}"}, {"TOVRA_URL", "{unset}"}}},
      {.name = "a global option after the subcommand",
       .reply = json_reply(kListAnswer),
       .args = {"users", "list", "--token", "x"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: unexpected argument '--token' found",
       .status = 2,
       .err_match = Match::Prefix},
  };
  run_cases(cases);
}

// A line feed copied into the header would end it and turn "X-Injected: 1" into a header of its
// own, so such a token has to stop the run before a request exists. The last case is the
// counterpart: its request does go out, and its whole error text is compared, so an added cause
// line would fail it.
TEST(Entry, TokenAndUrlFailuresSendNothingAndNeverShowTheToken) {
  // Bad tokens and bad base URLs share this beginning; the text after "builder error" is not
  // compared. An empty --url= belongs here too: it counts as a given value that cannot be used,
  // not as a missing option, hence status 1 and not 2.
  const std::string network = "Erreur : erreur réseau\n  causé par : builder error";
  const Case cases[] = {
      {.name = "a line feed in the token",
       .reply = json_reply(kListAnswer),
       .args = kList,
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix,
       .env = {{"TOVRA_ADMIN_TOKEN", std::string(kToken) + "\nX-Injected: 1"}}},
      {.name = "a carriage return in the token, given as an option",
       .reply = json_reply(kListAnswer),
       .args = {"--token", std::string(kToken) + "\r", "users", "list"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix},
      {.name = "DEL in the token",
       .reply = json_reply(kListAnswer),
       .args = kList,
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix,
       .env = {{"TOVRA_ADMIN_TOKEN", std::string(kToken) + "\x7f"}}},
      {.name = "an ftp base URL",
       .reply = json_reply(kListAnswer),
       .args = {"--url", "ftp://127.0.0.1/", "users", "list"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix},
      {.name = "a base URL without a scheme",
       .reply = json_reply(kListAnswer),
       .args = {"--url", "127.0.0.1:9", "users", "list"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix},
      {.name = "an empty base URL",
       .reply = json_reply(kListAnswer),
       .args = {"--url=", "users", "list"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = network,
       .status = 1,
       .err_match = Match::Prefix},
      {.name = "an error answer shows no cause line",
       .reply = error_reply(401, "jeton refusé"),
       .args = kList,
       .request = kListRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : API 401 : jeton refusé\n",
       .status = 1},
  };
  run_cases(cases);
}

TEST(Entry, StandardOutputFailures) {
  // A reader that stops early, as in a pipe to head, is no error: status 0 and no message, unlike
  // the full and closed outputs below.
  Case broken_pipe = list_case("a reader gone away ends quietly", kList, {}, "");
  broken_pipe.stdout_mode = Stdout::BrokenPipe;
  // The quiet ending must not hide a real failure: the 404 still gives its message and status 1
  // although standard output is broken.
  Case broken_pipe_failure{.name = "a failed command keeps its status",
                           .reply = error_reply(404, "introuvable"),
                           .args = kList,
                           .request = kListRequest,
                           .body = std::nullopt,
                           .out = "",
                           .err = "Erreur : API 404 : introuvable\n",
                           .status = 1};
  broken_pipe_failure.stdout_mode = Stdout::BrokenPipe;
  // The key is shown only once, so it goes to standard error, where a broken standard output
  // cannot lose it. The expected body also fixes what is sent for options left out: a null email
  // and a quota of -1.
  Case key_line{.name = "the key line still reaches standard error",
                .reply = json_reply(R"({"api_key":"k1"})"),
                .args = {"users", "create", "--name", "a"},
                .request = "POST /tovra/admin/users HTTP/1.1",
                .body = R"({"email":null,"name":"a","quota_tokens_daily":-1})",
                .out = "",
                .err = "Clé API (visible une seule fois) : k1\n",
                .status = 0};
  key_line.stdout_mode = Stdout::BrokenPipe;
  Case full = list_case("a full disk fails the run", kList, {}, "");
  full.stdout_mode = Stdout::Full;
  full.err =
      "Erreur : écriture sur la sortie standard impossible : No space left on device (os error "
      "28)\n";
  full.status = 1;
  // The descriptor itself is missing here, so the write fails with error 9 instead of the full
  // device's 28; both are reported and give status 1.
  Case closed = list_case("a closed standard output fails the run", kList, {}, "");
  closed.stdout_mode = Stdout::Closed;
  closed.err =
      "Erreur : écriture sur la sortie standard impossible : Bad file descriptor (os error 9)\n";
  closed.status = 1;
  // The rows row0 to row19999 print as more than 150,000 bytes, so the failure can arise while
  // rows are still being written and not only when a short output is flushed at the end.
  std::string many_rows = "[";
  for (int i = 0; i < 20000; ++i)
    many_rows += std::string(i ? "," : "") + R"({"id":"row)" + std::to_string(i) + "\"}";
  many_rows += "]";
  Case big_broken = list_case("a long table into a gone reader", kList, {}, "");
  big_broken.reply = json_reply(many_rows);
  big_broken.stdout_mode = Stdout::BrokenPipe;
  // Copied after big_broken has its long reply, so both cases print the same rows; only the output
  // mode and the expected ending differ.
  Case big_full = big_broken;
  big_full.name = "a long table into a full disk";
  big_full.stdout_mode = Stdout::Full;
  big_full.err = full.err;
  big_full.status = 1;
  const Case cases[] = {broken_pipe, broken_pipe_failure, key_line, full,
                        closed,      big_broken,          big_full};
  run_cases(cases);
}

TEST(Entry, TheKeyLineComesBeforeTheAnswerInOneStream) {
  ScriptedServer server(json_reply(R"({"api_key":"k1","id":"u1"})"));
  RunOptions options;
  options.program = "/bin/sh";
  // With sh -c, the first argument after the script becomes $0 and the rest become "$@", so the
  // shell runs the program with its arguments intact. The redirection sends both streams into one,
  // which makes their relative order visible in result.out, and exec replaces the shell, so the
  // status is the program's own.
  options.args = {"-c", "exec \"$0\" \"$@\" 2>&1", tovra_ctl_path(), "users", "create", "--name",
                  "a"};
  options.env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", "t"}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      "Clé API (visible une seule fois) : k1\n{\n  \"api_key\": \"k1\",\n  \"id\": \"u1\"\n}\n");
}

TEST(Entry, AClientThatCannotBeBuiltIsReportedAsANetworkError) {
  // Stays in scope until the end of the test, because the child reads the bundle from it while
  // run_case is running.
  TempDir directory;
  ASSERT_FALSE(directory.path().empty());
  const std::string bundle = directory.write(
      "bogus.pem",
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  // The bundle has proper PEM markers around content that is no certificate, which leaves no
  // usable root. The trust store is loaded while the client is being built, so the run fails
  // before a request is sent.
  Case c{.name = "only an unusable certificate",
         .reply = json_reply("{}"),
         .args = kList,
         .request = "",
         .body = std::nullopt,
         .out = "",
         .err =
             "Erreur : erreur réseau\n  causé par : zero valid certificates found in native root "
             "store\n",
         .status = 1};
  c.env = {{"SSL_CERT_FILE", bundle}};
  run_case(c);
}

TEST(Entry, HelpAndUsageErrorsNeverShowTheToken) {
  const std::string token(kToken);
  struct Line {
    std::vector<std::string> args;
    int status;
  };
  // The token appears where a message might quote it: as a valid value, as a repeated option,
  // after a misspelt option and behind the subcommand.
  const Line lines[] = {
      {.args = {"--help"}, .status = 0},
      {.args = {"--token", token, "--help"}, .status = 0},
      {.args = {"--token=" + token, "users", "--help"}, .status = 0},
      {.args = {"--token", token, "user", "list"}, .status = 2},
      {.args = {"--token", token, "--token", token, "users", "list"}, .status = 2},
      {.args = {"--token", token, "--output", "xml", "users", "list"}, .status = 2},
      {.args = {"--token", token}, .status = 2},
      {.args = {"--tokn", token, "users", "list"}, .status = 2},
      {.args = {"--token", token, "users", "list", "--token", token}, .status = 2},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line.args));
    RunOptions options;
    options.args = line.args;
    // Set even where the arguments hold no token, so that a help text quoting the current value of
    // the variable would be caught.
    options.env = {{"TOVRA_ADMIN_TOKEN", token}};
    RunResult result = run(options);
    EXPECT_EQ(result.status, line.status);
    EXPECT_EQ(result.out.find(token), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(token), std::string::npos) << result.err;
  }
}

// Unlike a listing, which fails on a full device, help and version end with status 0 and no
// message in both modes.
TEST(Entry, HelpAndVersionIgnoreAFailingOutput) {
  for (Stdout mode : {Stdout::Full, Stdout::BrokenPipe}) {
    for (const char* flag : {"--help", "--version"}) {
      SCOPED_TRACE(flag);
      RunOptions options;
      options.args = {flag};
      options.stdout_mode = mode;
      RunResult result = run(options);
      EXPECT_EQ(result.status, 0);
      // A process killed by SIGPIPE would show its signal here.
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(Entry, HelpGoesToStandardOutputWithoutARequest) {
  ScriptedServer server(json_reply("{}"));
  RunOptions options;
  // The URL and token are complete, so only --help keeps the command from running; the server is
  // there to record a request if one were made.
  options.args = {"--url", server.url(), "--token", "t", "users", "--help"};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace tovra::testing
