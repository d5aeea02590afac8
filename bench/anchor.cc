// The decode anchor of the benchmarks: one file decoded several times in one process, by
// tovra's decoder or by simdjson's DOM parser, the first parse (what a command-line process
// meets) apart from the later ones (warm); and the time of writing a number of bytes at memory
// speed, for the floor of a whole run.
//
// Usage: tovra-anchor tovra|window|simdjson FILE RUNS   prints "FIRST LATER" in seconds, LATER
//                                                       the median of the parses after the first
//        tovra-anchor memory BYTES                      prints the seconds of copying BYTES
// `tovra` decodes the text where it stands; `window` as the receive path does, the text copied
// into the decoder's window piece by piece.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "simdjson.h"

namespace {

double seconds(const std::function<bool()>& work, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int report(std::vector<double> times) {
  double first = times.front();
  std::vector<double> later(times.begin() + 1, times.end());
  std::sort(later.begin(), later.end());
  std::printf("%.6f %.6f\n", first, later.empty() ? first : later[later.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "memory") {
    size_t bytes = std::strtoull(argv[2], nullptr, 10);
    // The source and the target warm, as a writer's buffer and the tree are: the best case.
    std::vector<char> from(bytes, 'x'), to(bytes, 'y');
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      bool ok = true;
      times.push_back(seconds(
          [&] {
            std::memcpy(to.data(), from.data(), bytes);
            return to[bytes / 2] == 'x';
          },
          ok));
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f\n", times[times.size() / 2]);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: tovra-anchor tovra|window|simdjson FILE RUNS | memory BYTES\n");
    return 2;
  }
  std::string_view mode = argv[1];
  int runs = std::max(2, std::atoi(argv[3]));
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  if (text.empty()) {
    std::fprintf(stderr, "tovra-anchor: %s is empty or unreadable\n", argv[2]);
    return 1;
  }
  std::vector<double> times;
  bool ok = true;
  if (mode == "simdjson") {
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (int run = 0; run < runs && ok; ++run) {
      times.push_back(seconds(
          [&] {
            simdjson::dom::element root;
            return parser.parse(padded).get(root) == simdjson::SUCCESS;
          },
          ok));
    }
  } else if (mode == "tovra") {
    for (int run = 0; run < runs && ok; ++run) {
      times.push_back(seconds([&] { return static_cast<bool>(tovra::json::decode(text)); }, ok));
    }
  } else if (mode == "window") {
    for (int run = 0; run < runs && ok; ++run) {
      times.push_back(seconds(
          [&] {
            tovra::json::TextDecoder decoder;
            for (size_t at = 0; at < text.size();) {
              std::span<char> room = decoder.room();
              size_t count = std::min(room.size(), text.size() - at);
              std::memcpy(room.data(), text.data() + at, count);
              decoder.commit(count);
              at += count;
            }
            return static_cast<bool>(decoder.finish());
          },
          ok));
    }
  } else {
    std::fprintf(stderr, "tovra-anchor: unknown mode %s\n", argv[1]);
    return 2;
  }
  if (!ok) {
    std::fprintf(stderr, "tovra-anchor: %s does not decode\n", argv[2]);
    return 1;
  }
  return report(times);
}
