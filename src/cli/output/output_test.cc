// Output cases: format names, row selection, table layout byte for byte, cell texts, JSON.
#include "cli/output/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "json/decode.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::output {
namespace {

std::string render(std::string_view answer, OutputFormat format, Display display = Display::Raw) {
  auto document = json::decode(answer);
  EXPECT_TRUE(document) << document.error().text();
  if (!document) return "";
  std::string out;
  {
    Writer writer(&out, display);
    print_value(document->root(), format, writer);
  }
  return out;
}

std::string table(std::string_view answer) { return render(answer, OutputFormat::Table); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string rule(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "\xE2\x94\x80";
  return out;
}

TEST(OutputFormat, ExactWordsOnly) {
  EXPECT_EQ(parse_output_format("table"), OutputFormat::Table);
  EXPECT_EQ(parse_output_format("json"), OutputFormat::Json);
  for (std::string_view word : {"", "Table", "JSON", "tab", "json ", " table", "yaml"}) {
    SCOPED_TRACE(std::string(word));
    EXPECT_EQ(parse_output_format(word), std::nullopt);
  }
}

TEST(Table, TheReferenceExampleByteForByte) {
  std::string out =
      table(R"([{"id":1,"name":"alpha","quota":1000},{"id":2,"name":"beta","quota":null}])");
  EXPECT_EQ(out, "id  \xE2\x94\x82  name   \xE2\x94\x82  quota \n" + rule(27) + "\n" +
                     "1   \xE2\x94\x82  alpha  \xE2\x94\x82  1000  \n"
                     "2   \xE2\x94\x82  beta   \xE2\x94\x82  (null)\n");
  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 27u);
  EXPECT_EQ(text::count_characters(lines[0]), 23u);
  // Three ASCII columns: the rule is four characters longer than the header line.
  EXPECT_EQ(text::count_characters(lines[1]), text::count_characters(lines[0]) + 4);
}

TEST(Table, MultiByteTextsAreWiderThanTheirCharacters) {
  // "été" has 5 bytes and 3 characters: the column is 5 wide, so it gets two spaces.
  std::string out = table(R"([{"ville":"été","n":1},{"ville":"a","n":22}])");
  EXPECT_EQ(out, "n   \xE2\x94\x82  ville\n" + rule(14) + "\n" +
                     "1   \xE2\x94\x82  \xC3\xA9t\xC3\xA9  \n"
                     "22  \xE2\x94\x82  a    \n");
  std::vector<std::string> lines = lines_of(out);
  for (const std::string& line : {lines[0], lines[2], lines[3]}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(text::count_characters(line), 12u);
  }

  // A multi-byte key: the rule follows the header's bytes.
  std::string keyed = table(R"([{"clé":"x"}])");
  EXPECT_EQ(keyed, "cl\xC3\xA9 \n" + rule(5) + "\nx   \n");
}

TEST(Table, MissingKeysNonObjectRowsAndLaterKeys) {
  std::string out = table(R"([{"a":"x","b":"yy"},{"b":"z","c":"only later"},7,{"a":"wide cell"}])");
  EXPECT_EQ(out, "a          \xE2\x94\x82  b \n" + rule(18) + "\n" +
                     "x          \xE2\x94\x82  yy\n"
                     "           \xE2\x94\x82  z \n"
                     "           \xE2\x94\x82    \n"
                     "wide cell  \xE2\x94\x82    \n");
}

TEST(Table, CellTexts) {
  std::string out =
      table(R"([{"s":"with \"quotes\"\n","n":null,"t":true,"f":false,"i":-7,"d":1.50,"e":1e2,)"
            R"("a":[1,"x"],"o":{"k":null}}])");
  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u);  // the raw newline of the string splits the row
  EXPECT_EQ(lines[0],
            "a        \xE2\x94\x82  d    \xE2\x94\x82  e      \xE2\x94\x82  f      \xE2\x94\x82  "
            "i   \xE2\x94\x82  n       \xE2\x94\x82  o           \xE2\x94\x82  s               "
            "\xE2\x94\x82  t   ");
  EXPECT_EQ(lines[2],
            "[1,\"x\"]  \xE2\x94\x82  1.5  \xE2\x94\x82  100.0  \xE2\x94\x82  false  \xE2\x94\x82  "
            "-7  \xE2\x94\x82  (null)  \xE2\x94\x82  {\"k\":null}  \xE2\x94\x82  with \"quotes\"");
  EXPECT_EQ(lines[3], "  \xE2\x94\x82  true");

  for (auto [input, expected] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"null", "(null)"},
           {"\"caf\xC3\xA9\\t\"", "caf\xC3\xA9\t"},
           {"\"\"", ""},
           {"true", "true"},
           {"42", "42"},
           {"-7", "-7"},
           {"2.5", "2.5"},
           {"[1,2]", "[1,2]"},
           {"{\"b\":\"\\u0001\",\"a\":[]}", "{\"a\":[],\"b\":\"\\u0001\"}"},
       }) {
    SCOPED_TRACE(std::string(input));
    auto document = json::decode(input);
    ASSERT_TRUE(document);
    EXPECT_EQ(cell_text(document->root()), expected);
  }
}

