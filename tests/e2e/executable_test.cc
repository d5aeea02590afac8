// The executable as it is built: position-independent, so that its own code and data are at a
// random address in every run, as the hardening checks of distributions expect; loading no
// shared library but those the link meant it to, each of which costs time at every start; and
// with few pages of data for the loader to relocate, since it writes each of them at every start
// (OpenSSL's tables of pointers are in the TLS layer, loaded only for TLS).
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::testing {
namespace {

// An object's file (the executable's unless told), read whole, and the parts of its ELF
// structure the tests look at.
struct Executable {
  std::string bytes;
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;

  bool load(const char* path = TOVRA_CTL_PATH) {
    std::ifstream file(path, std::ios::binary);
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

  // The entries of the dynamic section.
  std::vector<Elf64_Dyn> dynamic_entries() const {
    const Elf64_Phdr* dynamic = segment(PT_DYNAMIC);
    if (dynamic == nullptr || dynamic->p_offset + dynamic->p_filesz > bytes.size()) return {};
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    std::memcpy(entries.data(), bytes.data() + dynamic->p_offset,
                entries.size() * sizeof(Elf64_Dyn));
    return entries;
  }

  // The pages that the loader's relative relocations write, from the DT_RELR bitmaps: an even
  // word is an address to relocate, an odd one a bitmap of the 63 words after the last.
  // Empty when the relocations are not packed.
  std::set<uint64_t> relocated_pages() const {
    std::optional<size_t> table;
    uint64_t size = 0;
    for (const Elf64_Dyn& entry : dynamic_entries()) {
      if (entry.d_tag == DT_RELR) table = offset_of(entry.d_un.d_ptr);
      if (entry.d_tag == DT_RELRSZ) size = entry.d_un.d_val;
    }
    std::set<uint64_t> pages;
    if (!table || *table + size > bytes.size()) return pages;
    uint64_t next = 0;
    for (uint64_t at = 0; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + *table + at, sizeof word);
      if ((word & 1) == 0) {
        pages.insert(word / 4096);
        next = word + 8;
        continue;
      }
      for (int bit = 1; bit < 64; ++bit) {
        if ((word >> bit) & 1) pages.insert((next + (bit - 1) * 8) / 4096);
      }
      next += 63 * 8;
    }
    return pages;
  }

  // The DT_NEEDED names, in order.
  std::vector<std::string> needed() const {
    std::vector<std::string> names;
    std::vector<Elf64_Dyn> entries = dynamic_entries();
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

  // With its libraries linked in, the layer loads libc alone too, when a connection needs TLS.
  Executable layer;
  ASSERT_TRUE(layer.load(TOVRA_TLS_LAYER_FILE));
  EXPECT_EQ(layer.needed(), std::vector<std::string>{"libc.so.6"});
#endif
}

// Every page that a relative relocation writes is copied on write at every start, about 3 us
// each here: OpenSSL's tables, linked in, were about 100 of them. What is left is the
// executable's own (the command tree, libstdc++'s tables): 8 pages today.
TEST(Executable, RelocatesFewPagesAtStart) {
#ifndef TOVRA_EXECUTABLE_LINK_OPTIONS_APPLIED
  GTEST_SKIP() << "the sanitizers' builds link the executable with their own options";
#endif
  Executable executable;
  ASSERT_TRUE(executable.load());
  std::set<uint64_t> pages = executable.relocated_pages();
  EXPECT_GT(pages.size(), 0u) << "relocations not packed (DT_RELR)";
  EXPECT_LE(pages.size(), 16u);
}

}  // namespace
}  // namespace tovra::testing
