// The `cleanup` command's confirmation dialogue and request.
#include "cli/commands/cleanup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The scalar value of the well-formed sequence at the start of `text`.
char32_t decode_first(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  switch (text.size()) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0) & 0x1Fu} << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0) & 0x0Fu} << 12) | (char32_t{byte(1) & 0x3Fu} << 6) |
             (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0) & 0x07u} << 18) | (char32_t{byte(1) & 0x3Fu} << 12) |
             (char32_t{byte(2) & 0x3Fu} << 6) | (byte(3) & 0x3F);
  }
}

// `text` (valid UTF-8) without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (!is_white_space(decode_first(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_first(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

std::optional<CleanupArgs> cleanup_args(const Matches& command) {
  return CleanupArgs{command.value<kCleanupYes>()};
}

std::optional<std::string> read_answer_line(int fd) {
  std::string line;
  bool too_long = false;
  while (true) {
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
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
  if (answer.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(answer[0]) == 'o' && lower(answer[1]) == 'u' && lower(answer[2]) == 'i';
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
