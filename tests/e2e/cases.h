// End-to-end cases as data, curl-style: the server's reply, the command line and environment,
// the request the server must receive, and what the program must print and return; and the
// answers of the administration API that the cases are given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/scripted_server.h"

namespace tovra::testing {

// The token every case runs with unless it says otherwise; no output may ever contain it.
inline constexpr std::string_view kToken = "tok-S3CR3T-never-printed";

// The error text of an id "." or "..", which would address another resource.
inline const std::string kDotRefused =
    "chemin refusé : un identifiant « . » ou « .. » désignerait une autre ressource";

// The token of the cases that play a hostile server: recognisable, so that finding it in any
// output is a leak.
inline constexpr std::string_view kSecretToken = "tok-H0ST1LE-S3CR3T-7f3a9c";

// Answers as the administration API sends them, each followed by the end of the connection.
// A complete answer with a Content-Length; `extra_headers` are lines ending in "\r\n".
Reply http_reply(int status, std::string_view reason, std::string_view body,
                 std::string_view content_type = "application/json",
                 std::string_view extra_headers = {});
// A JSON answer with status 200.
Reply json_reply(std::string_view body, int status = 200);
// A JSON error answer {"error":{"message":…}} (the message is inserted as is).
Reply error_reply(int status, std::string_view message);
// A 204 without a body.
Reply no_content_reply();
// Headers announcing `announced` bytes of body, then only `body` before the connection closes.
Reply truncated_reply(std::string_view body, size_t announced);
// The connection is closed as soon as the request has been read.
Reply closed_reply();

// How a case's expected standard error is compared.
enum class Match { Exact, Prefix };

struct Case {
  std::string name;
  Reply reply;
  // After the program name; "{url}" in a word is replaced by the server's base URL.
  std::vector<std::string> args;
  // The request line the server must see; empty when no request may reach it.
  std::string request;
  // The exact body bytes; nothing when the request must have no body.
  std::optional<std::string> body;
  std::string out;
  std::string err;
  int status = 0;
  Match err_match = Match::Exact;
  // Added to (or replacing) the default TOVRA_URL={url} and TOVRA_ADMIN_TOKEN=kToken; a value
  // of "{unset}" removes the variable.
  std::vector<std::pair<std::string, std::string>> env = {};
  Stdin stdin_mode = Stdin::Empty;
  std::string stdin_data = {};
  Stdout stdout_mode = Stdout::Capture;
  Stderr stderr_mode = Stderr::Capture;
  // The token the request must carry (kToken by default).
  std::string token = std::string(kToken);
};

// Runs one case against a fresh scripted server and checks everything it states, including
// the headers every request must carry and that the token appears in no output.
void run_case(const Case& c);
// Runs each case under its own trace.
void run_cases(std::span<const Case> cases);

// `text` with every "{url}" replaced by `url`.
std::string with_url(std::string text, const std::string& url);

}  // namespace tovra::testing
