// The token file: which file the environment names, and what reading it gives or refuses, a
// real file in a temporary folder for each row.
#include "cli/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/case_table.h"
#include "support/temp_dir.h"

namespace tovra::cli {
namespace {

using testing::TempDir;

// The search resumes just past the inserted text, so a `to` that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty: an empty text is found at every
// position, and the loop would go on forever.
std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file written with `content` and `mode`, whatever the umask.
std::string make_file(const TempDir& dir, std::string_view name, std::string_view content,
                      mode_t mode = 0600) {
  std::string path = dir.write(name, content);
  // chmod() ignores the umask, which creation does not: under umask 022, a file created with 0666
  // would get 0644 and the "mode 0666" row would test another mode. EXPECT is used because ASSERT
  // returns without a value, which a function returning a string cannot do.
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// One row of the table. Rows are filled by position, so the order of the fields matters; the
// trailing ones have defaults, and a row that succeeds can stop after `token`.
struct ReadCase {
  std::string name;
  // Makes what is read in the folder and returns the path given to the reader.
  std::function<std::string(const TempDir&)> make;
  // The token, or the refusal after "le fichier du jeton PATH ", where "{path}" stands for the
  // path and "{dir}" for the folder.
  std::optional<std::string> token;
  // Compared only when `token` is empty.
  std::string refusal = {};
  TokenFileOrigin origin = TokenFileOrigin::Named;
  // Set for a row that gives its file to another user; it is skipped when the test does not run as
  // root.
  bool needs_root = false;
};

// The maker holds its own copy of `content`, since it is built with the table and runs only later,
// once the test has a folder to write in.
std::function<std::string(const TempDir&)> file(std::string content, mode_t mode = 0600) {
  return [content, mode](const TempDir& dir) { return make_file(dir, "token", content, mode); };
}

// Defined ahead of the table on purpose: the rows read it through open_to_others() while they are
// being initialized, and objects of one source file are initialized in the order of their
// definitions.
const std::string kOpenToAll =
    "est accessible à d'autres utilisateurs (mode {mode}) ; lancez chmod 600 {path}";

// Fills in the mode only: "{path}" stays in the text until the test body knows the path.
std::string open_to_others(std::string_view mode) {
  return replaced(kOpenToAll, "{mode}", std::string(mode));
}

// The cap counts the line ending: 65535 letters and a newline make exactly 65536 bytes and pass,
// while 65537 bytes are refused. Only one final line ending is dropped, so "tok\n\n" leaves
// "tok\n" and "tok\r\r\n" leaves "tok\r", each still holding a line break. The row with a NUL
// passes its length, 6, because a string built from the bare literal would stop at "tok".
const ReadCase kReadCases[] = {
    {"a good file, with its newline", file("tok-from-file-1\n"), "tok-from-file-1"},
    {"a good file, without a newline", file("tok-from-file-1"), "tok-from-file-1"},
    {"a CRLF ending", file("tok-from-file-1\r\n"), "tok-from-file-1"},
    {"spaces and a tab are kept", file(" tok\tfile \n"), " tok\tfile "},
    {"UTF-8 is kept", file("jéton-€\n"), "jéton-€"},
    {"read-only for its owner", file("tok\n", 0400), "tok"},
    {"its owner's execute bit", file("tok\n", 0700), "tok"},
    {"exactly 64 KiB with its newline", file(std::string(kTokenFileLimit - 1, 'a') + "\n"),
     std::string(kTokenFileLimit - 1, 'a')},
    {"empty", file(""), std::nullopt, "est vide"},
    {"a newline alone", file("\n"), std::nullopt, "est vide"},
    {"two lines", file("tok\nsecond\n"), std::nullopt, "contient plus d'une ligne"},
    {"a blank line after the token", file("tok\n\n"), std::nullopt, "contient plus d'une ligne"},
    {"a lone CR", file("tok\rmore"), std::nullopt, "contient plus d'une ligne"},
    {"a CR before CRLF", file("tok\r\r\n"), std::nullopt, "contient plus d'une ligne"},
    {"a NUL", file(std::string("tok\0en", 6)), std::nullopt, "contient un octet nul"},
    {"invalid UTF-8", file("tok\xff\xfe\n"), std::nullopt, "n'est pas du texte UTF-8 valide"},
    {"a truncated UTF-8 sequence", file("tok\xc3"), std::nullopt,
     "n'est pas du texte UTF-8 valide"},
    {"one byte over the size cap", file(std::string(kTokenFileLimit + 1, 'a')), std::nullopt,
     "dépasse 64 Kio"},
    {"far over the size cap", file(std::string(4 * kTokenFileLimit, 'a')), std::nullopt,
     "dépasse 64 Kio"},
    {"mode 0640", file("tok\n", 0640), std::nullopt, open_to_others("0640")},
    {"mode 0604", file("tok\n", 0604), std::nullopt, open_to_others("0604")},
    {"mode 0666", file("tok\n", 0666), std::nullopt, open_to_others("0666")},
    {"mode 0620, written by the group", file("tok\n", 0620), std::nullopt, open_to_others("0620")},
    {"mode 0601, run by others", file("tok\n", 0601), std::nullopt, open_to_others("0601")},
    {"a path the advice must quote",
     [](const TempDir& dir) { return make_file(dir, "my token's", "tok\n", 0644); }, std::nullopt,
     "est accessible à d'autres utilisateurs (mode 0644) ; lancez chmod 600 '{dir}/my "
     "token'\\''s'"},
    {"another owner",
     [](const TempDir& dir) {
       // The mode stays 0600, which passes the permission check, so that the owner alone is the
       // ground for refusal.
       std::string path = make_file(dir, "token", "tok\n");
       EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       return path;
     },
     std::nullopt,
     "appartient à un autre utilisateur (uid 65534) : seuls les vôtres et ceux de root sont "
     "acceptés",
     TokenFileOrigin::Named, true},
    {"a FIFO",
     [](const TempDir& dir) {
       // Nothing opens the other end: a plain blocking open for reading would wait here for a
       // writer, so the row also shows that the reader returns.
       std::string path = dir.file("token");
       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     std::nullopt, "n'est pas un fichier ordinaire (c'est un tube nommé)"},
    {"a directory",
     [](const TempDir& dir) {
       std::string path = dir.file("token");
       // Mode 0700 has no group or other bit, which leaves the kind of file as the reason.
       EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
       return path;
     },
     std::nullopt, "n'est pas un fichier ordinaire (c'est un répertoire)"},
    {"a device", [](const TempDir&) { return std::string("/dev/null"); }, std::nullopt,
     "n'est pas un fichier ordinaire (c'est un périphérique)"},
    {"a symlink to a good file",
     [](const TempDir& dir) {
       std::string target = make_file(dir, "target", "tok-linked\n");
       std::string link = dir.file("token");
       EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
       return link;
     },
     "tok-linked"},
    {"a symlink to a file others can read",
     [](const TempDir& dir) {
       // The mode in the refusal is the target's, while the path it names is the link's, as
       // returned here.
       std::string target = make_file(dir, "target", "tok\n", 0644);
       std::string link = dir.file("token");
       EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
       return link;
     },
     std::nullopt, open_to_others("0644")},
    {"a missing file", [](const TempDir& dir) { return dir.file("token"); }, std::nullopt,
     "ne peut être ouvert : No such file or directory (os error 2)"},
    {"a dangling symlink",
     [](const TempDir& dir) {
       std::string link = dir.file("token");
       // The link exists but its target does not, so opening it fails with the same system error
       // as a missing file.
       EXPECT_EQ(::symlink(dir.file("gone").c_str(), link.c_str()), 0);
       return link;
     },
     std::nullopt, "ne peut être ouvert : No such file or directory (os error 2)"},
    // systemd's credential: root's, mode 0400, read through an access list that shows as 0440.
    {"a credential whose group bits are its access list's",
     [](const TempDir& dir) {
       std::string path = make_file(dir, "token", "tok-credential\n", 0440);
       // Root can give the file away, and the row then also shows that a credential's owner is not
       // looked at. Any other user keeps the file, and the row tests only the group's read bit.
       if (::geteuid() == 0) {
         EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       }
       return path;
     },
     "tok-credential",
     {},
     TokenFileOrigin::Credential},
    {"a credential others can read", file("tok\n", 0404), std::nullopt, open_to_others("0404"),
     TokenFileOrigin::Credential},
    {"a credential holding two lines", file("a\nb\n", 0400), std::nullopt,
     "contient plus d'une ligne", TokenFileOrigin::Credential},
};

class ReadTokenFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTokenFile, GivesTheTokenOrRefusesNamingThePath) {
  const ReadCase& row = GetParam();
  if (row.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = row.make(dir);
  Expected<std::string, std::string> read = read_token_file({path, row.origin});
  if (row.token) {
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *row.token);
  } else {
    ASSERT_FALSE(read) << "read: " << *read;
    // Most rows use "{path}"; the one with a quoted path needs "{dir}", because the quoting
    // changes the file name's own text.
    std::string refusal = replaced(replaced(row.refusal, "{path}", path), "{dir}", dir.path());
    // The whole message is compared, so any added text, such as a piece of the content, would fail
    // the row.
    EXPECT_EQ(read.error(), "le fichier du jeton " + path + " " + refusal);
  }
}

// Each row runs as a test of its own: one that fails or is skipped does not stop the others.
INSTANTIATE_TEST_SUITE_P(, ReadTokenFile, ::testing::ValuesIn(kReadCases), testing::RowName());

// Which file the environment names: the variable, else the credential when systemd gave one.
TEST(TokenFile, TheVariableThenTheCredential) {
  TempDir with_credential;
  TempDir without_credential;
  TempDir with_dangling_credential;
  ASSERT_FALSE(with_credential.path().empty());
  std::string credential = make_file(with_credential, "tovra-admin-token", "tok\n", 0400);
  // A credential under another name, to show that the directory being set is not enough.
  make_file(without_credential, "another-credential", "tok\n", 0400);
  std::string dangling = with_dangling_credential.file("tovra-admin-token");
  // The relative target is resolved in the link's own folder, where no "gone" exists. A lookup
  // that followed the link would report no credential; the row expects the link itself to count.
  ASSERT_EQ(::symlink("gone", dangling.c_str()), 0);

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> path;
    TokenFileOrigin origin = TokenFileOrigin::Named;
  };
  // "rel/token" and "/t" are expected back as given, without being made absolute. In the row where
  // the variable wins, it is listed second, so its precedence does not come from being first.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"the variable", {{"TOVRA_ADMIN_TOKEN_FILE", "rel/token"}}, "rel/token"},
      {"an empty variable names no file", {{"TOVRA_ADMIN_TOKEN_FILE", ""}}, std::nullopt},
      {"the variable wins over the credential",
       {{"CREDENTIALS_DIRECTORY", with_credential.path()}, {"TOVRA_ADMIN_TOKEN_FILE", "/t"}},
       "/t"},
      {"the credential",
       {{"CREDENTIALS_DIRECTORY", with_credential.path()}},
       credential,
       TokenFileOrigin::Credential},
      {"the credential behind an empty variable",
       {{"TOVRA_ADMIN_TOKEN_FILE", ""}, {"CREDENTIALS_DIRECTORY", with_credential.path()}},
       credential,
       TokenFileOrigin::Credential},
      {"a directory of other credentials",
       {{"CREDENTIALS_DIRECTORY", without_credential.path()}},
       std::nullopt},
      {"a dangling link is a credential given, to refuse",
       {{"CREDENTIALS_DIRECTORY", with_dangling_credential.path()}},
       dangling,
       TokenFileOrigin::Credential},
      {"an empty directory variable", {{"CREDENTIALS_DIRECTORY", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TokenFile> found = token_file(Environment::from_pairs(c.env));
    // Stops the whole test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(found.has_value(), c.path.has_value());
    if (!found) continue;
    EXPECT_EQ(found->path, *c.path);
    EXPECT_EQ(found->origin, c.origin);
  }
}

}  // namespace
}  // namespace tovra::cli
