// The decoder fed in pieces against the decoder fed the whole text: the same value or the same
// error at the same place, for every split of small texts and random splits of large ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/internal/value_bits.h"
#include "json/testing/layout_texts.h"
#include "json/testing/oracles.h"
#include "json/write.h"

namespace tovra::json {
namespace {

// The compact text, or the error text, and the tree to the bit.
struct Outcome {
  std::string text;
  reference::Value tree;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(Expected<Document, DecodeError> result) {
  if (!result) return {"error: " + result.error().text(), {}};
  return {compact(result->root()), oracles::as_reference(result->root())};
}

// The two ways pieces come in: bytes received elsewhere (feed), or received into the
// decoder's own window (room and commit, which may offer less than a piece).
enum class Intake { Feed, Window };

void give(TextDecoder& decoder, std::string_view piece, Intake intake) {
  if (intake == Intake::Feed) {
    decoder.feed(piece);
    return;
  }
  while (!piece.empty()) {
    std::span<char> room = decoder.room();
    size_t count = std::min(room.size(), piece.size());
    std::memcpy(room.data(), piece.data(), count);
    decoder.commit(count);
    piece.remove_prefix(count);
  }
}

Outcome in_pieces(std::string_view text, const std::vector<size_t>& cuts, Intake intake) {
  TextDecoder decoder;
  size_t at = 0;
  for (size_t cut : cuts) {
    give(decoder, text.substr(at, cut - at), intake);
    at = cut;
  }
  give(decoder, text.substr(at), intake);
  return outcome_of(decoder.finish());
}

void expect_split_invariant(std::string_view text, const std::vector<size_t>& cuts) {
  Outcome whole = outcome_of(decode(text));
  for (Intake intake : {Intake::Feed, Intake::Window}) {
    Outcome pieces = in_pieces(text, cuts, intake);
    if (pieces == whole) continue;
    std::string where;
    for (size_t cut : cuts) where += " " + std::to_string(cut);
    ADD_FAILURE() << (intake == Intake::Feed ? "fed" : "received") << ", cut at" << where
                  << "\n  text:   " << text.substr(0, 300)
                  << "\n  whole:  " << whole.text.substr(0, 300)
                  << "\n  pieces: " << pieces.text.substr(0, 300);
  }
}

// What each split must keep: ill-formed UTF-8 cut inside its sequence, escapes and surrogate
// pairs cut between their bytes, numbers cut before their fraction or exponent, line feeds in
// the space before an error on a later line, and every kind of value in repeated records.
std::vector<std::string> edge_texts() {
  std::vector<std::string> texts = testing_texts::layout_texts();
  for (const char* text : {
           "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"\xC3\",\"\xE2\x82\",\"\xF0\x9F\x98\"]",
           "[\"\xFF\xFE\xED\xA0\x80\" , 1 x]",
           "{\"k\xC3\xA9\":\"v\xC3\",\"\xF0\x9F\x98\x80\":[\"\xE0\xA0\"]}",
           "[\"a\\u00e9\\ud83d\\ude00\\n\\\"\\/\",\"\\uD800\\u0041\"]",
           "[1.25e-3,-0,-0.0,18446744073709551616,-9223372036854775809,1e400]",
           "[123456789,0.000001234,1E+21,99999999999999999999]",
           "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"c\": tru\n  }\n}\n",
           "\r\n\t [ \n\"\xFF\" ,\n\n x ]",
           "[{\"id\":1,\"name\":\"Zo\xC3\xA9\",\"ok\":true,\"n\":null,\"r\":0.5},"
           "{\"id\":2,\"name\":\"L\xC3\xA9on\",\"ok\":false,\"n\":null,\"r\":-12.75},"
           "{\"id\":3,\"name\":\"a\\\"b\",\"ok\":true,\"n\":[1,{\"x\":2}],\"r\":1e3}]   ",
           "{\"users\":[{\"a\":1,\"b\":\"x\"},{\"a\":2,\"b\":\"y\"}],\"total\":2}  x",
           "\"abc",
           "[1,2",
           "{\"a\":1,",
           "",
           "   ",
           "[[[[[[[[[[]]]]]]]]]]",
       }) {
    texts.push_back(text);
  }
  return texts;
}

TEST(DecodePieces, EveryCutOfEachText) {
  for (const std::string& text : edge_texts()) {
    for (size_t cut = 0; cut <= text.size(); ++cut) expect_split_invariant(text, {cut});
  }
}

TEST(DecodePieces, EveryByteItsOwnPiece) {
  for (const std::string& text : edge_texts()) {
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut < text.size(); ++cut) cuts.push_back(cut);
    expect_split_invariant(text, cuts);
  }
}

TEST(DecodePieces, EveryPairOfCutsInShortTexts) {
  for (const std::string& text : edge_texts()) {
    if (text.size() > 80) continue;
    for (size_t first = 0; first <= text.size(); ++first) {
      for (size_t second = first; second <= text.size(); ++second) {
        expect_split_invariant(text, {first, second});
      }
    }
  }
}

// `count` records of a users page with what real answers carry, compact; `spaced` adds spaces
// and line feeds between tokens.
std::string users_page(size_t count, bool spaced) {
  std::string sep = spaced ? " \n  " : "";
  std::string text = "{" + sep + "\"users\":" + sep + "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += "," + sep;
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"\xC3\x89lo\xC3\xAFse M\xC3\xBCller " +
            std::to_string(i % 97) + "\",\"issuer\":" +
            (i % 3 == 0 ? std::string("null") : "\"https:\\/\\/auth.exemple.fr\\/realms\\/t\"") +
            ",\"ratio\":0." + std::to_string(8444218515250481ULL - i) + ",\"tags\":[\"a\",\"b" +
            std::to_string(i % 5) + "\"],\"quota\":" + (i % 7 == 0 ? "-1" : "1000") +
            ",\"details\":{\"ip\":\"10.0.0." + std::to_string(i % 250) + "\"}}";
  }
  return text + "]" + sep + ",\"total\":" + std::to_string(count) + "}";
}

TEST(DecodePieces, RandomCutsOfLargeTexts) {
  std::mt19937_64 random(151221);
  std::vector<std::string> texts = {users_page(4000, false), users_page(2000, true)};
  // The same with a fault deep inside: an error far into the text, on a later line.
  std::string broken = users_page(2000, true);
  broken.insert(broken.size() * 3 / 4, ",,");
  texts.push_back(broken);
  std::string invalid = users_page(3000, false);
  for (size_t at = 100; at < invalid.size(); at += 9973) invalid[at] = '\xFF';
  texts.push_back(invalid);
  for (const std::string& text : texts) {
    for (int round = 0; round < 12; ++round) {
      std::vector<size_t> cuts;
      // Pieces from a few bytes to more than the decoder's window.
      size_t most = round % 3 == 0 ? 64 : round % 3 == 1 ? 5000 : 400000;
      for (size_t at = 1 + random() % most; at < text.size(); at += 1 + random() % most) {
        cuts.push_back(at);
      }
      expect_split_invariant(text, cuts);
    }
  }
}

TEST(DecodePieces, UnitsLongerThanTheWindowArriveInSmallPieces) {
  // A string and a number of megabytes, fed 1000 bytes at a time: the window grows with them.
  std::string long_string = "[\"" + std::string(3 << 20, 'x') + "\\n\xC3\xA9\"," +
                            std::string(1 << 20, '7') + ".5,\"end\"]";
  std::vector<size_t> cuts;
  for (size_t at = 1000; at < long_string.size(); at += 1000) cuts.push_back(at);
  expect_split_invariant(long_string, cuts);
}

TEST(DecodePieces, MemoryMadeReadyWhileWaitingChangesNothingAndEnds) {
  // Between pieces, prepare() faults in pages of the blocks already taken, a little at a time:
  // it ends, takes no memory of its own, and the result is the same.
  std::string text = users_page(6000, false);
  auto decode_with = [&](bool prepare) {
    TextDecoder decoder;
    int calls = 0;
    for (size_t at = 0; at < text.size(); at += 100000) {
      decoder.feed(std::string_view(text).substr(at, 100000));
      while (prepare && decoder.prepare()) {
        if (++calls > 1000) ADD_FAILURE() << "prepare() does not end";
        if (calls > 1000) break;
      }
    }
    auto document = decoder.finish();
    EXPECT_TRUE(document);
    return std::pair(compact(document->root()),
                     internal::ValueBits::storage(*document).arena.reserved() +
                         internal::ValueBits::storage(*document).strings.reserved());
  };
  EXPECT_EQ(decode_with(true), decode_with(false));
}

TEST(DecodePieces, AnErrorIsFinalWhateverFollows) {
  TextDecoder decoder;
  decoder.feed("[1,\n2,\n]");
  EXPECT_TRUE(decoder.failed());
  decoder.feed("and then anything at all, and a lot of it");
  auto result = decoder.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "trailing comma at line 3 column 1");

  // Nothing is certain while a text may still come right.
  TextDecoder waiting;
  waiting.feed("{\"a\":[1,2,tr");
  EXPECT_FALSE(waiting.failed());
  waiting.feed("ue]}");
  auto complete = waiting.finish();
  ASSERT_TRUE(complete);
  EXPECT_EQ(compact(complete->root()), "{\"a\":[1,2,true]}");
}

}  // namespace
}  // namespace tovra::json
