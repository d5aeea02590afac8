// Turning an answer's status and body into the decoded answer or the error the user reads, with
// the body decoded as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/redact.h"
#include "cli/client/client_error.h"
#include "http/body_sink.h"
#include "json/decode.h"
#include "json/value.h"

namespace tovra::client {

using Answer = Expected<json::Document, ClientError>;

// Takes an answer's body as the HTTP client receives it, each piece decoded before the next one
// is read, and gives what read_answer() gives for the whole body. It keeps the decoded tree, not
// the body; an error answer's body is kept too, for its excerpt (error bodies are short). A body
// that fails to arrive whole is the HTTP client's error, whatever was decoded of it: finish()
// is for a body that arrived whole.
class AnswerReader final : public http::BodySink {
 public:
  // `secrets` are masked in an error body before its excerpt is cut; they must outlive the
  // reader.
  explicit AnswerReader(const Secrets& secrets = kNoSecrets) : secrets_(secrets) {}

  void begin(uint16_t status) override;
  std::span<char> room() override;
  void commit(size_t count) override;
  void take(std::string_view bytes) override;
  bool prepare() override { return decoder_.prepare(); }

  // The body arrived whole: the decoded answer, or the error the user reads.
  Answer finish();

 private:
  static const Secrets kNoSecrets;

  const Secrets& secrets_;
  uint16_t status_ = 0;
  json::TextDecoder decoder_;
  char* room_ = nullptr;    // where the last room() began
  std::string error_body_;  // of an error answer
};

// Turns a status and a body into the decoded answer or the error the user reads. The secrets
// are masked in an error body before its excerpt is cut, so that no cut leaves a piece of one.
Answer read_answer(uint16_t status, std::string_view body, const Secrets& secrets = {});

// The text unchanged up to 2000 characters; beyond, its first 2000 and "… (tronqué)".
std::string shorten_body(std::string_view text);

}  // namespace tovra::client
