// Work cut into pieces that are made side by side on other threads and used in order.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

namespace tovra {

// How many threads one large piece of work may keep busy: the machine's cores, at most 8
// (beyond that, memory bandwidth rather than cores sets the pace).
inline size_t parallel_workers() {
  size_t cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return cores < 8 ? cores : 8;
}

// Calls make(i) for every i in [0, count) on other threads, at most `workers` at a time, and
// use(i, result) on the calling thread for i = 0, 1, 2... in that order. A result is made at
// most `workers` pieces ahead of its use, so memory stays bounded whatever `count` is. `make`
// runs side by side with itself and with `use`: it may only read what they share. When no
// thread can be had, the piece is made on the calling thread instead; an exception of `make`
// comes out of this call.
template <typename Make, typename Use>
void in_order(size_t count, size_t workers, Make make, Use use) {
  using Result = decltype(make(size_t{0}));
  std::deque<std::future<Result>> pending;
  size_t next = 0;
  auto launch = [&] {
    try {
      pending.push_back(std::async(std::launch::async, make, next));
    } catch (const std::system_error&) {
      pending.push_back(std::async(std::launch::deferred, make, next));
    }
    ++next;
  };
  if (workers == 0) workers = 1;
  while (next < count && pending.size() < workers) launch();
  for (size_t i = 0; i < count; ++i) {
    Result result = pending.front().get();
    pending.pop_front();
    if (next < count) launch();  // keeps the threads busy while this piece is used
    use(i, result);
  }
}

}  // namespace tovra
