// Text made of plain and styled spans, written with or without colour, and the colour decision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace tovra::cli {

// Which standard streams are terminals (one input of the colour decision).
struct Terminals {
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
};

enum class Stream { Stdout, Stderr };

enum class Style : uint8_t {
  Plain,
  Heading,       // section headings of help texts
  UsageHeading,  // "Usage:"
  Keyword,       // names the user types
  ErrorLabel,    // "error:"
  Good,          // "tip:", suggested and listed names
  Bad,           // the offending word or value
};

// A sequence of spans. Adjacent non-empty spans of one style are merged and empty plain spans
// dropped; an empty styled span is kept on its own, so that an empty value the user typed still
// shows where it stands, between its style's start and reset sequences.
class StyledText {
 public:
  StyledText& plain(std::string_view text) { return add(Style::Plain, text); }
  StyledText& styled(Style style, std::string_view text) { return add(style, text); }
  StyledText& add(Style style, std::string_view text);
  StyledText& append(const StyledText& other);

  // Removes the first line when it holds nothing but blanks (newline included).
  void drop_leading_blank_line();
  // Removes blanks and newlines at the very end (an empty styled span is neither, and stays).
  void trim_end();

  // The text with the styles' escape sequences when `colour` is true, without any otherwise.
  std::string render(bool colour) const;
  // The text without escape sequences (same as render(false)).
  std::string plain_text() const { return render(false); }
  // The number of bytes of plain_text().
  size_t size() const;

 private:
  struct Span {
    Style style;
    std::string text;
  };
  std::vector<Span> spans_;
};

// Whether text for `stream` carries escape sequences, from NO_COLOR, CLICOLOR_FORCE, CLICOLOR,
// whether the stream is a terminal, TERM and CI, the first rule that applies winning.
bool use_colour(Stream stream, const Environment& environment, Terminals terminals);

}  // namespace tovra::cli
