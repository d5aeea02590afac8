// Times the in-process phases of printing a large answer, each on the same text several times:
// decoding (which checks the UTF-8 of the strings) as the receive path does it, the text copied
// into the decoder's window piece by piece, and rendering as JSON and as a table (to a Writer on
// /dev/null).
//
// Usage: tovra-phases FILE [RUNS]
// The medians show which phase a change to the decoder or the renderers moved; `make bench`
// judges only whole runs of tovra-ctl.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/output/output.h"
#include "json/decode.h"

namespace {

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double time_ms(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tovra-phases FILE [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs < 1) runs = 1;
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  if (text.empty()) {
    std::fprintf(stderr, "tovra-phases: %s is empty or unreadable\n", argv[1]);
    return 1;
  }
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return 1;

  std::vector<double> decode, json, table;
  for (int run = 0; run < runs; ++run) {
    std::optional<tovra::Expected<tovra::json::Document, tovra::json::DecodeError>> document;
    // As the receive path decodes: piece by piece through the decoder's own window.
    decode.push_back(time_ms([&] {
      tovra::json::TextDecoder decoder;
      for (size_t at = 0; at < text.size();) {
        std::span<char> room = decoder.room();
        size_t count = std::min(room.size(), text.size() - at);
        std::memcpy(room.data(), text.data() + at, count);
        decoder.commit(count);
        at += count;
      }
      document.emplace(decoder.finish());
    }));
    if (!*document) {
      std::fprintf(stderr, "tovra-phases: %s\n", document->error().text().c_str());
      return 1;
    }
    for (auto [each_format, each_samples] :
         {std::pair{tovra::output::OutputFormat::Json, &json},
          std::pair{tovra::output::OutputFormat::Table, &table}}) {
      // Copies: clang does not let lambdas capture structured bindings.
      tovra::output::OutputFormat format = each_format;
      std::vector<double>* samples = each_samples;
      tovra::Writer out(null_fd);
      samples->push_back(time_ms([&] {
        tovra::output::print_value((*document)->root(), format, out);
        out.flush();
      }));
    }
  }
  std::printf("%zu bytes, median of %d runs: decode %.1f ms, json %.1f ms, table %.1f ms\n",
              text.size(), runs, median(decode), median(json), median(table));
  return 0;
}
