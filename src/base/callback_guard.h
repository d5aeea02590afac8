// Exceptions kept from crossing the C libraries that call back into this program.
#pragma once

#include <exception>
#include <utility>

namespace tovra {

// OpenSSL and nghttp2 call back into this program, and an exception (running out of memory,
// which the entry reports) must not unwind through their frames: they neither expect it nor
// release what they hold. A callback runs its body through run(): an exception is kept and the
// library gets the callback's failure value; the code that called into the library calls
// rethrow() once the library has returned, and the exception goes on from there.
class CallbackGuard {
 public:
  template <typename Body, typename Result>
  Result run(Body&& body, Result on_exception) noexcept {
    try {
      return std::forward<Body>(body)();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
      return on_exception;
    }
  }

  // The same for a callback that returns nothing.
  template <typename Body>
  void run(Body&& body) noexcept {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
    }
  }

  // Throws again the first exception a callback kept, if any.
  void rethrow() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  }

 private:
  std::exception_ptr pending_;
};

}  // namespace tovra
