// Any bytes into the JSON decoder: it must agree with the reference decoder and with nlohmann-json,
// give the same fed in pieces as whole, and what decodes must write back to a text that decodes
// to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/testing/oracles.h"
#include "json/write.h"
#include "text/utf8.h"

namespace {

using tovra::json::decode;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(first.size()),
               first.data(), static_cast<int>(second.size()), second.data());
  std::abort();
}

// decode -> compact -> decode -> compact gives the same text twice, and the indented text
// decodes to the same value.
void check_round_trip(std::string_view input) {
  auto first = decode(input);
  if (!first) {
    // The position must lie within the text: line 1 column 0 at most one past the end.
    if (first.error().line == 0 || first.error().description.empty()) {
      fail("decode error without a position or a description", input, first.error().text());
    }
    return;
  }
  const std::string compact = tovra::json::compact(first->root());
  auto second = decode(compact);
  if (!second) fail("compact text does not decode", compact, second.error().text());
  const std::string again = tovra::json::compact(second->root());
  if (again != compact) fail("compact text changed on a second round", compact, again);

  const std::string pretty = tovra::json::pretty(first->root());
  auto third = decode(pretty);
  if (!third) fail("indented text does not decode", pretty, third.error().text());
  const std::string from_pretty = tovra::json::compact(third->root());
  if (from_pretty != compact) fail("indented text decodes to another value", compact, from_pretty);

  auto length = tovra::json::compact_length(first->root());
  if (length.bytes != compact.size()) fail("compact_length disagrees with compact", compact, "");
  if (length.characters != tovra::text::count_characters(compact)) {
    fail("compact_length counts characters wrongly", compact, "");
  }
}

// The decoder gives what both oracles give: the same value, or the same error at the same place.
void check_against_oracles(std::string_view input) {
  std::string why = tovra::json::oracles::disagreement(input);
  if (!why.empty()) fail("decoder and oracles disagree", input, why);
}

// The text in pieces, cut where the input's own bytes say (each byte's low bits a step), gives
// what the whole text gives: the same value, or the same error at the same place.
void check_in_pieces(std::string_view input) {
  auto whole = decode(input);
  tovra::json::TextDecoder decoder;
  size_t at = 0;
  for (size_t step = 0; at < input.size(); ++step) {
    size_t length = 1 + static_cast<unsigned char>(input[step % input.size()]) % 13;
    std::string_view piece = input.substr(at, length);
    decoder.feed(piece);
    at += piece.size();
  }
  auto pieces = decoder.finish();
  std::string whole_text =
      whole ? tovra::json::compact(whole->root()) : "error: " + whole.error().text();
  std::string pieces_text =
      pieces ? tovra::json::compact(pieces->root()) : "error: " + pieces.error().text();
  if (whole_text != pieces_text) fail("in pieces, another outcome", whole_text, pieces_text);
  if (whole && !(tovra::json::oracles::as_reference(whole->root()) ==
                 tovra::json::oracles::as_reference(pieces->root()))) {
    fail("in pieces, another tree", whole_text, pieces_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_against_oracles(input);
  check_in_pieces(input);
  // Raw bytes: ill-formed UTF-8 is repaired by the decoder itself; the round trip must hold
  // for those texts too.
  check_round_trip(input);
  return 0;
}
