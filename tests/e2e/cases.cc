// The runner of the end-to-end case tables.
#include "cases.h"

#include <gtest/gtest.h>

namespace tovra::testing {

// Builds the scripted replies and carries out a Case: it starts a server, puts the server's URL
// into the arguments, environment and expected texts, runs the program once, then compares the
// outcome and the recorded request. The server has to exist first because its URL is known only
// then, and the requests are read after the program has ended. Each reply built here closes the
// connection.
Reply http_reply(int status, std::string_view reason, std::string_view body,
                 std::string_view content_type, std::string_view extra_headers) {
  std::string fields;
  if (!content_type.empty()) fields = "Content-Type: " + std::string(content_type) + "\r\n";
  fields += extra_headers;
  fields += "Connection: close\r\n";
  return {answer(status, reason, body, fields), Reply::After::Close};
}

Reply json_reply(std::string_view body, int status) {
  return http_reply(status, status == 200 ? "OK" : "Status", body);
}

Reply error_reply(int status, std::string_view message) {
  return http_reply(status, "Error", "{\"error\":{\"message\":\"" + std::string(message) + "\"}}");
}

Reply no_content_reply() {
  return {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", Reply::After::Close};
}

// The body is cut short only if announced exceeds its size: the 8 bytes of {"used": announced as
// 100 leave the client waiting for 92 more when the connection closes.
Reply truncated_reply(std::string_view body, size_t announced) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + std::string(body),
          Reply::After::Close};
}

Reply closed_reply() { return {"", Reply::After::Close}; }

std::string with_url(std::string text, const std::string& url) {
  for (size_t at = text.find("{url}"); at != std::string::npos; at = text.find("{url}", at)) {
    text.replace(at, 5, url);
    // Skips the inserted text, so a url that itself contained "{url}" would not be expanded again
    // without end.
    at += url.size();
  }
  return text;
}

namespace {

void check_headers(const Case& c, const Received& request) {
  // Comparing the whole list makes a repeated header fail as well as a missing or different one.
  EXPECT_EQ(request.values("authorization"), std::vector<std::string>{"Bearer " + c.token});
  if (c.body) {
    EXPECT_EQ(request.values("content-type"), std::vector<std::string>{"application/json"});
  } else {
    EXPECT_TRUE(request.values("content-type").empty());
  }
  EXPECT_EQ(request.values("accept"), std::vector<std::string>{"*/*"});
  EXPECT_TRUE(request.values("user-agent").empty());
  EXPECT_TRUE(request.values("accept-encoding").empty());
  EXPECT_EQ(request.values("host").size(), 1u);
}

}  // namespace

void run_case(const Case& c) {
  ScriptedServer server(c.reply);
  // A fatal failure leaves only this function, so run_cases goes on to the next row.
  ASSERT_TRUE(server.ok());
  const std::string url = server.url();

  RunOptions options;
  for (const std::string& word : c.args) options.args.push_back(with_url(word, url));
  options.env = {{"TOVRA_URL", url}, {"TOVRA_ADMIN_TOKEN", std::string(kToken)}};
  // Removing the name before adding it keeps one entry per variable, so a case's value replaces
  // the default; for "{unset}" only the removal happens.
  for (const auto& [name, value] : c.env) {
    // An init-capture: clang before 16 cannot capture a structured binding.
    std::erase_if(options.env, [&name = name](const auto& entry) { return entry.first == name; });
    if (value != "{unset}") options.env.emplace_back(name, with_url(value, url));
  }
  options.stdin_mode = c.stdin_mode;
  options.stdin_data = c.stdin_data;
  options.stdout_mode = c.stdout_mode;
  options.stderr_mode = c.stderr_mode;
  options.timeout = std::chrono::seconds(15);

  RunResult result = run(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, with_url(c.out, url));
  const std::string err = with_url(c.err, url);
  if (c.err_match == Match::Exact) {
    EXPECT_EQ(result.err, err);
  } else {
    // substr stops at the end of a shorter stderr, so too little output fails the comparison
    // instead of throwing.
    EXPECT_EQ(result.err.substr(0, err.size()), err) << "whole stderr: " << result.err;
  }
  EXPECT_EQ(result.out.find(kToken), std::string::npos);
  EXPECT_EQ(result.err.find(kToken), std::string::npos);

  std::vector<Received> requests = server.received();
  if (c.request.empty()) {
    // The message is evaluated only on failure, when the list has an element, so front() is valid.
    EXPECT_TRUE(requests.empty()) << "unexpected request: " << requests.front().request_line();
    return;
  }
  // Must be fatal, because front() on an empty list is undefined.
  ASSERT_EQ(requests.size(), 1u);
  const Received& request = requests.front();
  EXPECT_EQ(request.request_line(), c.request);
  EXPECT_TRUE(request.complete);
  if (c.body) {
    EXPECT_EQ(request.body, *c.body);
  } else {
    EXPECT_EQ(request.body, "");
    EXPECT_TRUE(request.values("transfer-encoding").empty());
    // A request without a body may omit Content-Length or send 0; both pass.
    for (const std::string& length : request.values("content-length")) {
      EXPECT_EQ(length, "0");
    }
  }
  check_headers(c, request);
}

void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Adds the case name to failures reported inside run_case, which would otherwise point at the
    // same lines for every row.
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

}  // namespace tovra::testing
