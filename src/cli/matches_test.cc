// Rows named by their id: the order of a list binds no value, checked when compiling and on a
// parse of the same command line against the same rows declared in two orders.
#include "cli/matches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parser.h"

namespace tovra::cli {
namespace {

constexpr ArgSpec kPage = {.id = "page",
                           .long_name = "page",
                           .value_name = "PAGE",
                           .type = ValueType::Unsigned32,
                           .default_value = "1"};
constexpr ArgSpec kLimit = {.id = "limit",
                            .long_name = "limit",
                            .value_name = "LIMIT",
                            .type = ValueType::Unsigned32,
                            .default_value = "50"};
constexpr ArgSpec kName = {.id = "name", .long_name = "name", .value_name = "NAME"};

constexpr ArgSpec kPageFirst[] = {kPage, kLimit, kName};
constexpr ArgSpec kPageLast[] = {kName, kLimit, kPage};
constexpr ArgSpec kPageTwice[] = {kPage, kLimit, kPage};

// A name finds the row that bears its id wherever the row stands.
static_assert(&ArgRow<kPageFirst, "page">::declared == &kPageFirst[0]);
static_assert(&ArgRow<kPageLast, "page">::declared == &kPageLast[2]);
static_assert(&ArgRow<kPageLast, "limit">::declared == &kPageLast[1]);
// What ArgRow's static_asserts refuse: an id that no row bears, and one that two rows bear.
static_assert(rows_with_id(kPageFirst, "pages") == 0);
static_assert(rows_with_id(kPageFirst, "") == 0);
static_assert(rows_with_id(kPageFirst, "pag") == 0);
static_assert(rows_with_id(kPageTwice, "page") == 2);
static_assert(rows_with_id(kPageTwice, "limit") == 1);
// The value's type follows the row it names, not its place.
static_assert(std::is_same_v<ValueOf<ArgRow<kPageLast, "page">>, std::optional<uint32_t>>);
static_assert(std::is_same_v<ValueOf<ArgRow<kPageLast, "name">>, std::optional<std::string>>);

// What a handler would send for the list, reading every value through a name.
template <const auto& Args>
std::string query_of(const Matches& leaf) {
  std::string query = "page=" + std::to_string(leaf.value(ArgRow<Args, "page">{}).value_or(0)) +
                      "&limit=" + std::to_string(leaf.value(ArgRow<Args, "limit">{}).value_or(0));
  if (auto name = leaf.value(ArgRow<Args, "name">{})) query += "&name=" + *name;
  return query;
}

template <const auto& Args>
std::string parsed_query(const std::vector<std::string_view>& words) {
  static constexpr CommandSpec kList = {.name = "list", .args = Args};
  static constexpr const CommandSpec* kSubcommands[] = {&kList};
  static constexpr CommandSpec kTop = {.name = "tovra-ctl", .subcommands = kSubcommands};
  ParseOutcome outcome = parse(kTop, words, Environment(), Terminals{});
  if (const Exit* exit = std::get_if<Exit>(&outcome)) return "exit: " + exit->text;
  const Matches* leaf = std::get<Matches>(outcome).subcommand();
  if (leaf == nullptr || !leaf->is(kList)) return "no list level";
  return query_of<Args>(*leaf);
}

TEST(NamedRows, ReorderedRowsSendTheSameValues) {
  struct Case {
    std::vector<std::string_view> words;
    std::string query;
  };
  const Case cases[] = {
      {.words = {"tovra-ctl", "list", "--page", "3", "--limit", "7"}, .query = "page=3&limit=7"},
      {.words = {"tovra-ctl", "list", "--limit", "7", "--page", "3"}, .query = "page=3&limit=7"},
      {.words = {"tovra-ctl", "list", "--limit=9"}, .query = "page=1&limit=9"},
      {.words = {"tovra-ctl", "list"}, .query = "page=1&limit=50"},
      {.words = {"tovra-ctl", "list", "--name", "x", "--page", "2"},
       .query = "page=2&limit=50&name=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parsed_query<kPageFirst>(c.words), c.query);
    EXPECT_EQ(parsed_query<kPageLast>(c.words), c.query);
  }
}

}  // namespace
}  // namespace tovra::cli
