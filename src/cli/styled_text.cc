// Styled spans and the colour decision.
#include "cli/styled_text.h"

namespace tovra::cli {

namespace {

// Builds text from styled spans, writes it with or without escape sequences, and decides from the
// environment and the terminal whether a stream gets them. Spans enter through add, which keeps
// the merging rule, so append inherits it. The two trimming functions edit the spans in place and
// have to run before render, which leaves them untouched. use_colour looks at no text; its answer
// suits render's argument.
std::string_view start_sequence(Style style) {
  switch (style) {
    case Style::Plain:
      return {};
    case Style::Heading:
    case Style::UsageHeading:
      return "\x1b[1m\x1b[4m";
    case Style::Keyword:
      return "\x1b[1m";
    case Style::ErrorLabel:
      return "\x1b[1m\x1b[31m";
    case Style::Good:
      return "\x1b[32m";
    case Style::Bad:
      return "\x1b[33m";
  }
  return {};
}

constexpr std::string_view kReset = "\x1b[0m";

bool is_blank_or_newline(char c) { return c == ' ' || c == '\n'; }

}  // namespace

StyledText& StyledText::add(Style style, std::string_view text) {
  if (text.empty() && style == Style::Plain) return *this;
  // Both sides must be non-empty to merge. Plain "a", "" and "b" end as one span "ab", while an
  // empty styled span stays separate from what follows, even in the same style.
  if (!text.empty() && !spans_.empty() && spans_.back().style == style &&
      !spans_.back().text.empty()) {
    spans_.back().text.append(text);
  } else {
    spans_.push_back({style, std::string(text)});
  }
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  // Adding span by span lets the first span of `other` merge with the last one here when their
  // styles match.
  for (const Span& span : other.spans_) add(span.style, span.text);
  return *this;
}

void StyledText::drop_leading_blank_line() {
  // Find the first newline across spans and check that everything before it is blanks.
  size_t span_index = 0;
  size_t offset = 0;
  for (; span_index < spans_.size(); ++span_index) {
    const std::string& text = spans_[span_index].text;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size()) {
      if (text[i] != '\n') return;
      // For "  \n" i is 2 and offset 3, so the newline goes too; the span is then empty and is
      // erased below.
      offset = i + 1;
      break;
    }
  }
  if (span_index == spans_.size()) return;  // no newline at all: a single line, kept
  spans_.erase(spans_.begin(), spans_.begin() + static_cast<ptrdiff_t>(span_index));
  spans_.front().text.erase(0, offset);
  if (spans_.front().text.empty()) spans_.erase(spans_.begin());
}

void StyledText::trim_end() {
  while (!spans_.empty()) {
    std::string& text = spans_.back().text;
    // Checked before stripping: a span that was empty on arrival stops the trimming, while a
    // styled span emptied by the loop below is removed.
    if (text.empty() && spans_.back().style != Style::Plain) return;
    while (!text.empty() && is_blank_or_newline(text.back())) text.pop_back();
    if (!text.empty()) return;
    spans_.pop_back();
  }
}

std::string StyledText::render(bool colour) const {
  std::string out;
  // An estimate of capacity: a heading takes 8 bytes to start and 4 to reset. The error label
  // takes 13, and the string then grows by itself if needed.
  out.reserve(size() + (colour ? spans_.size() * 12 : 0));
  for (const Span& span : spans_) {
    if (colour && span.style != Style::Plain) {
      out.append(start_sequence(span.style));
      out.append(span.text);
      out.append(kReset);
    } else {
      out.append(span.text);
    }
  }
  return out;
}

size_t StyledText::size() const {
  size_t total = 0;
  for (const Span& span : spans_) total += span.text.size();
  return total;
}

bool use_colour(Stream stream, const Environment& environment, Terminals terminals) {
  if (environment.is_set_non_empty("NO_COLOR")) return false;
  if (environment.is_set_non_empty("CLICOLOR_FORCE")) return true;
  std::optional<std::string_view> clicolor = environment.get("CLICOLOR");
  // An unset CLICOLOR compares unequal to "0" and falls through to the next rules.
  if (clicolor == "0") return false;
  bool terminal =
      stream == Stream::Stdout ? terminals.stdout_is_terminal : terminals.stderr_is_terminal;
  if (!terminal) return false;
  std::optional<std::string_view> term = environment.get("TERM");
  // An empty TERM passes this test. "dumb" does not refuse colour, it leaves the answer to
  // CLICOLOR and CI.
  if (term && *term != "dumb") return true;
  if (clicolor) return true;
  if (environment.is_set("CI")) return true;
  return false;
}

}  // namespace tovra::cli
