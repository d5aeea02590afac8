// Every command group of the real tovra-ctl against a real tovra-sandbox: each change is checked
// through a following read, as a user trying the program would see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"
#include "json/write.h"
#include "sandbox_server.h"
#include "support/process.h"

namespace tovra::testing {
namespace {

// Runs the command-line program against a live sandbox server and checks each change through later
// reads. GoogleTest builds a new fixture for each test, and with it a new SandboxServer, so no
// test may count on what another one changed. This token is given both to the server and, by
// default, to the client, so a test gets an authentication error only by passing another one. Most
// checks go through JSON output, decoded and then compared as text; tables and error lines are
// compared directly.
constexpr const char* kToken = "e2e-sandbox-token";

// Holds the server and the helpers that run the client against it. The helpers read server_.url()
// at each call, so they are of use only once SetUp has found the server started.
class SandboxCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no command runs against a
  // server that is not there.
  void SetUp() override { ASSERT_TRUE(server_.started()) << "tovra-sandbox did not start"; }

  // The exit status is left unchecked, because many callers expect a failure. The URL and the
  // token reach the program through its environment, never through its arguments.
  RunResult ctl(std::vector<std::string> args, std::string token = kToken) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TOVRA_URL", server_.url()}, {"TOVRA_ADMIN_TOKEN", token}};
    return run(options);
  }

  // For commands that ask a question: the input is written to a pipe that is then closed, so a
  // program reading further meets the end of its input instead of waiting.
  RunResult ctl_with_stdin(std::vector<std::string> args, std::string input) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TOVRA_URL", server_.url()}, {"TOVRA_ADMIN_TOKEN", kToken}};
    // The default mode is /dev/null, where the program would find no answer to its prompt.
    options.stdin_mode = Stdin::Data;
    options.stdin_data = std::move(input);
    return run(options);
  }

  // Runs with --output json, expects success and returns the decoded answer.
  json::Document json(std::vector<std::string> args) {
    // The option goes before the command group: {"users", "list"} runs as "--output json users
    // list".
    args.insert(args.begin(), {"--output", "json"});
    RunResult result = ctl(args);
    // EXPECT and not ASSERT, since the fatal macros return without a value and cannot be used in a
    // function that returns a document.
    EXPECT_EQ(result.status, 0) << result.err;
    auto document = json::decode(std::string_view(result.out));
    EXPECT_TRUE(document.has_value()) << result.out;
    // After a failed decoding the caller gets a default document; the failure is already recorded.
    return document ? std::move(document.value()) : json::Document();
  }

  // The element of the array `list` (or of the root array) whose member `key` equals `value`.
  static std::optional<json::Value> find_row(json::Value list, std::string_view key,
                                             std::string_view value) {
    // An answer such as {"users": [...]} is no array itself: the caller passes its "users" member,
    // or gets nothing back.
    if (!list.is_array()) return std::nullopt;
    for (json::Value row : list.as_array()) {
      // A row without the key, or with a value that is not a string, is passed over: a numeric id
      // 7 does not match "7". The first match wins.
      const json::Value* found = row.find(key);
      if (found != nullptr && found->is_string() && found->as_string() == value) return row;
    }
    return std::nullopt;
  }

  // Strings come back without quotes and other values as compact JSON, so -1 gives "-1" and null
  // gives "null". The number 4 and the string "4" therefore look the same to a caller. A missing
  // member gives "(absent)", which keeps it apart from null.
  static std::string text_of(json::Value row, std::string_view key) {
    const json::Value* value = row.find(key);
    if (value == nullptr) return "(absent)";
    return value->is_string() ? std::string(value->as_string()) : json::compact(*value);
  }

  // Without the same token on both sides, each command would be refused.
  SandboxServer server_{{.env = {{"TOVRA_ADMIN_TOKEN", kToken}}}};
};

