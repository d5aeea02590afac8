// The executable as it is built: position-independent, so that its own code and data are at a
// random address in every run, as the hardening checks of distributions expect; and loading no
// shared library but those the link meant it to, each of which costs time at every start.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::testing {
namespace {

// The executable's file, read whole, and the parts of its ELF structure the tests look at.
struct Executable {
  std::string bytes;
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;

  bool load() {
    std::ifstream file(TOVRA_CTL_PATH, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof header) return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::string_view(bytes).substr(0, 4) != std::string_view(ELFMAG, 4) ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr) > bytes.size()) {
      return false;
    }
    segments.resize(header.e_phnum);
    std::memcpy(segments.data(), bytes.data() + header.e_phoff,
                segments.size() * sizeof(Elf64_Phdr));
    return true;
  }

  const Elf64_Phdr* segment(uint32_t type) const {
    for (const Elf64_Phdr& s : segments) {
      if (s.p_type == type) return &s;
    }
    return nullptr;
  }

  // The file offset of a virtual address, through the loadable segments.
  std::optional<size_t> offset_of(uint64_t address) const {
    for (const Elf64_Phdr& s : segments) {
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz) {
        return s.p_offset + (address - s.p_vaddr);
      }
    }
    return std::nullopt;
  }

  // The DT_NEEDED names, in order.
  std::vector<std::string> needed() const {
    std::vector<std::string> names;
    const Elf64_Phdr* dynamic = segment(PT_DYNAMIC);
    if (dynamic == nullptr || dynamic->p_offset + dynamic->p_filesz > bytes.size()) return names;
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    std::memcpy(entries.data(), bytes.data() + dynamic->p_offset,
                entries.size() * sizeof(Elf64_Dyn));
    std::optional<size_t> strings;
    for (const Elf64_Dyn& entry : entries) {
      if (entry.d_tag == DT_STRTAB) strings = offset_of(entry.d_un.d_ptr);
    }
    if (!strings) return names;
    for (const Elf64_Dyn& entry : entries) {
      if (entry.d_tag != DT_NEEDED || *strings + entry.d_un.d_val >= bytes.size()) continue;
      names.emplace_back(bytes.c_str() + *strings + entry.d_un.d_val);
    }
    return names;
  }
};

TEST(Executable, IsPositionIndependent) {
  Executable executable;
  ASSERT_TRUE(executable.load());
  // ET_EXEC is loaded at the address it was linked for; ET_DYN with an interpreter is a PIE.
  EXPECT_EQ(executable.header.e_type, ET_DYN);
  EXPECT_NE(executable.segment(PT_INTERP), nullptr);
}

TEST(Executable, LoadsOnlyTheLibrariesItWasLinkedTo) {
#ifndef TOVRA_EXECUTABLE_NEEDED
  GTEST_SKIP() << "the sanitizers' libraries, or the shared TLS ones, come with this build";
#else
  Executable executable;
  ASSERT_TRUE(executable.load());
  std::vector<std::string> expected;
  std::istringstream list(TOVRA_EXECUTABLE_NEEDED);
  for (std::string name; std::getline(list, name, ';');) expected.push_back(name);
  // The dynamic loader is there in any case.
  const Elf64_Phdr* interpreter = executable.segment(PT_INTERP);
  ASSERT_NE(interpreter, nullptr);
  std::string loader = executable.bytes.c_str() + interpreter->p_offset;
  loader = loader.substr(loader.rfind('/') + 1);
  std::vector<std::string> needed;
  for (const std::string& name : executable.needed()) {
    if (name != loader) needed.push_back(name);
  }
  EXPECT_EQ(needed, expected);
#endif
}

}  // namespace
}  // namespace tovra::testing
