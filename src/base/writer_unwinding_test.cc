// A writer sends what it holds when its scope ends normally, and drops it when an exception
// (memory that ran out halfway through an answer) ends the scope.
#include "base/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tovra {
namespace {

// What reached a file through a Writer on its descriptor, written by `write` in its own scope.
template <typename Write>
std::string through_file(Write write) {
  // A file in memory: nothing is written to any folder.
  int fd = ::memfd_create("tovra-writer", 0);
  if (fd < 0) return "(no temporary file)";
  write(fd);
  std::string content;
  char buffer[4096];
  ssize_t got;
  ::lseek(fd, 0, SEEK_SET);
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
  ::close(fd);
  return content;
}

TEST(WriterUnwinding, SendsWhatItHoldsUnlessAnExceptionEndsItsScope) {
  EXPECT_EQ(through_file([](int fd) {
              Writer out(fd);
              out.write("a whole answer\n");
            }),
            "a whole answer\n");
  EXPECT_EQ(through_file([](int fd) {
              try {
                Writer out(fd);
                out.write("half an ans");
                throw std::runtime_error("memory ran out");
              } catch (const std::runtime_error&) {
              }
            }),
            "");
  // A writer made while an exception is already on its way (in a destructor) still sends.
  EXPECT_EQ(through_file([](int fd) {
              struct WritesWhenDestroyed {
                int fd;
                ~WritesWhenDestroyed() {
                  Writer out(fd);
                  out.write("cleanup\n");
                }
              };
              try {
                WritesWhenDestroyed writes{fd};
                throw std::runtime_error("unwinding");
              } catch (const std::runtime_error&) {
              }
            }),
            "cleanup\n");
}

}  // namespace
}  // namespace tovra
