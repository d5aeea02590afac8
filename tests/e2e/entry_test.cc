// End-to-end cases of the entry: global options and their variables, the token's safety, the
// streams and exit statuses.
#include <gtest/gtest.h>

#include "cases.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

// Runs the built binary and compares its streams, exit status and, where a server takes part, the
// request that arrives. Most tests fill a table of Case values and pass it to run_cases; list_case
// builds the ones around a users list, and tests then override single fields before the table
// copies them. Checks that fit no table, such as two streams merged into one or a search for the
// token in the output, call run directly with RunOptions. The constants give one answer as sent,
// as a table and as JSON, so they have to change together.
const std::string kListAnswer = R"({"total":1,"users":[{"id":"u1","name":"alice"}]})";
// The last column is padded to its widest cell: "name" takes the five columns of "alice", which is
// why the header ends in a blank.
const std::string kListTable =
    "id  │  name \n"
    "──────────────\n"
    "u1  │  alice\n";
const std::string kListJson =
    "{\n  \"total\": 1,\n  \"users\": [\n    {\n      \"id\": \"u1\",\n      \"name\": \"alice\"\n"
    "    }\n  ]\n}\n";
// kList gives no --page or --limit, so page=1 and limit=50 are the defaults that the program
// itself puts on the line.
const std::string kListRequest = "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1";
const std::vector<std::string> kList = {"users", "list"};

// Expects a successful run: one list request without a body, nothing on standard error, status 0.
// A caller whose run should fail, or should send another token or path, overrides that field
// afterwards.
Case list_case(std::string name, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env, std::string out) {
  Case c{std::move(name),
         json_reply(kListAnswer),
         std::move(args),
         kListRequest,
         std::nullopt,
         std::move(out),
         "",
         0};
  // Set by name because the match mode comes before env in the positional order; this way it keeps
  // its default.
  c.env = std::move(env);
  return c;
}

TEST(Entry, GlobalOptionsAndTheirVariables) {
  // "{unset}" removes the variable, so the option is the only possible source of the token.
  Case token_option = list_case("token as an option", {"--token", "t", "users", "list"},
                                {{"TOVRA_ADMIN_TOKEN", "{unset}"}}, kListTable);
  token_option.token = "t";
  Case option_wins = list_case("the option wins over the variable",
                               {"--token=opt", "users", "list"}, {}, kListTable);
  option_wins.token = "opt";
  Case utf8_token = list_case("a non-ASCII token goes out as its UTF-8 bytes", kList,
                              {{"TOVRA_ADMIN_TOKEN", "jéton-€"}}, kListTable);
  utf8_token.token = "jéton-€";
  // A tab is the one control character accepted here; line feed, carriage return and DEL are
  // refused in the next test.
  Case tab_token = list_case("a tab is allowed inside a token", kList,
                             {{"TOVRA_ADMIN_TOKEN", "a\tb"}}, kListTable);
  tab_token.token = "a\tb";
  // "{url}" becomes the server's address. The request path is appended as it is, so a base ending
  // in "/" followed by "/tovra/..." goes out as "//tovra/...".
  Case trailing_slash = list_case("a trailing slash in the base URL is kept",
                                  {"--url", "{url}/", "users", "list"}, {}, kListTable);
  trailing_slash.request = "GET //tovra/admin/users?page=1&limit=50 HTTP/1.1";
  Case env_trailing_slash = list_case("a trailing slash in TOVRA_URL is kept", kList,
                                      {{"TOVRA_URL", "{url}/"}}, kListTable);
  env_trailing_slash.request = "GET //tovra/admin/users?page=1&limit=50 HTTP/1.1";
  // In the table, an ftp address in TOVRA_URL could not be fetched, so success there proves that
  // --url won. An empty request stands for none expected, and usage errors end with status 2.
  // Match::Prefix compares only the start of standard error; with the empty text of the help case
  // it accepts any message, leaving the status and the empty standard output as the real checks.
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
      {"TOVRA_OUTPUT is case-sensitive",
       json_reply(kListAnswer),
       kList,
       "",
       std::nullopt,
       "",
       "error: invalid value 'JSON' for '--output <OUTPUT>'",
       2,
       Match::Prefix,
       {{"TOVRA_OUTPUT", "JSON"}}},
      {"no token at all",
       json_reply(kListAnswer),
       kList,
       "",
       std::nullopt,
       "",
       "error: the following required arguments were not provided:",
       2,
       Match::Prefix,
       {{"TOVRA_ADMIN_TOKEN", "{unset}"}}},
      {"nothing at all shows the help, status 2",
       json_reply(kListAnswer),
       {},
       "",
       std::nullopt,
       "",
       "",
       2,
       Match::Prefix,
       {{"TOVRA_ADMIN_TOKEN", "{unset}"}, {"TOVRA_URL", "{unset}"}}},
      {"a global option after the subcommand",
       json_reply(kListAnswer),
       {"users", "list", "--token", "x"},
       "",
       std::nullopt,
       "",
       "error: unexpected argument '--token' found",
       2,
       Match::Prefix},
  };
  run_cases(cases);
}