// One user is followed through the id and key taken from the creation's answer; the steps build on
// each other, so their order matters.
TEST_F(SandboxCommands, UsersLifecycleFromCreationToDeletion) {
  RunResult created = ctl({"--output", "json", "users", "create", "--name", "carol", "--email",
                           "carol@example.org", "--quota", "1000"});
  ASSERT_EQ(created.status, 0) << created.err;
  auto answer = json::decode(std::string_view(created.out));
  ASSERT_TRUE(answer.has_value()) << created.out;
  std::string id = text_of(answer->root(), "id");
  std::string key = text_of(answer->root(), "api_key");
  // The notice about the key goes to standard error even with JSON output, which leaves standard
  // output decodable.
  EXPECT_EQ(created.err, "Clé API (visible une seule fois) : " + key + "\n");

  // A table lists the new user; the key is not part of any listing.
  RunResult table = ctl({"users", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("carol@example.org"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("│"), std::string::npos);
  EXPECT_EQ(table.out.find(key), std::string::npos);

  // No email is given this time, so the repeated name alone is what gets refused.
  EXPECT_EQ(ctl({"users", "create", "--name", "carol"}).status, 1);  // the name is taken

  // The value is joined with "=", so that "-1" does not stand as a word of its own on the command
  // line.
  ASSERT_EQ(ctl({"users", "update", id, "--quota=-1", "--active", "false"}).status, 0);
  json::Document listed = json(std::vector<std::string>{"users", "list", "--limit", "10"});
  auto row = find_row(*listed.root().find("users"), "id", id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(text_of(*row, "quota_tokens_daily"), "-1");
  EXPECT_EQ(text_of(*row, "is_active"), "false");

  RunResult rotated = ctl({"users", "rotate-key", id});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  const std::string prefix = "Nouvelle clé (visible une seule fois) : ";
  // rfind from position 0 can match only at the start, so this tests for a prefix. It must hold
  // before the key is cut out below.
  ASSERT_EQ(rotated.err.rfind(prefix, 0), 0u) << rotated.err;
  // The last 1 leaves out the newline: with a 20-byte key, 21 bytes follow the prefix and 20 are
  // taken. Sizes are in bytes, so the accented letter in the prefix does no harm.
  std::string new_key = rotated.err.substr(prefix.size(), rotated.err.size() - prefix.size() - 1);
  EXPECT_NE(new_key, key);
  EXPECT_EQ(new_key.size(), key.size());

  ASSERT_EQ(ctl({"users", "set-oauth2-issuer", id, "--issuer", "https://idp.example.org"}).status,
            0);
  // back() relies on the new user being listed last. The temporary document lives until the end of
  // the full expression, and text_of returns a copy.
  EXPECT_EQ(
      text_of(json({"users", "list"}).root().find("users")->as_array().back(), "oauth2_issuer"),
      "https://idp.example.org");
  ASSERT_EQ(ctl({"users", "set-oauth2-issuer", id, "--clear"}).status, 0);
  // Clearing leaves the member in place with a null value; a dropped member would read "(absent)".
  EXPECT_EQ(
      text_of(json({"users", "list"}).root().find("users")->as_array().back(), "oauth2_issuer"),
      "null");

  // The quota set by the update has outlasted the key rotation and both issuer changes.
  EXPECT_EQ(text_of(json({"users", "quota", id}).root(), "quota_tokens_daily"), "-1");
  EXPECT_EQ(text_of(json({"users", "reset-quota", id}).root(), "tokens_used_today"), "0");

  ASSERT_EQ(ctl({"users", "delete", id}).status, 0);
  // Only has_value() is asked, within the same expression, so the row is not used after its
  // document is gone.
  EXPECT_FALSE(find_row(*json({"users", "list"}).root().find("users"), "id", id).has_value());
  RunResult gone = ctl({"users", "delete", id});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Erreur : API 404 : utilisateur introuvable : « " + id + " »\n");
}

TEST_F(SandboxCommands, UsersListHonoursPagination) {
  json::Document page = json({"users", "list", "--page", "2", "--limit", "2"});
  // With two users a page, page 2 holds only the third.
  EXPECT_EQ(page.root().find("users")->as_array().size(), 1u);  // three seeded users
  // The total counts all users, not those on the page.
  EXPECT_EQ(text_of(page.root(), "total"), "3");
  // A page past the end is an empty listing, not an error.
  EXPECT_EQ(ctl({"users", "list", "--page", "9"}).out, "(vide)\n");
}

TEST_F(SandboxCommands, BackendsAnswerAndRefreshesAreAudited) {
  json::Document backends = json({"backends", "list"});
  ASSERT_TRUE(find_row(backends.root(), "id", "ollama-local").has_value());
  EXPECT_EQ(text_of(json({"backends", "health", "ollama-local"}).root(), "healthy"), "true");
  // This answer is an array at its root, unlike the users listing, which wraps its rows in an
  // object.
  EXPECT_EQ(json({"backends", "pods", "vllm-gpu"}).root().as_array().size(), 2u);
  EXPECT_EQ(text_of(json({"backends", "refresh", "ollama-local"}).root(), "result"), "ok");
  EXPECT_EQ(text_of(json({"backends", "warmup", "ollama-local"}).root(), "result"), "ok");
  // Entries come newest first, so a limit of 2 gives the warmup and then the refresh that preceded
  // it.
  json::Document log = json({"audit-log", "--resource-type", "backend", "--limit", "2"});
  auto entries = log.root().find("entries")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(text_of(entries[0], "action"), "warmup");
  EXPECT_EQ(text_of(entries[1], "action"), "refresh");
  EXPECT_EQ(ctl({"backends", "health", "nope"}).status, 1);
}

TEST_F(SandboxCommands, SmartModelsTakeTheServerDefaultAndUpdates) {
  // No --max-parallel is given: the 4 read back below is the server's choice.
  json::Document created = json({"smart-models", "create", "--name", "essai:v1", "--system-prompt",
                                 "Réponds en une phrase.", "--model-name", "qwen3.5:4b"});
  std::string id = text_of(created.root(), "id");
  // The rows are views into their document, which must outlive them.
  json::Document models = json({"smart-models", "list"});
  auto row = find_row(models.root(), "id", id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(text_of(*row, "max_parallel"), "4");

  ASSERT_EQ(
      ctl({"smart-models", "update", id, "--is-active", "false", "--max-parallel", "8"}).status, 0);
  // The old row views the document replaced here, so it has to be looked up again before it is
  // read.
  models = json({"smart-models", "list"});
  row = find_row(models.root(), "id", id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(text_of(*row, "is_active"), "false");
  EXPECT_EQ(text_of(*row, "max_parallel"), "8");
  // The update did not name the prompt, so it must come back unchanged: an update touches only the
  // fields it is given.
  EXPECT_EQ(text_of(*row, "system_prompt"), "Réponds en une phrase.");

  // The client passes the negative value on, and the refusal is the server's, as the API 400
  // shows.
  RunResult refused = ctl({"smart-models", "update", id, "--max-parallel=-1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Erreur : API 400 : max_parallel"), std::string::npos) << refused.err;
}

TEST_F(SandboxCommands, SessionsAreListedShownAndDeleted) {
  // Of 8 sessions, page 2 with a limit of 3 holds the fourth to the sixth, hence a full page.
  json::Document page = json({"sessions", "list", "--page", "2", "--limit", "3"});
  auto rows = page.root().find("sessions")->as_array();
  ASSERT_EQ(rows.size(), 3u);
  std::string id = text_of(rows[0], "id");

  json::Document shown = json({"sessions", "get", id});
  EXPECT_EQ(text_of(shown.root(), "id"), id);
  EXPECT_FALSE(shown.root().find("messages")->as_array().empty());
  // As a table, a session shows its messages.
  RunResult table = ctl({"sessions", "get", id});
  // The first column heading is "at", a field of the messages and not of the session around them.
  EXPECT_EQ(table.out.rfind("at ", 0), 0u) << table.out;

  ASSERT_EQ(ctl({"sessions", "delete", id}).status, 0);
  RunResult gone = ctl({"sessions", "get", id});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  // One less than the 8 sessions a new server lists.
  EXPECT_EQ(text_of(json({"sessions", "list"}).root(), "total"), "7");
}

TEST_F(SandboxCommands, CachesArePurgedWholeOrByHash) {
  // Two entries remain after this one, which is the count the whole purge reports further down.
  EXPECT_EQ(text_of(json({"cache", "purge-semantic-one", "3f2a9c1e7b4d8a06"}).root(), "remaining"),
            "2");
  RunResult again = ctl({"cache", "purge-semantic-one", "3f2a9c1e7b4d8a06"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(
      again.err,
      "Erreur : API 404 : entrée introuvable dans le cache sémantique : « 3f2a9c1e7b4d8a06 »\n");
  EXPECT_EQ(text_of(json({"cache", "purge-semantic"}).root(), "purged"), "2");
  EXPECT_EQ(text_of(json({"cache", "purge-search"}).root(), "purged"), "2");
  // The search cache has just been emptied, so no hash can be found in it.
  EXPECT_EQ(ctl({"cache", "purge-search-one", "5b9e2d7c0a4f1e86"}).status, 1);
}

TEST_F(SandboxCommands, ToolsAreDisabledThenEnabled) {
  ASSERT_EQ(ctl({"tools", "disable", "web_search"}).status, 0);
  json::Document tools = json({"tools", "list"});
  auto row = find_row(tools.root(), "name", "web_search");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(text_of(*row, "is_enabled"), "false");
  ASSERT_EQ(ctl({"tools", "enable", "web_search"}).status, 0);
  // The tool is read again after each change, since the earlier document keeps the state it was
  // decoded with.
  tools = json({"tools", "list"});
  row = find_row(tools.root(), "name", "web_search");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(text_of(*row, "is_enabled"), "true");
  EXPECT_EQ(ctl({"tools", "enable", "no such tool"}).status, 1);
}

TEST_F(SandboxCommands, McpServersAreListedRefreshedAndShowTheirTools) {
  ASSERT_TRUE(find_row(json({"mcp-servers", "list"}).root(), "id", "fs-local").has_value());
  EXPECT_EQ(text_of(json({"mcp-servers", "refresh", "fs-local"}).root(), "tool_count"), "3");
  EXPECT_TRUE(find_row(json({"mcp-servers", "list-tools", "fs-local"}).root(), "name", "read_file")
                  .has_value());
}

TEST_F(SandboxCommands, AuditModeIsSwitchedOnWithinItsBoundsAndOff) {
  ASSERT_EQ(ctl({"audit-mode", "enable", "--model", "qwen3:0.6b"}).status, 0);
  json::Document status = json({"audit-mode", "status"});
  EXPECT_EQ(text_of(status.root(), "enabled"), "true");
  EXPECT_EQ(text_of(status.root(), "model"), "qwen3:0.6b");
  // No timeout was given when enabling, so 900 is the default.
  EXPECT_EQ(text_of(status.root(), "timeout_secs"), "900");

  // 3601 is one second over the upper bound; 3600, the bound itself, is accepted further down.
  RunResult too_long =
      ctl({"audit-mode", "enable", "--model", "qwen3:0.6b", "--timeout-secs", "3601"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err,
            "Erreur : API 400 : timeout_secs doit être compris entre 1 et 3600 secondes\n");
  EXPECT_EQ(text_of(json({"audit-mode", "status"}).root(), "timeout_secs"), "900");  // unchanged

  // Enabling again while the mode is on replaces the settings, with no need to disable it first.
  ASSERT_EQ(ctl({"audit-mode", "enable", "--model", "tarquel:v1", "--timeout-secs", "3600"}).status,
            0);
  EXPECT_EQ(text_of(json({"audit-mode", "status"}).root(), "timeout_secs"), "3600");
  ASSERT_EQ(ctl({"audit-mode", "disable"}).status, 0);
  EXPECT_EQ(text_of(json({"audit-mode", "status"}).root(), "enabled"), "false");
}

TEST_F(SandboxCommands, AuditLogShowsTheChangesWithItsFilters) {
  ASSERT_EQ(ctl({"tools", "disable", "calculator"}).status, 0);
  ASSERT_EQ(ctl({"users", "create", "--name", "erin"}).status, 0);
  json::Document log = json({"audit-log", "--limit", "2"});
  auto entries = log.root().find("entries")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  // Newest first: the user was created after the tool was disabled, so the creation leads.
  EXPECT_EQ(text_of(entries[0], "action"), "create");
  EXPECT_EQ(text_of(entries[0], "details"), "erin");
  EXPECT_EQ(text_of(entries[1], "resource_id"), "calculator");

  // Both filters apply together, which leaves out the disabling of the tool.
  json::Document creations = json({"audit-log", "--action", "create", "--resource-type", "user"});
  EXPECT_EQ(creations.root().find("entries")->as_array().size(), 4u);  // three seeded, one new

  // The time stamp of the newest entry, given back with a "+" offset, still selects it.
  std::string newest = text_of(entries[0], "created_at");
  json::Document since = json({"audit-log", "--since", newest});
  // At least one and not exactly one, as the change made just before may bear the same time stamp.
  EXPECT_GE(since.root().find("entries")->as_array().size(), 1u);
  EXPECT_EQ(ctl({"audit-log", "--since", "2999-01-01T00:00:00+01:00"}).out, "(vide)\n");
  // The client sends the text as it is; the server is the one to reject it as a date.
  RunResult bad = ctl({"audit-log", "--since", "hier"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Erreur : API 400 : since doit être une date RFC 3339"),
            std::string::npos);
}

TEST_F(SandboxCommands, CleanupPurgesAfterConfirmation) {
  RunResult cancelled = ctl_with_stdin({"cleanup"}, "non\n");
  EXPECT_EQ(cancelled.status, 0);
  // The input comes from a pipe and is not echoed, so the reply follows the prompt on the same
  // line. Declining counts as success, with status 0.
  EXPECT_EQ(cancelled.err, "Déclencher la purge des données ? [oui/NON] : Annulé.\n");
  EXPECT_EQ(text_of(json({"sessions", "list"}).root(), "total"), "8");

  // With --yes no question is asked, so the empty standard input does not matter. Three of the 8
  // sessions go, leaving 5.
  json::Document purged = json({"cleanup", "--yes"});
  EXPECT_EQ(text_of(purged.root(), "sessions_removed"), "3");
  EXPECT_EQ(text_of(json({"sessions", "list"}).root(), "total"), "5");
  // The confirmation is accepted in capitals too.
  EXPECT_EQ(ctl_with_stdin({"cleanup"}, "OUI\n").status, 0);
  json::Document log = json({"audit-log", "--action", "cleanup"});
  // The --yes run and the confirmed one are logged; the cancelled one left no entry.
  EXPECT_EQ(text_of(log.root(), "total"), "2");
}

TEST_F(SandboxCommands, WrongTokenAndUnknownIdsAreApiErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string token;
    std::string err;
  };
  // The second token is the right one with a letter added, so a match on its beginning is not
  // enough. The id "a/b?c" must come back whole in the message, which shows that it reached the
  // server as a single id.
  const Case cases[] = {
      {.args = {"users", "list"},
       .token = "wrong-token",
       .err = "Erreur : API 401 : jeton d'administration manquant ou invalide\n"},
      {.args = {"tools", "list"},
       .token = std::string(kToken) + "x",
       .err = "Erreur : API 401 : jeton d'administration manquant ou invalide\n"},
      {.args = {"users", "quota", "nobody"},
       .token = kToken,
       .err = "Erreur : API 404 : utilisateur introuvable : « nobody »\n"},
      {.args = {"backends", "pods", "a/b?c"},
       .token = kToken,
       .err = "Erreur : API 404 : backend introuvable : « a/b?c »\n"},
      {.args = {"mcp-servers", "refresh", "nope"},
       .token = kToken,
       .err = "Erreur : API 404 : serveur MCP introuvable : « nope »\n"},
  };
  for (const Case& c : cases) {
    // The trace reads two words, so each case needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult result = ctl(c.args, c.token);
    EXPECT_EQ(result.status, 1);
    // A failed command leaves standard output empty, so a script reading it never takes an error
    // for data.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace tovra::testing