TEST(Table, EmptyFirstRowGivesEmptyLines) {
  EXPECT_EQ(table(R"([{},{"a":1},3])"), "\n\n\n\n\n");
  EXPECT_EQ(table(R"([{}])"), "\n\n\n");
}

TEST(Table, ChoosingTheRows) {
  struct Case {
    std::string_view answer;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"[]", "(vide)\n"},
           {R"({"total":0,"users":[]})", "(vide)\n"},
           // The first array member in key order wins; the other members are not shown.
           {R"({"zeta":[{"z":1}],"alpha":[{"a":1}],"page":3})", "a\n" + rule(1) + "\n1\n"},
           {R"({"b":[],"a":[{"x":"y"}]})", "x\n" + rule(1) + "\ny\n"},
           {R"({"a":[],"b":[{"x":"y"}]})", "(vide)\n"},
           // No array member: the record as indented JSON.
           {R"({"name":"alpha","id":1})", "{\n  \"id\": 1,\n  \"name\": \"alpha\"\n}\n"},
           {"{}", "{}\n"},
           // Rows that are not objects: indented JSON of the whole answer.
           {R"(["a","b"])", "[\n  \"a\",\n  \"b\"\n]\n"},
           {R"([1,{"a":1}])", "[\n  1,\n  {\n    \"a\": 1\n  }\n]\n"},
           {R"({"n":1,"list":[[1]]})",
            "{\n  \"list\": [\n    [\n      1\n    ]\n  ],\n  \"n\": 1\n}\n"},
           // Scalars: compact JSON on one line.
           {R"("text \"q\"")", "\"text \\\"q\\\"\"\n"},
           {"42", "42\n"},
           {"1.50", "1.5\n"},
           {"1e2", "100.0\n"},
           {"7", "7\n"},
           {"null", "null\n"},
           {"false", "false\n"},
       }) {
    SCOPED_TRACE(std::string(c.answer));
    EXPECT_EQ(table(c.answer), c.expected);
  }
}

TEST(Json, IndentedSortedWithFinalNewline) {
  EXPECT_EQ(
      render(R"({"b":1.50,"a":[1e2,7,"\u001b"],"c":{}})", OutputFormat::Json),
      "{\n  \"a\": [\n    100.0,\n    7,\n    \"\\u001b\"\n  ],\n  \"b\": 1.5,\n  \"c\": {}\n}\n");
  EXPECT_EQ(render("[]", OutputFormat::Json), "[]\n");
  EXPECT_EQ(render("\"s\"", OutputFormat::Json), "\"s\"\n");

  auto document = json::decode(R"({"b":[],"a":null})");
  ASSERT_TRUE(document);
  EXPECT_EQ(pretty_json(document->root()), "{\n  \"a\": null,\n  \"b\": []\n}");
}

TEST(Table, WidthsBeyondSixteenBits) {
  std::string wide(70000, 'w');
  std::string out = table("[{\"k\":\"" + wide + "\"},{\"k\":\"short\"}]");
  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "k" + std::string(69999, ' '));
  EXPECT_EQ(lines[1], rule(70000));
  EXPECT_EQ(lines[2], wide);
  EXPECT_EQ(lines[3], "short" + std::string(69995, ' '));
}

