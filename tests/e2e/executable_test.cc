// The executable as it is built: position-independent, so that its own code and data are at a
// random address in every run, as the hardening checks of distributions expect.
#include <elf.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tovra::testing {
namespace {

TEST(Executable, IsPositionIndependent) {
  std::ifstream file(TOVRA_CTL_PATH, std::ios::binary);
  ASSERT_TRUE(file);
  Elf64_Ehdr header{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
  ASSERT_EQ(std::string(reinterpret_cast<char*>(header.e_ident), 4), std::string(ELFMAG, 4));
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  // ET_EXEC is loaded at the address it was linked for; ET_DYN with an interpreter is a PIE.
  EXPECT_EQ(header.e_type, ET_DYN);
  ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  file.seekg(static_cast<std::streamoff>(header.e_phoff));
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(segments.data()),
                        static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr))));
  bool interpreted = false;
  for (const Elf64_Phdr& segment : segments) interpreted |= segment.p_type == PT_INTERP;
  EXPECT_TRUE(interpreted);
}

}  // namespace
}  // namespace tovra::testing
