// The `cleanup` command's confirmation dialogue and request.
#include "cli/commands/cleanup.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::cli::commands {

namespace {

constexpr std::string_view kPrompt = "Déclencher la purge des données ? [oui/NON] : ";

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` (valid UTF-8) without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    text::Character first = text::first_character(text);
    if (!is_white_space(first.value)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    text::Character last = text::last_character(text);
    if (!is_white_space(last.value)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

}  // namespace

std::optional<CleanupArgs> cleanup_args(const Matches& command) {
  return CleanupArgs{command.value(kCleanupYes)};
}

std::optional<std::string> read_answer_line(int fd) {
  std::string line;
  bool too_long = false;
  while (true) {
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // A descriptor left non-blocking by another program (they share it, a terminal's included)
    // has no answer yet, which is not the end of the input: wait for the operator to type it.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (got <= 0) break;  // end of input, or an error: the answer is what came before
    if (!too_long && line.size() == kMaxAnswerBytes) {
      too_long = true;
      std::string().swap(line);
    }
    if (!too_long) line.push_back(c);
    if (c == '\n') break;
  }
  if (too_long) return std::nullopt;
  return line;
}

bool confirms(std::string_view line) {
  if (!text::is_valid_utf8(line)) return false;
  std::string_view answer = trim_white_space(line);
  // Full lower-casing then comparing with "oui" accepts exactly the ASCII letters o, u, i in
  // either case: no other character lower-cases to one of them (U+0130 becomes two characters).
  return text::equals_ignoring_ascii_case(answer, "oui");
}

Outcome run_cleanup(client::AdminClient& client, const CleanupArgs& args,
                    output::OutputFormat format, Console& console) {
  if (!args.yes) {
    console.err.write(kPrompt);
    console.err.flush();  // the operator must see the question before we wait for the answer
    std::optional<std::string> line = read_answer_line(console.input_fd);
    if (!line || !confirms(*line)) {
      console.err.write("Annulé.\n");
      console.err.flush();
      return Ok{};
    }
  }
  return print_answer(client.post("/data/cleanup", json::Value::empty_object()), format, console);
}

}  // namespace tovra::cli::commands
