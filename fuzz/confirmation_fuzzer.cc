// Any standard input into the cleanup confirmation: the first line read, and only "oui" confirms.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/cleanup.h"
#include "text/utf8.h"

namespace {

using namespace tovra;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "confirmation: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool strip_one(std::string_view& text, bool front) {
  for (std::string_view space : kWhiteSpace) {
    if (front ? text.starts_with(space) : text.ends_with(space)) {
      if (front)
        text.remove_prefix(space.size());
      else
        text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

// No character but the ASCII letters lower-cases to o, u or i, so the rule reduces to this.
bool reference_confirms(std::string_view line) {
  if (!text::is_valid_utf8(line)) return false;
  while (strip_one(line, true)) {
  }
  while (strip_one(line, false)) {
  }
  if (line.size() != 3) return false;
  return (line[0] | 0x20) == 'o' && (line[1] | 0x20) == 'u' && (line[2] | 0x20) == 'i';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (cli::commands::confirms(input) != reference_confirms(input)) {
    fail("confirms() disagrees with the rule", input);
  }

  // The line read from a pipe holding the input, then closed.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  std::string_view fed = input.substr(0, 60000);  // within one pipe buffer: no writer thread
  if (::write(fds[1], fed.data(), fed.size()) != static_cast<ssize_t>(fed.size())) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  ::close(fds[1]);
  std::optional<std::string> line = cli::commands::read_answer_line(fds[0]);
  ::close(fds[0]);
  size_t newline = fed.find('\n');
  std::string_view expected =
      fed.substr(0, newline == std::string_view::npos ? fed.size() : newline + 1);
  if (expected.size() > cli::commands::kMaxAnswerBytes) {
    if (line) fail("kept a line longer than the limit", *line);
  } else if (line != expected) {
    fail("read another line than the first", line.value_or("(nothing)"));
  }
  return 0;
}
