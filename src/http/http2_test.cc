// HTTP/2 against Debian's nghttpd: ALPN choice, lower-case fields, statuses, large bodies and
// several requests on one connection.
#include "http/http2.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/out_of_memory.h"
#include "http/body_sink.h"
#include "http/client.h"
#include "support/certificates.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::Pki;
using testing::Process;
using testing::TempDir;

class Http2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    docroot_.write("answer.json", "{\"over\":\"h2\"}");
    std::optional<testing::Listening> listening = testing::start_listening([this](uint16_t port) {
      return std::vector<std::string>{"nghttpd",         "-a",
                                      "127.0.0.1",       "-d",
                                      docroot_.path(),   std::to_string(port),
                                      pki_.server_key(), pki_.server_cert()};
    });
    if (listening) {
      port_ = listening->port;
      server_ = std::move(listening->process);
    }
    if (server_ == nullptr) GTEST_SKIP() << "nghttpd did not start";
    auto built = Client::build(Environment::from_pairs({{"SSL_CERT_FILE", pki_.ca()}}));
    ASSERT_TRUE(built) << built.error().text;
    client_ = std::make_unique<Client>(std::move(*built));
  }

  std::string url(std::string_view path) {
    return "https://localhost:" + std::to_string(port_) + std::string(path);
  }

  static std::optional<std::string> field(const Response& response, std::string_view name) {
    for (const Header& header : response.headers) {
      if (header.name == name) return header.value;
    }
    return std::nullopt;
  }

  Pki pki_;
  TempDir docroot_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(Http2, ChosenByAlpnAndAnswersAFile) {
  auto answer = client_->send(
      Request{"GET", url("/answer.json"), {{"Authorization", "Bearer t"}}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error().text << " / " << answer.error().causes.back();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.view(), "{\"over\":\"h2\"}");
  // nghttpd speaks only HTTP/2; its fields arrive in lower case.
  EXPECT_EQ(field(*answer, "server").value_or("").rfind("nghttpd", 0), 0u);
  EXPECT_EQ(field(*answer, "content-length"), "13");
}

TEST_F(Http2, ErrorStatusesAreAnswers) {
  auto answer = client_->send(Request{"GET", url("/missing"), {}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->status, 404);
}

TEST_F(Http2, RequestsWithBodiesAreSent) {
  // nghttpd answers a POST to a file with the file; what matters is that the body got through.
  auto answer =
      client_->send(Request{"POST",
                            url("/answer.json"),
                            {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
                            std::string(100000, 'x')});
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->status, 200);
}

TEST_F(Http2, LargeBodiesArriveWhole) {
  constexpr size_t kSize = 64u << 20;
  std::string content(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  docroot_.write("big.bin", content);
  auto answer = client_->send(Request{"GET", url("/big.bin"), {}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error().causes.back();
  ASSERT_EQ(answer->body.size(), kSize);
  EXPECT_TRUE(answer->body.view() == content);
  EXPECT_EQ(answer->body.capacity(), kSize);  // reserved from content-length
}

// Memory that runs out while nghttp2 hands over a body ends the process with the prepared line
// and status 1, from inside nghttp2's callback: no error of the exchange, nothing thrown back
// through nghttp2's frames. In a child process whose address space leaves too little room for
// the body.
TEST_F(Http2, MemoryThatRunsOutInABodyEndsTheProcessWithItsLine) {
#ifdef TOVRA_SANITIZE
  GTEST_SKIP() << "AddressSanitizer reserves far more than the limit here";
#endif
  constexpr size_t kSize = 96u << 20;
  docroot_.write("large.bin", std::string(kSize, 'x'));
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  ASSERT_GT(pages, 0);
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                      (rlim_t{32} << 20);
  int error_pipe[2];
  ASSERT_EQ(::pipe(error_pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(error_pipe[1], 2);
    set_out_of_memory_line("no room for the body\n");
    end_process_when_memory_runs_out();
    rlimit space{room, room};
    ::setrlimit(RLIMIT_AS, &space);
    ::_exit(client_->send(Request{"GET", url("/large.bin"), {}, std::nullopt}) ? 2 : 3);
  }
  ::close(error_pipe[1]);
  std::string written;
  char buffer[256];
  for (ssize_t got; (got = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<size_t>(got));
  }
  ::close(error_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "2: the body fitted; 3: an error of the exchange";
  EXPECT_EQ(written, "no room for the body\n");
}

TEST_F(Http2, ASinkTakesTheBodyAsItArrives) {
  // Takes the body as it comes, and notes each answer's status.
  class Sink final : public BodySink {
   public:
    void begin(uint16_t status) override {
      begins.push_back(status);
      body.clear();
    }
    std::span<char> room() override { return buffer_; }
    void commit(size_t count) override { body.append(buffer_, count); }
    std::vector<uint16_t> begins;
    std::string body;

   private:
    char buffer_[5000];
  };
  std::string content(8u << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  docroot_.write("big.bin", content);
  Sink sink;
  Request request{"GET", url("/big.bin"), {}, std::nullopt};
  request.body_sink = &sink;
  auto answer = client_->send(request);
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(sink.begins, std::vector<uint16_t>{200});
  EXPECT_TRUE(sink.body == content);
  EXPECT_TRUE(answer->body.empty());
}

TEST_F(Http2, SeveralRequestsInARun) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto answer = client_->send(
        Request{"GET", url(i % 2 == 0 ? "/answer.json" : "/missing"), {}, std::nullopt});
    ASSERT_TRUE(answer) << answer.error().causes.back();
    EXPECT_EQ(answer->status, i % 2 == 0 ? 200 : 404);
  }
}

TEST_F(Http2, ServerGoneMidRunIsAnError) {
  auto first = client_->send(Request{"GET", url("/answer.json"), {}, std::nullopt});
  ASSERT_TRUE(first) << first.error().causes.back();
  server_.reset();  // stops nghttpd by its pid
  auto second = client_->send(Request{"GET", url("/answer.json"), {}, std::nullopt});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "error sending request for url (" + url("/answer.json") + ")");
}

}  // namespace
}  // namespace tovra::http
