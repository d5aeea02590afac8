// The token read from a file (TOVRA_ADMIN_TOKEN_FILE, or systemd's credential tovra-admin-token)
// by the built tovra-ctl, below --token and TOVRA_ADMIN_TOKEN; and tovra-sandbox --token-file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
#include "sandbox_server.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

// Runs the built programs as child processes and compares exit status, standard output and
// standard error with exact expected texts. Each test builds its own set of token files with fixed
// modes, then points the programs at them through environment variables or options. The precedence
// and refusal tests describe a run as a table row, which pairs a canned server reply with the
// expected request, bearer token and output. The usage test and the sandbox test start the
// programs directly, since they compare whole runs with each other or need a live sandbox. Tokens
// differ between sources, so a wrong choice of source shows up as a wrong bearer.
const std::string kListAnswer = R"({"total":1,"users":[{"id":"u1","name":"alice"}]})";
// Cells are padded to the widest value of their column: "alice" has five characters, so the header
// "name" carries one trailing space.
const std::string kListTable =
    "id  │  name \n"
    "──────────────\n"
    "u1  │  alice\n";
// The command line gives neither page nor limit, so the request must carry page=1 and limit=50 by
// itself.
const std::string kListRequest = "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1";
const std::vector<std::string> kList = {"users", "list"};

// The files of one test: a good token file, one the others can read, and systemd's directories
// with and without the credential.
struct Files {
  // Holds every path below; the strings are plain paths into this directory, so they are of use
  // only while the Files object lives.
  TempDir dir;
  std::string good;               // kToken, mode 0600
  std::string other;              // another token, mode 0600
  std::string readable;           // kToken, mode 0644
  std::string credentials;        // holds tovra-admin-token: kToken, mode 0400
  std::string other_credentials;  // holds only another credential