TEST(Table, PrintTableOnItsOwn) {
  auto document = json::decode(R"([{"a":1},{"a":22}])");
  ASSERT_TRUE(document);
  std::string out;
  {
    Writer writer(&out);
    print_table(document->root().as_array(), writer);
    print_table({}, writer);
  }
  EXPECT_EQ(out, "a \n" + rule(2) + "\n1 \n22\n(vide)\n");
}

// Rows in many layouts, as an audit log has them: members missing, members that are no column,
// keys of other lengths between the columns, containers, rows that are no object; more layouts
// than are remembered, coming back in turn. Against a table made here cell by cell, each cell
// found by its key, in compact text (the layouts shared between records) and spaced.
TEST(Table, RowsOfManyLayoutsCellByCell) {
  static constexpr std::string_view kKeys[] = {"id", "a", "ab", "b", "details", "z", "é"};
  std::string compact = "[";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) compact += ',';
    // Every key in the first row; some layouts seen once only.
    int layout = i == 0 ? 63 : i % 7 == 6 ? 1000 + i : (i * 5) % 41;
    if (i % 53 == 52) {
      compact += std::to_string(i);
      continue;
    }
    compact += '{';
    bool first = true;
    for (size_t k = 0; k < std::size(kKeys); ++k) {
      if (k > 0 && (layout >> (k - 1)) % 2 == 0) continue;
      if (!first) compact += ',';
      first = false;
      compact += "\"" + std::string(kKeys[k]) + "\":";
      if (kKeys[k] == "details") {
        // Containers of every kind of value: escapes and non-ASCII text in keys and strings
        // (wider in bytes than in characters), numbers, nested containers.
        compact += layout % 2 == 0
                       ? R"({"ip":"10.0.0.)" + std::to_string(i) +
                             R"(","n\u00e9\t":[1.5,-2,null,true,{"z":"\u00e9\n\"q\""}]})"
                       : R"([1,null,false,"x\\y",[],{}])";
      } else {
        compact +=
            k % 2 == 0 ? std::to_string(i * 7 % 1000) : "\"v" + std::to_string(layout) + "é\"";
      }
    }
    if (layout % 3 == 0) compact += std::string(first ? "" : ",") + R"("extra":true)";
    compact += '}';
  }
  compact += ']';
  std::string spaced;
  for (char c : compact) spaced += c == ',' ? std::string(" ,\n ") : std::string(1, c);

  for (const std::string& text : {compact, spaced}) {
    auto document = json::decode(text);
    ASSERT_TRUE(document) << document.error().text();
    std::span<const json::Value> rows = document->root().as_array();
    std::vector<std::string> columns;
    for (const json::Member& member : rows.front().as_object()) columns.emplace_back(member.key);
    // Each cell's text, or nothing when the row has no member of that key.
    auto cell = [&](json::Value row, const std::string& key) -> std::optional<std::string> {
      if (!row.is_object()) return std::nullopt;
      for (const json::Member& member : row.as_object()) {
        if (member.key == key) return cell_text(member.value);
      }
      return std::nullopt;
    };
    std::vector<size_t> widths;
    for (const std::string& key : columns) {
      size_t width = key.size();
      for (json::Value row : rows) width = std::max(width, cell(row, key).value_or("").size());
      widths.push_back(width);
    }
    auto line = [&](auto&& text_of) {
      std::string out;
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) out += "  \xE2\x94\x82  ";
        std::string text = text_of(c);
        out += text;
        size_t characters = text::count_characters(text);
        if (characters < widths[c]) out += std::string(widths[c] - characters, ' ');
      }
      return out;
    };
    std::string header = line([&](size_t c) { return columns[c]; });
    std::string expected = header + "\n" + rule(header.size()) + "\n";
    for (json::Value row : rows)
      expected += line([&](size_t c) { return cell(row, columns[c]).value_or(""); }) + "\n";
    EXPECT_EQ(table(text), expected);
  }
}

