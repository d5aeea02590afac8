// The terminal forms: what changes, what stays, and that what is shown reads back unambiguously.
#include "text/terminal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace tovra::text {
namespace {

TEST(TerminalText, ControlsAndOverridesAreShownAsEscapes) {
  struct Case {
    std::string label;
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hexadecimal escape takes every hex digit after it:
  // "\x9B31mb" would read 9B31 as one escape. The NUL case gives its length, 4, or the string
  // would end at the NUL. In the invalid case FF and the cut-off C2 are separate subparts of one
  // byte, hence two replacements. Of the two backslashes in "a\\\\b", the first is doubled because
  // a backslash follows, the second stays single before "b", which makes three.
  const Case cases[] = {
      {"plain text", "alice@example.org 42", "alice@example.org 42"},
      {"non-ASCII text", "Éloïse Müller – ✓ 日本", "Éloïse Müller – ✓ 日本"},
      {"line feed and tab", "a\tb\nc", "a\\u0009b\\u000ac"},
      {"a forged cause line", "refusé\n  causé par : faux", "refusé\\u000a  causé par : faux"},
      {"clipboard write", "x\x1b]52;c;aGVsbG8=\x07y", "x\\u001b]52;c;aGVsbG8=\\u0007y"},
      {"cursor up, erase line", "\x1b[1A\x1b[2Kok", "\\u001b[1A\\u001b[2Kok"},
      {"C1 CSI",
       "a\xC2\x9B"
       "31mb",
       "a\\u009b31mb"},
      {"C1 ends", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"no-break space is no control",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"DEL, CR, NUL, BEL", std::string("\x7f\r\0\a", 4), "\\u007f\\u000d\\u0000\\u0007"},
      {"right-to-left override",
       "abc\xE2\x80\xAE"
       "fdp.exe",
       "abc\\u202efdp.exe"},
      {"embeddings and isolates", "\xE2\x80\xAA\xE2\x80\xAC\xE2\x81\xA6\xE2\x81\xA9",
       "\\u202a\\u202c\\u2066\\u2069"},
      {"zero-width and direction marks",
       "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\u200b\\u200c\\u200d\\u200e\\u200f\\u061c"},
      {"separators, no-break space and soft hyphen",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xEF\xBB\xBF"
       "d\xC2\xAD"
       "e",
       "a\\u2028b\\u2029c\\ufeffd\\u00ade"},
      {"their neighbours stay", "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xEF\xBB\xBE",
       "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xEF\xBB\xBE"},
      {"a backslash before a line feed", "\\\n", "\\\\\\u000a"},
      {"a lone backslash stays", "C:\\temp\\x", "C:\\temp\\x"},
      {"a backslash at the end stays", "a\\", "a\\"},
      {"the visible form typed by the server", "\\u001b[2K", "\\\\u001b[2K"},
      {"a backslash before another", "a\\\\b", "a\\\\\\b"},
      {"a backslash before an escaped character", "\\\x1b", "\\\\\\u001b"},
      {"a backslash before a C1 control", "\\\xC2\x9B", "\\\\\\u009b"},
      {"invalid UTF-8 becomes U+FFFD", "a\xFF\xC2", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a raw C1 byte is no character",
       "\x9B"
       "1A",
       "\xEF\xBF\xBD"
       "1A"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(terminal_text(c.text), c.shown);
  }
}

TEST(TerminalJson, OnlyWhatJsonLeavesRawChanges) {
  struct Case {
    std::string label;
    std::string json;
    std::string shown;
  };
  // Raw literals hold backslashes as the JSON text has them; inputs with DEL or bytes outside
  // ASCII written as \x need ordinary literals, since a raw one would not interpret the escape.
  const Case cases[] = {
      {"escaped controls stay", R"({"a": "\u001b[2K\n"})", R"({"a": "\u001b[2K\n"})"},
      {"backslashes are JSON's own", R"(["\\u001b", "C:\\temp"])", R"(["\\u001b", "C:\\temp"])"},
      {"DEL", "[\"a\x7f\"]", R"(["a\u007f"])"},
      {"C1",
       "[\"\xC2\x9B"
       "31m\"]",
       R"(["\u009b31m"])"},
      {"override", "[\"\xE2\x80\xAE\"]", R"(["\u202e"])"},
      {"marks", "[\"\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF\"]", R"(["\u200b\u2028\ufeff"])"},
      {"layout newlines stay", "{\n  \"a\": 1\n}", "{\n  \"a\": 1\n}"},
      {"non-ASCII stays", "[\"Éloïse\"]", "[\"Éloïse\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(terminal_json(c.json), c.shown);
  }
}

// Stops at three bytes, which is enough for the four hexadecimal digits `read_back` passes, at
// most U+FFFF. U+009B gives C2 9B, and U+202E gives E2 80 AE.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Reads the screen back as a person would: "\\" is one backslash, "\u" and four digits one
// character, any other backslash itself.
std::string read_back(std::string_view shown) {
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    // The size test comes before any look at `shown[i + 1]`, so a backslash in last place stands
    // for itself.
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      text.push_back(shown[i]);
    } else if (shown[i + 1] == '\\') {
      text.push_back('\\');
      ++i;
    } else if (shown[i + 1] == 'u' && i + 6 <= shown.size()) {
      append_utf8(text, static_cast<char32_t>(
                            std::stoul(std::string(shown.substr(i + 2, 4)), nullptr, 16)));
      // Five here and one from the loop step pass the six characters of the escape.
      i += 5;
    } else {
      // Only the backslash is consumed; the next turn reads the character after it.
      text.push_back('\\');
    }
  }
  return text;
}

// Texts made of the pieces that could confuse the reading: whatever their order, the screen
// holds no command and reads back as the text.
TEST(TerminalText, EveryShownTextReadsBackAsItsText) {
  // Every piece is valid UTF-8, because a byte replaced by U+FFFD could not be read back.
  // Neighbours can join into a look-alike: "\\" then "u001b" spells an escape, must be shown with
  // its backslash doubled, and reads back as the six characters.
  const std::vector<std::string> pieces = {
      "\\",           "u",    "\\u",      "x",    "0",  "1b",
      "\x1b",         "\x7f", "\xC2\x9B", "\n",   "\t", "\xE2\x80\xAE",
      "\xE2\x80\x8B", "é",    "\\\\",     "u001b"};
  // The fixed seed, with plain remainders instead of a library distribution, repeats the same
  // texts on every run.
  std::mt19937 random(20261221);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // From 0 to 7 pieces, so the empty text occurs too.
    size_t count = random() % 8;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(text));
    std::string shown = terminal_text(text);
    // The byte is unsigned so that those from 0x80 up, as in "é", do not turn negative and fail
    // the lower bound.
    for (unsigned char byte : shown) {
      ASSERT_GE(byte, 0x20);
      ASSERT_NE(byte, 0x7F);
    }
    // C1 controls and overrides consist of bytes above 0x7F, which pass the loop above, so they
    // are searched for as whole sequences.
    ASSERT_EQ(shown.find("\xC2\x9B"), std::string::npos);
    ASSERT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
    ASSERT_EQ(read_back(shown), text);
  }
}

}  // namespace
}  // namespace tovra::text