  // A directory has to exist before a file is written into it, hence each mkdir comes before the
  // write below it. The token files end in a newline while the expected bearer does not, so these
  // runs also check that the line end is dropped.
  Files() {
    good = write("good", std::string(kToken) + "\n", 0600);
    other = write("other", "tok-from-the-file-loses\n", 0600);
    readable = write("readable", std::string(kToken) + "\n", 0644);
    credentials = mkdir("credentials");
    write("credentials/tovra-admin-token", std::string(kToken) + "\n", 0400);
    other_credentials = mkdir("other-credentials");
    write("other-credentials/another", "x\n", 0400);
  }
  // The explicit chmod sets the exact mode whatever the umask is, which matters because the tests
  // compare modes such as 0644 in messages. EXPECT is used because ASSERT returns void and cannot
  // stand in a function that returns a string.
  std::string write(const std::string& name, const std::string& content, mode_t mode) const {
    std::string path = dir.write(name, content);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  // The leading :: on the call is needed: inside this struct a bare mkdir would name this method.
  std::string mkdir(const std::string& name) const {
    std::string path = dir.file(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    return path;
  }
};

// A row that must succeed: whatever the token's source, the request line and the table printed are
// the same, so only the environment, the arguments and the row's token vary.
Case list_case(std::string name, std::vector<std::pair<std::string, std::string>> env,
               std::vector<std::string> args = kList) {
  return {.name = std::move(name),
          .reply = json_reply(kListAnswer),
          .args = std::move(args),
          .request = kListRequest,
          .out = kListTable,
          .env = std::move(env)};
}

// A row that must fail with status 1 and the text `err`. It sets no expected request or output.
// The reply is a good list answer, so a run that went on to the server would print a table and
// miss the expected status.
Case refused_case(std::string name, std::vector<std::pair<std::string, std::string>> env,
                  std::string err) {
  return {.name = std::move(name),
          .reply = json_reply(kListAnswer),
          .args = kList,
          .err = std::move(err),
          .status = 1,
          .env = std::move(env)};
}

TEST(TokenFromFile, ReachesTheServerBelowTheOptionAndTheVariable) {
  Files files;
  ASSERT_FALSE(files.dir.path().empty());
  // Rows without this pair keep the TOVRA_ADMIN_TOKEN of the test run, and that is what the two
  // "TOVRA_ADMIN_TOKEN wins" rows rely on.
  const std::pair<std::string, std::string> no_variable = {"TOVRA_ADMIN_TOKEN", "{unset}"};

  Case option_wins = list_case("--token wins over the file",
                               {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", files.other}},
                               {"--token", "tok-option", "users", "list"});
  // The expected bearer differs from the file's token, so reading the file by mistake would fail
  // the row.
  option_wins.token = "tok-option";
  Case file_wins = list_case("the file wins over the credential",
                             {no_variable,
                              {"TOVRA_ADMIN_TOKEN_FILE", files.other},
                              {"CREDENTIALS_DIRECTORY", files.credentials}});
  // Here the token of `other` is the one expected: despite its text it beats the credential, which
  // holds kToken.
  file_wins.token = "tok-from-the-file-loses";
  const Case cases[] = {
      list_case("the file's token is the bearer",
                {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", files.good}}),
      option_wins,
      list_case("TOVRA_ADMIN_TOKEN wins over the file", {{"TOVRA_ADMIN_TOKEN_FILE", files.other}}),
      // Neither is even opened: a file that would be refused changes nothing.
      list_case("TOVRA_ADMIN_TOKEN wins over a file that would be refused",
                {{"TOVRA_ADMIN_TOKEN_FILE", files.readable}}),
      list_case("the credential's token is the bearer",
                {no_variable, {"CREDENTIALS_DIRECTORY", files.credentials}}),
      file_wins,
      list_case("an empty TOVRA_ADMIN_TOKEN_FILE leaves the credential",
                {no_variable,
                 {"TOVRA_ADMIN_TOKEN_FILE", ""},
                 {"CREDENTIALS_DIRECTORY", files.credentials}}),
  };
  run_cases(cases);
}

TEST(TokenFromFile, RefusalsAreFailedOperationsThatSendNothing) {
  Files files;
  ASSERT_FALSE(files.dir.path().empty());
  const std::pair<std::string, std::string> no_variable = {"TOVRA_ADMIN_TOKEN", "{unset}"};
  // Just a path: nothing is created there, so opening it gives ENOENT, which is os error 2 in the
  // message.
  const std::string missing = files.dir.file("missing");
  const std::string fifo = files.dir.file("fifo");
  // Mode 0600 keeps the permission check out of play, so the refusal can come only from the file
  // type. The directory row works the same way, as `credentials` has mode 0700.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      refused_case("a file the others can read",
                   {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", files.readable}},
                   "Erreur : le fichier du jeton " + files.readable +
                       " est accessible à d'autres utilisateurs (mode 0644) ; lancez chmod 600 " +
                       files.readable + "\n"),
      refused_case("a missing file", {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", missing}},
                   "Erreur : le fichier du jeton " + missing +
                       " ne peut être ouvert : No such file or directory (os error 2)\n"),
      // A FIFO without a writer would keep a reader waiting for ever.
      refused_case("a FIFO", {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", fifo}},
                   "Erreur : le fichier du jeton " + fifo +
                       " n'est pas un fichier ordinaire (c'est un tube nommé)\n"),
      refused_case("a directory", {no_variable, {"TOVRA_ADMIN_TOKEN_FILE", files.credentials}},
                   "Erreur : le fichier du jeton " + files.credentials +
                       " n'est pas un fichier ordinaire (c'est un répertoire)\n"),
  };
  run_cases(cases);
}

// The token read joins the secrets: a server that quotes it back shows it as "***".
TEST(TokenFromFile, TheTokenReadIsMaskedInErrors) {
  Files files;
  ASSERT_FALSE(files.dir.path().empty());
  // The variable is unset, so the file is the one place the token comes from and the masking has
  // to cover it. The request is expected here, as the error is the server's answer and not a
  // refusal before sending.
  const Case c{.name = "the server quotes the token",
               .reply = error_reply(401, "jeton refusé : Bearer " + std::string(kToken)),
               .args = kList,
               .request = kListRequest,
               .err = "Erreur : API 401 : jeton refusé : Bearer ***\n",
               .status = 1,
               .env = {{"TOVRA_ADMIN_TOKEN", "{unset}"}, {"TOVRA_ADMIN_TOKEN_FILE", files.good}}};
  run_case(c);
}

// Parsing comes first: with nothing to read the token from, the usage error is the one of a run
// without any token file, to the byte, and a usage error or a help request never reads the file.
TEST(TokenFromFile, TheCommandLineIsReadFirstAndItsErrorsStayTheSame) {
  Files files;
  ASSERT_FALSE(files.dir.path().empty());
  // The URL is given so that the token is the one thing missing. A run that got past parsing would
  // try to connect to port 1 and end otherwise than with the usage error. `env` is taken by value
  // because it is extended here.
  auto ctl = [](std::vector<std::string> args, Variables env) {
    env.emplace_back("TOVRA_URL", "http://127.0.0.1:1");
    return run({.args = std::move(args), .env = std::move(env)});
  };
  // The two reference runs, one with a command and one with no arguments. Their status is asserted
  // before use, since comparing against a wrong reference would prove nothing.
  const RunResult without = ctl(kList, {});
  ASSERT_EQ(without.status, 2);
  ASSERT_NE(without.err.find("--token <TOKEN>"), std::string::npos) << without.err;
  const RunResult bare = ctl({}, {});
  ASSERT_EQ(bare.status, 2);

  struct Row {
    std::string name;
    std::vector<std::string> args;
    Variables env;
    // A reference to `without` or `bare`, which are declared before the rows and outlive them.
    const RunResult& same_as;
  };
  const Row rows[] = {
      {"a credentials directory without the credential",
       kList,
       {{"CREDENTIALS_DIRECTORY", files.other_credentials}},
       without},
      {"an empty TOVRA_ADMIN_TOKEN_FILE", kList, {{"TOVRA_ADMIN_TOKEN_FILE", ""}}, without},
      {"nothing at all, with a token file: the help",
       {},
       {{"TOVRA_ADMIN_TOKEN_FILE", files.good}},
       bare},
      {"nothing at all, with a credential: the help",
       {},
       {{"CREDENTIALS_DIRECTORY", files.credentials}},
       bare},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult result = ctl(row.args, row.env);
    EXPECT_EQ(result.status, row.same_as.status);
    EXPECT_EQ(result.out, row.same_as.out);
    EXPECT_EQ(result.err, row.same_as.err);
  }

  // A file that would be refused, behind a usage error and a help request.
  Variables refused = {{"TOVRA_ADMIN_TOKEN_FILE", files.readable}};
  RunResult unknown = ctl({"users", "bogus"}, refused);
  EXPECT_EQ(unknown.status, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test and the usage text
  // that follows is left free.
  EXPECT_EQ(unknown.err.rfind("error: unrecognized subcommand 'bogus'", 0), 0u) << unknown.err;
  RunResult help = ctl({"users", "--help"}, refused);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
}

// tovra-sandbox --token-file expects the token of the file that tovra-ctl reads too.
TEST(TokenFromFile, TheSandboxReadsItsTokenFromAFile) {
  Files files;
  ASSERT_FALSE(files.dir.path().empty());
  // Port 0 lets the system choose a free port, so the client must take the address from
  // sandbox.url().
  SandboxServer sandbox({.args = {"--port", "0", "--quiet", "--token-file", files.good}});
  ASSERT_TRUE(sandbox.started());
  auto users_list = [&](Variables env) {
    env.emplace_back("TOVRA_URL", sandbox.url());
    return run({.args = {"--output", "json", "users", "list"}, .env = std::move(env)});
  };
  // Both programs read the same file, so they must agree on how its content becomes a token. The
  // second run sends the token of `other`, which the sandbox does not expect.
  RunResult accepted = users_list({{"TOVRA_ADMIN_TOKEN_FILE", files.good}});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_NE(accepted.out.find("\"users\""), std::string::npos);
  RunResult wrong = users_list({{"TOVRA_ADMIN_TOKEN_FILE", files.other}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(sandbox.stop(SIGTERM), 0);

  // Hides the namespace's Case inside this test. A refused file gives status 1, a faulty command
  // line status 2 with the hint to --help. The directory row also covers the joined form
  // --token-file=PATH.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a file the others can read",
       {"--token-file", files.readable},
       1,
       "tovra-sandbox : le fichier du jeton " + files.readable +
           " est accessible à d'autres utilisateurs (mode 0644) ; lancez chmod 600 " +
           files.readable + "\n"},
      {"a directory",
       {"--token-file=" + files.credentials},
       1,
       "tovra-sandbox : le fichier du jeton " + files.credentials +
           " n'est pas un fichier ordinaire (c'est un répertoire)\n"},
      {"with --token as well",
       {"--token", "t", "--token-file", files.good},
       2,
       "tovra-sandbox : --token et --token-file ne vont pas ensemble\n"
       "Essayez « tovra-sandbox --help ».\n"},
      {"without its value",
       {"--token-file"},
       2,
       "tovra-sandbox : valeur manquante pour --token-file\n"
       "Essayez « tovra-sandbox --help ».\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.program = tovra_sandbox_path();
    options.args = c.args;
    // Put in front, not appended: the last row ends with a bare --token-file, and anything after
    // it could be taken for its value. The arguments become --port 0 --token-file.
    options.args.insert(options.args.begin(), {"--port", "0"});
    // If a row's arguments were accepted, the sandbox would start serving and not exit by itself;
    // the timeout bounds that run.
    options.timeout = std::chrono::seconds(10);
    RunResult result = run(options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace tovra::testing