TEST(Entry, TokenAndUrlFailuresSendNothingAndNeverShowTheToken) {
  // Used as a prefix, so whatever causes follow "builder error" are left open.
  const std::string network = "Erreur : erreur réseau\n  causé par : builder error";
  // These values pass argument parsing and fail when the request is built, hence status 1 and not
  // 2. The line feed case carries a whole extra header line that would reach the server if the
  // token were copied unchecked. The last case is the contrast: the request does go out, and its
  // complete message has no "causé par" line.
  const Case cases[] = {
      {"a line feed in the token",
       json_reply(kListAnswer),
       kList,
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix,
       {{"TOVRA_ADMIN_TOKEN", std::string(kToken) + "\nX-Injected: 1"}}},
      {"a carriage return in the token, given as an option",
       json_reply(kListAnswer),
       {"--token", std::string(kToken) + "\r", "users", "list"},
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix},
      {"DEL in the token",
       json_reply(kListAnswer),
       kList,
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix,
       {{"TOVRA_ADMIN_TOKEN", std::string(kToken) + "\x7f"}}},
      {"an ftp base URL",
       json_reply(kListAnswer),
       {"--url", "ftp://127.0.0.1/", "users", "list"},
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix},
      {"a base URL without a scheme",
       json_reply(kListAnswer),
       {"--url", "127.0.0.1:9", "users", "list"},
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix},
      {"an empty base URL",
       json_reply(kListAnswer),
       {"--url=", "users", "list"},
       "",
       std::nullopt,
       "",
       network,
       1,
       Match::Prefix},
      {"an error answer shows no cause line", error_reply(401, "jeton refusé"), kList, kListRequest,
       std::nullopt, "", "Erreur : API 401 : jeton refusé\n", 1},
  };
  run_cases(cases);
}

TEST(Entry, StandardOutputFailures) {
  // The expected output is empty because nobody reads it; the empty standard error and status 0
  // from list_case are what is tested.
  Case broken_pipe = list_case("a reader gone away ends quietly", kList, {}, "");
  broken_pipe.stdout_mode = Stdout::BrokenPipe;
  // The 404 decides the status: a broken pipe, harmless by itself, must not turn the 1 into 0.
  Case broken_pipe_failure{"a failed command keeps its status",
                           error_reply(404, "introuvable"),
                           kList,
                           kListRequest,
                           std::nullopt,
                           "",
                           "Erreur : API 404 : introuvable\n",
                           1};
  broken_pipe_failure.stdout_mode = Stdout::BrokenPipe;
  // The key is shown only once, so it must survive the loss of standard output. The body also
  // fixes what is sent for options not given: a null email and a daily quota of -1.
  Case key_line{"the key line still reaches standard error",
                json_reply(R"({"api_key":"k1"})"),
                {"users", "create", "--name", "a"},
                "POST /tovra/admin/users HTTP/1.1",
                R"({"email":null,"name":"a","quota_tokens_daily":-1})",
                "",
                "Clé API (visible une seule fois) : k1\n",
                0};
  key_line.stdout_mode = Stdout::BrokenPipe;
  // Unlike a reader that has gone away, a write error such as ENOSPC (28) here or EBADF (9) below
  // means lost output, so it is reported with status 1.
  Case full = list_case("a full disk fails the run", kList, {}, "");
  full.stdout_mode = Stdout::Full;
  full.err =
      "Erreur : écriture sur la sortie standard impossible : No space left on device (os error "
      "28)\n";
  full.status = 1;
  Case closed = list_case("a closed standard output fails the run", kList, {}, "");
  closed.stdout_mode = Stdout::Closed;
  closed.err =
      "Erreur : écriture sur la sortie standard impossible : Bad file descriptor (os error 9)\n";
  closed.status = 1;
  // Builds a bare array of about 349 kB, with ids row0 to row19999, so that the failure is also
  // tested with output far larger than the short table's. The comma goes before each element
  // except the first.
  std::string many_rows = "[";
  for (int i = 0; i < 20000; ++i)
    many_rows += std::string(i ? "," : "") + R"({"id":"row)" + std::to_string(i) + "\"}";
  many_rows += "]";
  Case big_broken = list_case("a long table into a gone reader", kList, {}, "");
  big_broken.reply = json_reply(many_rows);
  big_broken.stdout_mode = Stdout::BrokenPipe;
  // Copied after the long reply is set, so it keeps that reply; the message is taken from the
  // short full-disk case, since the length must not change it.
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
  // The word after the script becomes $0, so the shell runs tovra-ctl with the remaining words as
  // "$@". Both streams share one descriptor, which makes their order visible, and exec makes the
  // status that of tovra-ctl.
  options.args = {"-c", "exec \"$0\" \"$@\" 2>&1", tovra_ctl_path(), "users", "create", "--name",
                  "a"};
  options.env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", "t"}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  // The answer is printed as JSON although no --output is given.
  EXPECT_EQ(
      result.out,
      "Clé API (visible une seule fois) : k1\n{\n  \"api_key\": \"k1\",\n  \"id\": \"u1\"\n}\n");
}