// Containers in cells are padded by their characters, which are their bytes only when all of
// their text is ASCII: non-ASCII text at any depth, in a string or a key, escaped or not, in
// rows written compact and spaced.
TEST(Table, ContainerCellsPaddedByTheirCharacters) {
  for (std::string_view container : {
           R"(["\u00e9"])",
           R"(["é"])",
           R"(["abc","d","é"])",
           R"({"k":"é"})",
           R"({"é":1})",
           R"({"k\u00e9":[]})",
           R"({"a":1,"b":{"c":[true,"ü"]}})",
           R"([[[{"a":["x","ü"]}]]])",
           R"([1.5,"\ud83d\ude00"])",
           R"(["x",1,null,true,{"a":[]},"q\"\\"])",
           R"({"a":"\n","b":[-2,1e300]})",
       }) {
    SCOPED_TRACE(std::string(container));
    std::string cell = json::compact(json::decode(container)->root());
    size_t padding = cell.size() - text::count_characters(cell);
    for (std::string separator : {"", " \n "}) {
      std::string c = "{\"c\":" + std::string(container);
      // The widest cell is the container: padded by what its bytes exceed its characters.
      std::string rows = "[" + c + ",\"n\":1}," + separator + c + ",\"n\":22}," + separator +
                         "{\"c\":\"x\",\"n\":3}]";
      std::string header = "c" + std::string(cell.size() - 1, ' ') + "  \xE2\x94\x82  n ";
      EXPECT_EQ(table(rows), header + "\n" + rule(header.size()) + "\n" + cell +
                                 std::string(padding, ' ') + "  \xE2\x94\x82  1 \n" + cell +
                                 std::string(padding, ' ') + "  \xE2\x94\x82  22\n" + "x" +
                                 std::string(cell.size() - 1, ' ') + "  \xE2\x94\x82  3 \n");
      // A wider ASCII cell in the column: the container is padded to that width.
      std::string wide = "[\"" + std::string(cell.size(), 'x') + "\"]";
      std::string wider = "[" + c + "}," + separator + "{\"c\":" + wide + "}]";
      EXPECT_EQ(table(wider), "c" + std::string(wide.size() - 1, ' ') + "\n" + rule(wide.size()) +
                                  "\n" + cell +
                                  std::string(wide.size() - text::count_characters(cell), ' ') +
                                  "\n" + wide + "\n");
    }
  }
}

