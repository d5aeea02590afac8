// read_answer's steps on a body taken in as it arrives: the status picks the reading, the
// decoder takes each piece, and an error answer keeps its body for the excerpt.
#include "cli/client/answer_reader.h"

#include <algorithm>
#include <utility>

#include "text/utf8.h"

namespace tovra::client {

namespace {

constexpr size_t kBodyExcerptCharacters = 2000;

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// The message of an error answer: error.message when both levels are objects and it is a string,
// its secrets masked; the program's own words otherwise, which are never masked.
std::string error_message(json::Value answer, const Secrets& secrets) {
  const json::Value* error = answer.find("error");  // nullptr when the answer is not an object
  if (error != nullptr) {
    const json::Value* message = error->find("message");
    if (message != nullptr && message->is_string()) return secrets.mask(message->as_string());
  }
  return "erreur inconnue";
}

}  // namespace

const Secrets AnswerReader::kNoSecrets;

void AnswerReader::begin(uint16_t status) {
  status_ = status;
  decoder_ = json::TextDecoder();
  room_ = nullptr;
  error_body_.clear();
}

std::span<char> AnswerReader::room() {
  std::span<char> room = decoder_.room();
  room_ = room.data();
  return room;
}

void AnswerReader::commit(size_t count) {
  if (!is_success(status_)) error_body_.append(room_, count);
  decoder_.commit(count);
}

void AnswerReader::take(std::string_view bytes) {
  if (!is_success(status_)) error_body_.append(bytes);
  decoder_.feed(bytes);
}

Answer AnswerReader::finish() {
  // The server's charset is ignored: the body is read as UTF-8, bad sequences replaced (the
  // decoder does that itself, checking the strings as it goes).
  auto decoded = decoder_.finish();
  if (is_success(status_)) {
    if (!decoded) return unexpected(ClientError(Undecodable{status_, std::move(decoded).error()}));
    return std::move(decoded).value();
  }
  if (!decoded) {
    std::string text = secrets_.mask(text::replace_invalid_utf8(error_body_));
    return unexpected(ClientError(Unreadable{status_, shorten_body(text)}));
  }
  return unexpected(ClientError(Api{status_, error_message(decoded->root(), secrets_)}));
}

Answer read_answer(uint16_t status, std::string_view body, const Secrets& secrets) {
  AnswerReader reader(secrets);
  reader.begin(status);
  reader.take(body);
  return reader.finish();
}

std::string shorten_body(std::string_view text) {
  if (text::count_characters(text) <= kBodyExcerptCharacters) return std::string(text);
  std::string shortened(text::first_characters(text, kBodyExcerptCharacters));
  shortened.append("… (tronqué)");
  return shortened;
}

}  // namespace tovra::client
