#include "cli/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/utf8.h"

namespace tovra::cli {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// `path` as one word of a shell command line, so that the advice can be pasted as it is.
std::string shell_word(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("_./-+=:,@%").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return std::string(path);
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "un répertoire";
  if (S_ISFIFO(mode)) return "un tube nommé";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "un périphérique";
  if (S_ISSOCK(mode)) return "une socket";
  return "un fichier spécial";
}

std::string octal_mode(mode_t mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

}  // namespace

std::optional<TokenFile> token_file(const Environment& environment) {
  if (auto path = environment.get(kTokenFileVariable); path && !path->empty()) {
    return TokenFile{std::string(*path), TokenFileOrigin::Named};
  }
  auto directory = environment.get(kCredentialsDirectoryVariable);
  if (!directory || directory->empty()) return std::nullopt;
  std::string path = std::string(*directory) + "/" + std::string(kTokenCredential);
  // Whatever systemd put there is the credential: a bad one is refused, not passed over.
  struct stat status;
  if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return TokenFile{std::move(path), TokenFileOrigin::Credential};
}

Expected<std::string, std::string> read_token_file(const TokenFile& file) {
  const std::string subject = "le fichier du jeton " + file.path;
  auto refuse = [&subject](std::string_view reason) {
    return unexpected(subject + " " + std::string(reason));
  };
  // The open never waits (a FIFO without a writer) nor takes a terminal as the controlling one;
  // what is then checked is the descriptor, so that the file read is the file checked. Links
  // are followed: a link to a good file is that file.
  Descriptor fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return refuse("ne peut être ouvert : " + os_error(errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return refuse("ne peut être lu : " + os_error(errno));
  if (!S_ISREG(status.st_mode)) {
    return refuse("n'est pas un fichier ordinaire (c'est " + std::string(kind_of(status.st_mode)) +
                  ")");
  }
  bool named = file.origin == TokenFileOrigin::Named;
  if (named && status.st_uid != ::geteuid() && status.st_uid != 0) {
    return refuse("appartient à un autre utilisateur (uid " + std::to_string(status.st_uid) +
                  ") : seuls les vôtres et ceux de root sont acceptés");
  }
  if ((status.st_mode & (named ? 077 : 007)) != 0) {
    return refuse("est accessible à d'autres utilisateurs (mode " + octal_mode(status.st_mode) +
                  ") ; lancez chmod 600 " + shell_word(file.path));
  }

  std::string content;
  content.resize(kTokenFileLimit + 1);
  size_t filled = 0;
  while (filled < content.size()) {
    ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return refuse("ne peut être lu : " + os_error(errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > kTokenFileLimit) return refuse("dépasse 64 Kio");
  content.resize(filled);

  if (content.ends_with("\r\n")) {
    content.resize(content.size() - 2);
  } else if (content.ends_with('\n')) {
    content.pop_back();
  }
  if (content.empty()) return refuse("est vide");
  if (content.find('\0') != std::string::npos) return refuse("contient un octet nul");
  if (content.find_first_of("\r\n") != std::string::npos) {
    return refuse("contient plus d'une ligne");
  }
  if (!text::is_valid_utf8(content)) return refuse("n'est pas du texte UTF-8 valide");
  return content;
}

}  // namespace tovra::cli
