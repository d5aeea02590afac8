// Server text on a terminal: tables, JSON, error messages, page excerpts and the key line show
// the server's control characters instead of obeying them; to a pipe every byte is unchanged.
// The terminals are real pseudo-terminals, so the program decides as it does for a person.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"

namespace tovra::testing {
namespace {

const std::string kBar = "  \xE2\x94\x82  ";

std::string spaces(size_t count) { return std::string(count, ' '); }

std::string rule(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "\xE2\x94\x80";
  return text;
}

// A tool whose description writes to the clipboard, moves the cursor up and erases the line,
// and whose name ends with the C1 control CSI.
const std::string kTools =
    R"([{"description":"\u001b]52;c;aGk=\u0007\u001b[1A\u001b[2Kvu","enabled":true,)"
    R"("name":"n\u009b"}])";
const std::string kRawDescription = "\x1b]52;c;aGk=\x07\x1b[1A\x1b[2Kvu";
const std::string kShownDescription = R"(\u001b]52;c;aGk=\u0007\u001b[1A\u001b[2Kvu)";

// A cell with a line feed and a tab, another with a zero-width space.
const std::string kForgingTools =
    R"([{"description":"ligne 1\nligne 2\tfin","enabled":true,"name":"z\u200bw"}])";

Case on(Stdout out, Stderr err, Case c) {
  c.stdout_mode = out;
  c.stderr_mode = err;
  return c;
}

TEST(Terminal, ServerTextIsShownNotObeyed) {
  const std::string list = "GET /tovra/admin/tools HTTP/1.1";
  const std::string create = "POST /tovra/admin/users HTTP/1.1";
  const std::string create_body = R"({"email":null,"name":"a","quota_tokens_daily":-1})";
  const std::string key_answer = R"({"api_key":"k\u001b[8m-1\u009b","id":"u1"})";
  const std::string key_printed =
      "{\n  \"api_key\": \"k\\u001b[8m-1\xC2\x9B\",\n  \"id\": \"u1\"\n}\n";
  const Reply api_error = error_reply(500, R"(\u001b[2K\u009bfaux \\u001b)");
  const Reply forged_cause = error_reply(500, R"(refusé\n  causé par : faux\u2028fin)");
  const Reply page = http_reply(502, "Bad Gateway", "<p>\x1b]52;c;x\x07\xC2\x9B</p>", "text/html");
  const std::string tools_json_shown =
      "[\n  {\n    \"description\": \"" + kShownDescription +
      "\",\n    \"enabled\": true,\n    \"name\": \"n\\u009b\"\n  }\n]\n";
  const std::string tools_json_raw =
      "[\n  {\n    \"description\": \"" + kShownDescription +
      "\",\n    \"enabled\": true,\n    \"name\": \"n\xC2\x9B\"\n  }\n]\n";
  const Case cases[] = {
      // Widths on what is shown: 42 bytes of description, 7 of name.
      on(Stdout::Terminal, Stderr::Capture,
         {"a table on a terminal",
          json_reply(kTools),
          {"tools", "list"},
          list,
          std::nullopt,
          "description" + spaces(31) + kBar + "enabled" + kBar + "name   \n" + rule(70) + "\n" +
              kShownDescription + kBar + "true   " + kBar + "n\\u009b\n",
          "",
          0}),
      on(Stdout::Capture, Stderr::Capture,
         {"the same table to a pipe",
          json_reply(kTools),
          {"tools", "list"},
          list,
          std::nullopt,
          "description" + spaces(11) + kBar + "enabled" + kBar + "name\n" + rule(47) + "\n" +
              kRawDescription + kBar + "true   " + kBar + "n\xC2\x9B  \n",
          "",
          0}),
      on(Stdout::Terminal, Stderr::Capture,
         {"JSON on a terminal: C1 escaped too",
          json_reply(kTools),
          {"--output", "json", "tools", "list"},
          list,
          std::nullopt,
          tools_json_shown,
          "",
          0}),
      on(Stdout::Capture, Stderr::Terminal,
         {"JSON to a pipe: C1 raw, as JSON leaves it",
          json_reply(kTools),
          {"--output", "json", "tools", "list"},
          list,
          std::nullopt,
          tools_json_raw,
          "",
          0}),
      on(Stdout::Terminal, Stderr::Terminal,
         {"an API message on a terminal, with the visible form typed by the server",
          api_error,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : API 500 : \\u001b[2K\\u009bfaux \\\\u001b\n",
          1}),
      on(Stdout::Terminal, Stderr::Capture,
         {"the same message to a pipe",
          api_error,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : API 500 : \x1b[2K\xC2\x9B"
          "faux \\u001b\n",
          1}),
      on(Stdout::Capture, Stderr::Terminal,
         {"a page excerpt on a terminal",
          page,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : HTTP 502 (réponse non exploitable) : <p>\\u001b]52;c;x\\u0007\\u009b</p>\n",
          1}),
      on(Stdout::Capture, Stderr::Capture,
         {"the same excerpt to a pipe",
          page,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : HTTP 502 (réponse non exploitable) : <p>\x1b]52;c;x\x07\xC2\x9B</p>\n",
          1}),
      // Each stream is decided on its own: the key line on the terminal, the answer to a pipe.
      on(Stdout::Capture, Stderr::Terminal,
         {"the key line on a terminal",
          json_reply(key_answer),
          {"users", "create", "--name", "a"},
          create,
          create_body,
          key_printed,
          "Clé API (visible une seule fois) : k\\u001b[8m-1\\u009b\n",
          0}),
      on(Stdout::Capture, Stderr::Capture,
         {"the key line to a pipe",
          json_reply(key_answer),
          {"users", "create", "--name", "a"},
          create,
          create_body,
          key_printed,
          "Clé API (visible une seule fois) : k\x1b[8m-1\xC2\x9B\n",
          0}),
      // A line feed or a tab in a cell or a message would forge a row or a cause line, and a
      // zero-width mark would misalign the columns: on a terminal they are shown, and the
      // widths are those of what is shown (29 bytes of description, 8 of name).
      on(Stdout::Terminal, Stderr::Capture,
         {"line feeds, tabs and marks in cells on a terminal",
          json_reply(kForgingTools),
          {"tools", "list"},
          list,
          std::nullopt,
          "description" + spaces(18) + kBar + "enabled" + kBar + "name    \n" + rule(58) + "\n" +
              "ligne 1\\u000aligne 2\\u0009fin" + kBar + "true   " + kBar + "z\\u200bw\n",
          "",
          0}),
      on(Stdout::Capture, Stderr::Capture,
         {"the same cells to a pipe",
          json_reply(kForgingTools),
          {"tools", "list"},
          list,
          std::nullopt,
          "description" + spaces(8) + kBar + "enabled" + kBar + "name \n" + rule(45) + "\n" +
              "ligne 1\nligne 2\tfin" + kBar + "true   " + kBar + "z\xE2\x80\x8Bw  \n",
          "",
          0}),
      on(Stdout::Capture, Stderr::Terminal,
         {"a forged cause line on a terminal",
          forged_cause,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : API 500 : refusé\\u000a  causé par : faux\\u2028fin\n",
          1}),
      on(Stdout::Capture, Stderr::Capture,
         {"the same message to a pipe",
          forged_cause,
          {"tools", "list"},
          list,
          std::nullopt,
          "",
          "Erreur : API 500 : refusé\n  causé par : faux\xE2\x80\xA8"
          "fin\n",
          1}),
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
