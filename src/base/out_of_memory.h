// What the process does when memory runs out: it writes one line prepared beforehand and ends at
// once with status 1, as git's xmalloc dies. Nothing is unwound, flushed or put together: with
// no memory left nothing could be, and half an answer must not go out as if it were whole.
#pragma once

#include <string_view>

namespace tovra {

// The line that out_of_memory() writes from now on; it must stay valid for the whole run (a
// constant). The entry changes it as the run moves on, so that it tells what had no room.
void set_out_of_memory_line(std::string_view line);

// Writes the line to standard error with write(2) and ends the process with status 1, without
// running destructors or handlers. For every allocation that fails outside operator new (a
// failed malloc, realloc or mmap, a library that reports its own), called where it is found.
[[noreturn]] void out_of_memory() noexcept;

// Makes operator new end the process through out_of_memory() instead of throwing
// std::bad_alloc.
void end_process_when_memory_runs_out();

}  // namespace tovra
