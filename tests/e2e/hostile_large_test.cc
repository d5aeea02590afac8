// A 1 GB answer through the real binary: read, decoded and printed whole, with the child's peak
// memory within 2.5 times the answer's size. Heavy: it runs only with TOVRA_E2E_HEAVY=1 set, alone
// (CI runs it on its own after the parallel suite).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cases.h"

namespace tovra::testing {
namespace {

constexpr uint64_t kAnswerBytes = uint64_t{1} << 30;

bool heavy_tests_enabled() {
  const char* flag = std::getenv("TOVRA_E2E_HEAVY");
  return flag != nullptr && std::string(flag) == "1";
}

// One audit-log-like record, every one of the same length so that the total can be exact.
std::string record(uint64_t index) {
  char id[21];
  std::snprintf(id, sizeof id, "%020llu", static_cast<unsigned long long>(index));
  return std::string("{\"action\":\"update\",\"actor\":\"admin-") + id +
         "\",\"at\":\"2026-12-21T08:00:00Z\",\"details\":\"quota changed from 1000 to 2000 "
         "tokens per day after a request of the team lead\",\"id\":\"" +
         id + "\",\"resource_type\":\"user\"}";
}

// Streams {"entries":[record,record,…]} of exactly kAnswerBytes bytes, without holding it.
void stream_large_answer(Peer& peer, bool chunked) {
  if (!peer.read_request()) return;
  const std::string open = "{\"entries\":[", close = "]}";
  const size_t per_record = record(0).size() + 1;  // with its comma
  // Pad the first record's details so that the sizes add up to the byte.
  uint64_t count = (kAnswerBytes - open.size() - close.size() + 1) / per_record;
  uint64_t used = open.size() + close.size() + count * per_record - 1;
  std::string first = record(0);
  first.insert(first.find(" tokens"), std::string(kAnswerBytes - used, '!'));

  std::string head = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n";
  head += chunked ? "transfer-encoding: chunked\r\n\r\n"
                  : "content-length: " + std::to_string(kAnswerBytes) + "\r\n\r\n";
  if (!peer.send(head)) return;
  std::string piece = open + first;
  auto flush = [&](bool force) {
    if (piece.size() < (1 << 20) && !force) return true;
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    bool sent = chunked ? peer.send(size_line + piece + "\r\n") : peer.send(piece);
    piece.clear();
    return sent;
  };
  for (uint64_t i = 1; i < count; ++i) {
    piece += ',';
    piece += record(i);
    if (!flush(false)) return;
  }
  piece += close;
  if (!flush(true)) return;
  if (chunked) peer.send("0\r\n\r\n");
}

TEST(HostileLarge, OneGigabyteAnswerWithinTwoAndAHalfTimesItsSize) {
  if (!heavy_tests_enabled()) GTEST_SKIP() << "set TOVRA_E2E_HEAVY=1 to run the 1 GB answer";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    ScriptedServer server([chunked](Peer& peer) { stream_large_answer(peer, chunked); });
    ASSERT_TRUE(server.ok());
    RunResult ended =
        run({.args = {"audit-log", "--limit", "1000"},
             .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}},
             .stdout_mode = Stdout::Discarded,
             .timeout = std::chrono::seconds(240),
             .memcheck = false});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    // A table of every record: at least as long as the answer itself.
    EXPECT_GT(ended.out_bytes, kAnswerBytes);
    const double peak_bytes = static_cast<double>(ended.max_rss_kb) * 1024.0;
    EXPECT_LE(peak_bytes, 2.5 * static_cast<double>(kAnswerBytes))
        << "peak RSS " << ended.max_rss_kb / 1024 << " MiB for a 1024 MiB answer";
    std::printf("peak RSS for a 1 GiB answer (%s): %ld MiB\n",
                chunked ? "chunked" : "content-length", ended.max_rss_kb / 1024);
  }
}

}  // namespace
}  // namespace tovra::testing
