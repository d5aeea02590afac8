// Styled spans, the help-text trimming rules and the colour decision.
#include "cli/styled_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::cli {
namespace {

// Checks the exact bytes that rendering gives, what trimming removes, and which environment rule
// settles the colour decision. The span tests build a text through the chained calls and compare
// it with literal escape sequences, so a changed style or a lost merge shows up as a different
// string. The colour test runs a table of environments against both streams.
TEST(StyledText, RenderWithAndWithoutColour) {
  StyledText text;
  // The empty plain span is dropped, so "x" and "y" become neighbours of one style and share a
  // single start and reset pair around "xy".
  text.styled(Style::ErrorLabel, "error:").plain(" ").styled(Style::Bad, "x").plain("");
  text.styled(Style::Bad, "y").plain(".");
  EXPECT_EQ(text.render(false), "error: xy.");
  EXPECT_EQ(text.render(true), "\x1b[1m\x1b[31merror:\x1b[0m \x1b[33mxy\x1b[0m.");
}

// An empty value the user typed is still written in its style: with colour on, its start and
// reset sequences stand where it would be, and it merges with no neighbour of the same style.
TEST(StyledText, EmptyStyledSpansKeepTheirSequences) {
  struct Case {
    std::string label;
    StyledText text;
    std::string coloured;
  };
  // The expected strings tell merged spans from separate ones: two sequence pairs in a row prove
  // that an empty styled span did not join its neighbour.
  const Case cases[] = {
      {"alone between quotes", StyledText().plain("'").styled(Style::Bad, "").plain("'"),
       "'\x1b[33m\x1b[0m'"},
      {"after a span of the same style",
       StyledText().styled(Style::Good, "-- ").styled(Style::Good, ""),
       "\x1b[32m-- \x1b[0m\x1b[32m\x1b[0m"},
      {"before a span of the same style",
       StyledText().styled(Style::Good, "").styled(Style::Good, "x"),
       "\x1b[32m\x1b[0m\x1b[32mx\x1b[0m"},
      {"two in a row", StyledText().styled(Style::Bad, "").styled(Style::Bad, ""),
       "\x1b[33m\x1b[0m\x1b[33m\x1b[0m"},
      {"an empty plain span is nothing", StyledText().plain("a").plain("").plain("b"), "ab"},
      {"at the end, through trimming",
       [] {
         // trim_end returns nothing and cannot be chained, hence the lambda called on the spot.
         // Trimming removes the " \n" span and stops at the empty keyword span, so "v=" is not
         // reached.
         StyledText text;
         text.plain("v=").styled(Style::Keyword, "").plain(" \n");
         text.trim_end();
         return text;
       }(),
       "v=\x1b[1m\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.text.render(true), c.coloured);
    // The uncoloured expectation is derived from the coloured one by cutting from each escape byte
    // through the next 'm'. This works because every sequence used here ends in 'm';
    // "\x1b[33m\x1b[0m" between quotes leaves "''".
    std::string plain = c.coloured;
    for (size_t at; (at = plain.find('\x1b')) != std::string::npos;) {
      plain.erase(at, plain.find('m', at) + 1 - at);
    }
    EXPECT_EQ(c.text.render(false), plain);
    EXPECT_EQ(c.text.size(), plain.size());
  }
}

TEST(StyledText, TrimmingKeepsInnerBlanksAndStyles) {
  StyledText text;
  // The leading "  \n" span disappears whole. At the end, blanks and newlines go back to the "b",
  // while the two blanks after "a" stay because they are inside the text.
  text.plain("  \n").styled(Style::Heading, "Options:").plain("\n  a  \n  b  \n \n");
  text.drop_leading_blank_line();
  text.trim_end();
  EXPECT_EQ(text.render(true), "\x1b[1m\x1b[4mOptions:\x1b[0m\n  a  \n  b");

  StyledText first_line_has_text;
  // Text before the first newline makes the line count as non-blank, so even its leading blanks
  // must survive.
  first_line_has_text.plain("  x\n");
  first_line_has_text.drop_leading_blank_line();
  EXPECT_EQ(first_line_has_text.plain_text(), "  x\n");

  StyledText only_blanks;
  // Trimming a text of nothing but blanks and newlines empties the last span and removes it,
  // leaving no spans.
  only_blanks.plain(" \n \n");
  only_blanks.trim_end();
  EXPECT_EQ(only_blanks.plain_text(), "");
}

TEST(UseColour, FirstApplicableRuleWins) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string label;
    Pairs environment;
    bool terminal;
    bool expected;
  };
  // Most rows that pair two variables set them to opposing answers, so the result shows which rule
  // came first. The rows with TERM as "dumb" and a true result show that later rules are still
  // asked.
  Case cases[] = {
      {"nothing, terminal", {}, true, false},
      {"TERM on a terminal", {{"TERM", "xterm"}}, true, true},
      {"TERM empty counts as set", {{"TERM", ""}}, true, true},
      {"TERM dumb", {{"TERM", "dumb"}}, true, false},
      {"TERM but not a terminal", {{"TERM", "xterm"}}, false, false},
      {"NO_COLOR beats CLICOLOR_FORCE", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true, false},
      {"NO_COLOR empty is ignored", {{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, true},
      {"CLICOLOR_FORCE without a terminal", {{"CLICOLOR_FORCE", "1"}}, false, true},
      {"CLICOLOR_FORCE empty is ignored", {{"CLICOLOR_FORCE", ""}}, false, false},
      {"CLICOLOR=0 beats TERM", {{"CLICOLOR", "0"}, {"TERM", "xterm"}}, true, false},
      {"CLICOLOR_FORCE beats CLICOLOR=0",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}},
       false,
       true},
      {"CLICOLOR set on a terminal", {{"CLICOLOR", "1"}, {"TERM", "dumb"}}, true, true},
      {"CLICOLOR empty on a terminal", {{"CLICOLOR", ""}}, true, true},
      {"CLICOLOR but not a terminal", {{"CLICOLOR", "1"}}, false, false},
      {"CI empty on a terminal", {{"CI", ""}, {"TERM", "dumb"}}, true, true},
      {"CI but not a terminal", {{"CI", "true"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Environment environment = Environment::from_pairs(c.environment);
    // The other stream gets the opposite terminal state, so reading the wrong flag would fail the
    // rows whose answer depends on the terminal.
    Terminals stdout_terminal{.stdout_is_terminal = c.terminal, .stderr_is_terminal = !c.terminal};
    Terminals stderr_terminal{.stdout_is_terminal = !c.terminal, .stderr_is_terminal = c.terminal};
    EXPECT_EQ(use_colour(Stream::Stdout, environment, stdout_terminal), c.expected);
    EXPECT_EQ(use_colour(Stream::Stderr, environment, stderr_terminal), c.expected);
  }
}

}  // namespace
}  // namespace tovra::cli
