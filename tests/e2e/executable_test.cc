// The executable as it is built: position-independent, so that its own code and data are at a
// random address in every run; bound at once and read-only after loading, as the hardening
// checks of distributions expect; and needing the system's TLS libraries unless it was built to
// carry them.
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

  // The value of a dynamic entry, or nothing.
  std::optional<uint64_t> dynamic_value(int64_t tag) const {
    for (const Elf64_Dyn& entry : dynamic_entries()) {
      if (entry.d_tag == tag) return entry.d_un.d_val;
    }
    return std::nullopt;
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

TEST(Executable, IsBoundAtOnceAndReadOnlyAfterLoading) {
  Executable executable;
  ASSERT_TRUE(executable.load());
  EXPECT_NE(executable.segment(PT_GNU_RELRO), nullptr);
  bool now = (executable.dynamic_value(DT_FLAGS).value_or(0) & DF_BIND_NOW) != 0 ||
             (executable.dynamic_value(DT_FLAGS_1).value_or(0) & DF_1_NOW) != 0;
  EXPECT_TRUE(now) << "no BIND_NOW";
}

// The default build takes OpenSSL's security fixes from the system's shared libraries; the
// self-contained one needs none of them on the machine it is copied to.
TEST(Executable, NeedsTheSystemTlsLibrariesUnlessBuiltToCarryThem) {
  Executable executable;
  ASSERT_TRUE(executable.load());
  std::set<std::string> needed;
  for (const std::string& name : executable.needed()) needed.insert(name);
#ifdef TOVRA_STATIC_TLS
  for (const char* name :
       {"libssl.so.3", "libcrypto.so.3", "libnghttp2.so.14", "libidn2.so.0", "libstdc++.so.6"}) {
    EXPECT_EQ(needed.count(name), 0u) << name;
  }
#else
  for (const char* name : {"libssl.so.3", "libcrypto.so.3", "libnghttp2.so.14", "libidn2.so.0"}) {
    EXPECT_EQ(needed.count(name), 1u) << name;
  }
#endif
}

}  // namespace
}  // namespace tovra::testing
