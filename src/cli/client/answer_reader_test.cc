// The answer read as it arrives against the rules of read_answer on the whole body: the same
// value or the same error text, whatever the pieces, for success and error statuses.
#include "cli/client/answer_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/write.h"
#include "text/utf8.h"

namespace tovra::client {
namespace {

// Puts value or error, causes included, in one string, so that two answers are equal when what the
// user reads is equal. The "value " prefix keeps a decoded value from matching an error text.
std::string describe(const Answer& answer) {
  if (answer) return "value " + json::compact(answer->root());
  std::string text = error_text(answer.error());
  for (const std::string& cause : error_causes(answer.error())) text += " / " + cause;
  return text;
}

// `cuts` are offsets in the whole body, in ascending order and not past its end: {2, 5} on 8 bytes
// gives pieces of 2, 3 and 3 bytes. A descending pair would make `cut - at` wrap around. A cut at
// 0 or at the end gives an empty piece, which take() must accept.
std::string in_pieces(uint16_t status, std::string_view body, const std::vector<size_t>& cuts) {
  AnswerReader reader;
  reader.begin(status);
  size_t at = 0;
  for (size_t cut : cuts) {
    reader.take(body.substr(at, cut - at));
    at = cut;
  }
  reader.take(body.substr(at));
  return describe(reader.finish());
}

struct Case {
  std::string name;
  uint16_t status;
  std::string body;
};

// Adds whole phrases of 21 characters and 23 bytes, so the result may overshoot `characters` and
// is longer still in bytes.
std::string html(size_t characters) {
  std::string text = "<html>";
  while (text::count_characters(text) < characters) text += "Page introuvable \xC3\xA9t\xC3\xA9 ";
  return text;
}

std::vector<Case> cases() {
  std::string long_error = R"({"error":{"message":"trop long","details":[)";
  // Builds "0","1",… so that the body is valid JSON and its error is the message, however long the
  // list.
  for (int i = 0; i < 20000; ++i) long_error += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\"";
  long_error += "]}}";
  // Ill-formed bytes around the places where the kept start of an error body could cut them.
  std::string ragged = html(20000);
  for (size_t at : {7998u, 8001u, 16382u, 16383u, 16384u}) ragged[at] = '\xC3';
  return {
      {"a success with a value", 200, R"({"users":[{"id":1,"name":"Zo\u00e9"}],"total":1})"},
      {"a success with invalid UTF-8", 201, "[\"\xFF\xC3\",\"\xE2\x82\xAC\"]"},
      {"a success without a body", 204, ""},
      {"a success with an HTML page", 200, "<html><body>maintenance</body></html>"},
      {"a success with a value and trailing text", 200, "{\"a\":1}\n\n x"},
      {"an error with a message", 404, R"({"error":{"message":"introuvable"}})"},
      {"an error whose error is a string", 500, R"({"error":"panne"})"},
      {"an error with a long JSON body", 400, long_error},
      {"an error with an empty body", 502, ""},
      {"an error with exactly 2000 characters", 503, html(2000).substr(0, 2000 + 14)},
      {"an error with 5000 characters of HTML", 500, html(5000)},
      {"an error with 20000 characters and ill-formed bytes", 500, ragged},
      {"an error of ill-formed bytes only", 500, std::string(30000, '\xFF')},
      {"an error of 2500 characters of four bytes", 500,
       [] {
         std::string text;
         for (int i = 0; i < 2500; ++i) text += "\xF0\x9F\x98\x80";
         return text;
       }()},
  };
}

TEST(AnswerReader, AsReadAnswerOnTheWholeBodyWhateverThePieces) {
  // A fixed seed repeats the same cuts on each run.
  std::mt19937 random(2112);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string whole = describe(read_answer(c.status, c.body));
    // Short bodies are cut once at each offset, both ends included; longer ones rely on the random
    // rounds.
    if (c.body.size() <= 200) {
      for (size_t cut = 0; cut <= c.body.size(); ++cut) {
        ASSERT_EQ(in_pieces(c.status, c.body, {cut}), whole) << "cut at " << cut;
      }
    }
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      // Even rounds use pieces of up to 100 bytes, odd ones up to 20000. The `1 +` below keeps the
      // cuts strictly ascending, as in_pieces() needs.
      size_t most = round % 2 == 0 ? 100 : 20000;
      for (size_t at = random() % most; at < c.body.size(); at += 1 + random() % most) {
        cuts.push_back(at);
      }
      ASSERT_EQ(in_pieces(c.status, c.body, cuts), whole) << "round " << round;
    }
  }
}

TEST(AnswerReader, AnErrorBodyThatIsNotJsonIsShownShortened) {
  // The rule itself: the body repaired, then cut to 2000 characters, whatever its length.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Answer answer = read_answer(c.status, c.body);
    // Successes, undecodable bodies and JSON errors have no excerpt to compare.
    if (answer || !std::holds_alternative<Unreadable>(answer.error())) continue;
    EXPECT_EQ(std::get<Unreadable>(answer.error()).body,
              shorten_body(text::replace_invalid_utf8(c.body)));
  }
}

TEST(AnswerReader, EachAnswerBeginsAnew) {
  // A redirect's body, then the answer's: only the last counts.
  AnswerReader reader;
  reader.begin(302);
  reader.take("<html>moved</html>");
  reader.begin(200);
  reader.take(R"({"ok":true})");
  EXPECT_EQ(describe(reader.finish()), R"(value {"ok":true})");

  // Had begin() kept the 20000 letters, they would fill the excerpt and "absent" would be cut off.
  reader.begin(500);
  reader.take(std::string(20000, 'x'));
  reader.begin(404);
  reader.take("absent");
  EXPECT_EQ(describe(reader.finish()), "HTTP 404 (réponse non exploitable) : absent");
}

}  // namespace
}  // namespace tovra::client
