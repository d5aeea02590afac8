// Where the bytes of an answer's body go as they arrive, for a caller that takes them in as they
// come rather than as one buffer of the whole body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/room.h"

namespace tovra::http {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The head of a final answer is in, with this status; its body, perhaps empty, follows. Each
  // answer begins anew: a redirect's, whose body is then dropped, and the next one's.
  virtual void begin(uint16_t status) = 0;
  // Room for the next bytes of the body: never empty. Memory that runs out, here or in
  // commit(), ends the process (base/out_of_memory.h): nothing is thrown back through the
  // libraries that call in here.
  virtual std::span<char> room() = 0;
  // `count` bytes were written at the start of room().
  virtual void commit(size_t count) = 0;
  // Nothing has arrived yet: a chance to do, a little at a time, work that the next bytes will
  // need (such as making memory ready). Returns whether there was any; then the caller looks
  // again for bytes before it waits for them.
  virtual bool prepare() { return false; }

  // Bytes that arrived in another buffer.
  virtual void take(std::string_view bytes) { pour(*this, bytes); }
};

}  // namespace tovra::http
