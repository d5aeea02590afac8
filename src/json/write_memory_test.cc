// The writers when memory runs out while they write: the indented writer finishes its text
// without its cache, and a staging buffer left by an exception hands nothing over.
//
// This file replaces the global operator new of the json tests, so that a test can make every
// allocation fail for a while; the rest of the time it is malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "base/writer.h"
#include "json/decode.h"
#include "json/internal/staged_writer.h"
#include "json/write.h"

namespace {
std::atomic<bool> refuse_allocations{false};
}  // namespace

// GCC knows operator new and free apart, and sees them meet here through malloc, as meant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The whole family, so that every form of new and delete meets its own counterpart.
void* operator new(std::size_t size) {
  if (refuse_allocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_allocations.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace tovra::json {
namespace {

using internal::StagedWriter;

// Every allocation fails while the object lives.
struct NoMemory {
  NoMemory() { refuse_allocations = true; }
  ~NoMemory() { refuse_allocations = false; }
};

// What `write(writer)` sent through a Writer on a string whose room is taken beforehand, so
// that the Writer itself needs no memory while `write` runs.
template <typename Write>
std::string written_by(Write write) {
  std::string text;
  text.reserve(size_t{1} << 20);
  {
    Writer out(&text);
    write(out);
  }
  return text;
}

TEST(WriteWithoutMemory, IndentedTextIsWholeWithoutTheLayoutCache) {
  // Records of one layout at two depths, so that the cache would be built and used at both.
  std::string text = "{\"rows\":[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\\u00e9" + std::to_string(i) +
            "\",\"owner\":{\"a\":true,\"b\":null},\"tags\":[]}";
  }
  text += "]}";
  auto document = decode(text);
  ASSERT_TRUE(document) << document.error().text();
  const std::string expected = pretty(document->root());

  std::string written = written_by([&](Writer& out) {
    NoMemory no_memory;
    write_pretty(document->root(), out);
  });
  EXPECT_EQ(written, expected);
}

TEST(WriteWithoutMemory, AStagingBufferEndedByAnExceptionHandsNothingOver) {
  std::string written = written_by([](Writer& out) {
    try {
      StagedWriter staged(out);
      staged.write("{\"half\": ");
      throw std::runtime_error("memory ran out");
    } catch (const std::runtime_error&) {
    }
    StagedWriter after(out);
    after.write("{}\n");
  });
  EXPECT_EQ(written, "{}\n");
}

}  // namespace
}  // namespace tovra::json