// A tool list whose description writes to the clipboard and moves the cursor, whose name holds
// the C1 CSI and whose tags a DEL: on a terminal each shows as an escape, and the columns are as
// wide as what is shown; to a file or a pipe every byte is as the server sent it.
TEST(Terminal, ControlCharactersAreShownAndTablesLaidOutOnWhatIsShown) {
  const std::string answer =
      R"({"tools":[{"description":"\u001b]52;c;aGk=\u0007\u001b[1A\u001b[2Kok",)"
      R"("name":"t\u009b1","tags":["\u007f"]},{"description":"b","name":"C:\\u","tags":[]}]})";
  const std::string bar = "  \xE2\x94\x82  ";
  auto spaces = [](size_t count) { return std::string(count, ' '); };
  struct Case {
    std::string label;
    OutputFormat format;
    Display display;
    std::string expected;
  };
  const Case cases[] = {
      // Widths 42, 8 and 10: the description's escapes take 6 bytes each, "C:\\u" 5.
      {"table on a terminal", OutputFormat::Table, Display::Terminal,
       "description" + spaces(31) + bar + "name" + spaces(4) + bar + "tags" + spaces(6) + "\n" +
           rule(42 + 7 + 8 + 7 + 10) + "\n" + R"(\u001b]52;c;aGk=\u0007\u001b[1A\u001b[2Kok)" +
           bar + R"(t\u009b1)" + bar + R"(["\u007f"])" + "\n" + "b" + spaces(41) + bar +
           R"(C:\\u)" + spaces(3) + bar + "[]" + spaces(8) + "\n"},
      // Widths 22, 4 and 5 bytes, padded by characters: "t", U+009B, "1" get one space.
      {"table to a file", OutputFormat::Table, Display::Raw,
       "description" + spaces(11) + bar + "name" + bar + "tags" + spaces(1) + "\n" +
           rule(22 + 7 + 4 + 7 + 5) + "\n" + "\x1b]52;c;aGk=\x07\x1b[1A\x1b[2Kok" + bar +
           "t\xC2\x9B"
           "1 " +
           bar + "[\"\x7f\"]" + "\n" + "b" + spaces(21) + bar + "C:\\u" + bar + "[]" + spaces(3) +
           "\n"},
      {"JSON on a terminal", OutputFormat::Json, Display::Terminal,
       "{\n  \"tools\": [\n    {\n"
       R"(      "description": "\u001b]52;c;aGk=\u0007\u001b[1A\u001b[2Kok",)"
       "\n"
       R"(      "name": "t\u009b1",)"
       "\n"
       R"(      "tags": [)"
       "\n"
       R"(        "\u007f")"
       "\n"
       "      ]\n    },\n    {\n"
       R"(      "description": "b",)"
       "\n"
       R"(      "name": "C:\\u",)"
       "\n"
       R"(      "tags": [])"
       "\n"
       "    }\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(render(answer, c.format, c.display), c.expected);
  }
  // To a file, JSON is as ever: DEL and C1 raw, as JSON leaves them.
  std::string raw = render(answer, OutputFormat::Json);
  EXPECT_NE(raw.find("\"t\xC2\x9B"
                     "1\""),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find("\"\x7f\""), std::string::npos) << raw;
}

// On a terminal the columns follow the byte order of the names as shown, as the widths follow
// their shown lengths: "a\u0001" sorts after "a0", where the raw "a" U+0001 sorts before it.
TEST(Terminal, ColumnsInTheOrderOfTheirShownNames) {
  const std::string answer = R"([{"a\u0001":"x","a0":"y"}])";
  const std::string bar = "  \xE2\x94\x82  ";
  EXPECT_EQ(render(answer, OutputFormat::Table, Display::Terminal),
            "a0" + bar + "a\\u0001\n" + rule(2 + 7 + 7) + "\ny " + bar + "x      \n");
  EXPECT_EQ(render(answer, OutputFormat::Table),
            "a\x01" + bar + "a0\n" + rule(2 + 7 + 2) + "\nx " + bar + "y \n");
}

// Answers of every shape with controls anywhere: shown on a terminal, no byte can drive it,
// every row of a table lines up with its header, and JSON still reads back as the same value.
TEST(Terminal, NoControlReachesTheTerminalInAnyShape) {
  const std::vector<std::string> answers = {
      R"([{"k\u001bey":"v\u0085","x":"\u202e"},{"k\u001bey":"\u0000\u007f"}])",
      R"({"list":[{"a":{"n\u009b":"\u001b"},"b":["\u007f","\\u0041"]}]})",
      R"("a\u009bb")",
      R"({"only":"\u001b[31m"})",
      R"([["\u0090"]])",
  };
  for (const std::string& answer : answers) {
    for (OutputFormat format : {OutputFormat::Table, OutputFormat::Json}) {
      SCOPED_TRACE(answer + (format == OutputFormat::Json ? " json" : " table"));
      std::string shown = render(answer, format, Display::Terminal);
      for (unsigned char byte : shown) {
        ASSERT_TRUE(byte >= 0x20 || byte == '\n') << testing::PrintToString(shown);
        ASSERT_NE(byte, 0x7F);
      }
      for (std::string_view c1 : {"\xC2\x85", "\xC2\x90", "\xC2\x9B", "\xE2\x80\xAE"}) {
        ASSERT_EQ(shown.find(c1), std::string::npos) << shown;
      }
      std::string raw = render(answer, format);
      bool is_table = raw.find("\xE2\x94\x80") != std::string::npos;
      if (is_table) {
        std::vector<std::string> lines = lines_of(shown);
        for (size_t i = 2; i < lines.size(); ++i) {
          EXPECT_EQ(text::count_characters(lines[i]), text::count_characters(lines[0]));
        }
      } else {
        auto back = json::decode(shown);
        ASSERT_TRUE(back) << shown;
        EXPECT_EQ(json::compact(back->root()), json::compact(json::decode(raw)->root()));
      }
    }
  }
}

}  // namespace
}  // namespace tovra::output
