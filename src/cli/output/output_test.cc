// Output cases: format names, row selection, table layout byte for byte, cell texts, JSON.
#include "cli/output/output.h"

#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "text/utf8.h"

namespace tovra::output {
namespace {

std::string render(std::string_view answer, OutputFormat format) {
  auto document = json::decode(answer);
  EXPECT_TRUE(document) << document.error().text();
  if (!document) return "";
  std::string out;
  {
    Writer writer(&out);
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

}  // namespace
}  // namespace tovra::output
