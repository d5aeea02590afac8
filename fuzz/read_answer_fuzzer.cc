// Any status and body into read_answer: a decoded value or the one error the table gives, the same
// when the body is taken in piece by piece.
//
// Input: two bytes of status (big-endian), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "cli/client/admin_client.h"
#include "cli/client/answer_reader.h"
#include "cli/client/client_error.h"
#include "json/decode.h"
#include "json/write.h"
#include "text/utf8.h"

namespace {

using namespace tovra;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "read_answer: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// What an answer shows: its value, or its error text and causes.
std::string describe(const client::Answer& answer) {
  // The "value " prefix keeps a decoded value from comparing equal to an error whose text happens
  // to read the same.
  if (answer) return "value " + json::compact(answer->root());
  std::string text = client::error_text(answer.error());
  for (const std::string& cause : client::error_causes(answer.error())) text += " / " + cause;
  return text;
}

// The body taken in as it arrives, in pieces cut where its own bytes say.
client::Answer in_pieces(uint16_t status, std::string_view body) {
  // One reader serves one answer: begin with the status, take for each piece, then finish. An
  // empty body goes straight from begin to finish, and the modulo by its size is never reached.
  client::AnswerReader reader;
  reader.begin(status);
  size_t at = 0;
  for (size_t step = 0; at < body.size(); ++step) {
    // Pieces are 1 to 29 bytes: 'A' is 65, 65 % 29 is 7, so 8 bytes. The 1 guarantees progress,
    // the unsigned cast keeps bytes above 0x7F from giving a negative remainder, and substr
    // shortens the last piece.
    std::string_view piece =
        body.substr(at, 1 + static_cast<unsigned char>(body[step % body.size()]) % 29);
    reader.take(piece);
    at += piece.size();
  }
  return reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Any 16-bit status can occur, not just real HTTP ones: bytes 0x01 0xF4 give 500, two zero bytes
  // give 0.
  const uint16_t status = static_cast<uint16_t>(data[0] << 8 | data[1]);
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  // The reference decodes the repaired text while read_answer gets the raw body, so the checks
  // below also require ill-formed UTF-8 to be treated as this repair treats it.
  const std::string repaired = text::replace_invalid_utf8(body);
  auto reference = json::decode(repaired);
  const bool success = status >= 200 && status <= 299;

  client::Answer answer = client::read_answer(status, body);
  if (describe(in_pieces(status, body)) != describe(answer)) {
    fail("in pieces, another answer", describe(answer));
  }
  if (answer) {
    if (!success) fail("a decoded value for an error status");
    // Has to precede the comparison, which dereferences reference; fail does not return.
    if (!reference) fail("decoded a body the decoder refuses", repaired);
    if (json::compact(answer->root()) != json::compact(reference->root())) {
      fail("decoded to another value", repaired);
    }
    return 0;
  }

  const client::ClientError& error = answer.error();
  const std::string text = client::error_text(error);
  if (!text::is_valid_utf8(text)) fail("an error text that is not UTF-8", text);
  for (const std::string& cause : client::error_causes(error)) {
    if (!text::is_valid_utf8(cause)) fail("a cause that is not UTF-8", cause);
  }
  // On 2xx the sole error allowed is Undecodable, and only when the reference decoder refuses the
  // body too. That check also comes before reference.error() is read, which needs a failed decode.
  if (success) {
    const auto* undecodable = std::get_if<client::Undecodable>(&error);
    if (undecodable == nullptr) fail("a success status with an error other than Undecodable");
    if (reference) fail("refused a body the decoder takes", repaired);
    if (undecodable->status != status) fail("the status changed");
    if (undecodable->cause.text() != reference.error().text()) fail("another decoder error");
    return 0;
  }
  // For other statuses, whether the body decodes decides the error: Api needs a body that is JSON,
  // Unreadable one that is not.
  if (const auto* api = std::get_if<client::Api>(&error)) {
    if (!reference) fail("an API error from a body that is not JSON", repaired);
    if (api->status != status) fail("the status changed");
    return 0;
  }
  const auto* unreadable = std::get_if<client::Unreadable>(&error);
  if (unreadable == nullptr) fail("an error status with an unexpected error");
  if (reference) fail("unreadable, yet the body decodes", repaired);
  if (unreadable->body != client::shorten_body(repaired)) fail("not the shortened body");
  size_t characters = text::count_characters(unreadable->body);
  // The comparison above relies on shorten_body itself, so this bound checks that function
  // independently: 2000 characters plus 11 for the mark, counted in characters because the body
  // may hold multi-byte ones.
  if (characters > 2000 + 11) fail("a shortened body longer than 2000 characters and the mark");
  return 0;
}