TEST(Entry, AClientThatCannotBeBuiltIsReportedAsANetworkError) {
  TempDir directory;
  ASSERT_FALSE(directory.path().empty());
  // The PEM frame is well formed but its content is no certificate, so reading the bundle yields
  // none that can be used.
  const std::string bundle = directory.write(
      "bogus.pem",
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  Case c{
      "only an unusable certificate",
      json_reply("{}"),
      kList,
      "",
      std::nullopt,
      "",
      "Erreur : erreur réseau\n  causé par : zero valid certificates found in native root store\n",
      1};
  // Puts the bundle in place of the system's root certificates; the client then fails while being
  // built, before a request can be sent.
  c.env = {{"SSL_CERT_FILE", bundle}};
  run_case(c);
}

TEST(Entry, HelpAndUsageErrorsNeverShowTheToken) {
  const std::string token(kToken);
  struct Line {
    std::vector<std::string> args;
    int status;
  };
  // Each usage error places the token where a message might quote it: beside a misspelt group or
  // option, repeated, next to a bad value, without a subcommand, or after the subcommand.
  const Line lines[] = {
      {{"--help"}, 0},
      {{"--token", token, "--help"}, 0},
      {{"--token=" + token, "users", "--help"}, 0},
      {{"--token", token, "user", "list"}, 2},
      {{"--token", token, "--token", token, "users", "list"}, 2},
      {{"--token", token, "--output", "xml", "users", "list"}, 2},
      {{"--token", token}, 2},
      {{"--tokn", token, "users", "list"}, 2},
      {{"--token", token, "users", "list", "--token", token}, 2},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line.args));
    RunOptions options;
    options.args = line.args;
    // The variable holds the token too, so a help text that printed the current values of
    // variables would be caught even for the plain --help line.
    options.env = {{"TOVRA_ADMIN_TOKEN", token}};
    RunResult result = run(options);
    EXPECT_EQ(result.status, line.status);
    EXPECT_EQ(result.out.find(token), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(token), std::string::npos) << result.err;
  }
}

TEST(Entry, HelpAndVersionIgnoreAFailingOutput) {
  // A list into a full disk ends with status 1 and a message; help and version must end with 0 and
  // stay silent.
  for (Stdout mode : {Stdout::Full, Stdout::BrokenPipe}) {
    for (const char* flag : {"--help", "--version"}) {
      SCOPED_TRACE(flag);
      RunOptions options;
      options.args = {flag};
      options.stdout_mode = mode;
      RunResult result = run(options);
      EXPECT_EQ(result.status, 0);
      // Rules out an end by SIGPIPE when the reader is gone.
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(Entry, HelpGoesToStandardOutputWithoutARequest) {
  ScriptedServer server(json_reply("{}"));
  RunOptions options;
  // The URL and token are usable, so an empty list of received requests shows that help itself
  // stopped the run, not a missing setting.
  options.args = {"--url", server.url(), "--token", "t", "users", "--help"};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace tovra::testing
