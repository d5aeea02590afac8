// The executable as it is built: position-independent, so that its own code and data are at a
// random address in every run; bound at once and read-only after loading, as the hardening
// checks of distributions expect; needing the system's TLS libraries unless it was built to
// carry them; and a copy of it alone, anywhere, doing https, /proc mounted or not.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_table.h"
#include "support/certificates.h"
#include "support/http2_server.h"
#include "support/process.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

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

  // The strings of the dynamic string table: imported and exported symbols, needed libraries.
  std::vector<std::string> dynamic_strings() const {
    std::vector<std::string> names;
    std::optional<size_t> strings;
    for (const Elf64_Dyn& entry : dynamic_entries()) {
      if (entry.d_tag == DT_STRTAB) strings = offset_of(entry.d_un.d_ptr);
    }
    std::optional<uint64_t> size = dynamic_value(DT_STRSZ);
    if (!strings || !size || *strings + *size > bytes.size()) return names;
    std::string_view table(bytes.data() + *strings, *size);
    for (size_t at = 0; at < table.size();) {
      size_t end = std::min(table.find('\0', at), table.size());
      names.emplace_back(table.substr(at, end - at));
      at = end + 1;
    }
    return names;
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
  // glibc alone: libc, the libm it ships with, and the loader named by the interpreter.
  const Elf64_Phdr* interpreter = executable.segment(PT_INTERP);
  ASSERT_NE(interpreter, nullptr);
  std::string loader = executable.bytes.c_str() + interpreter->p_offset;
  loader = loader.substr(loader.rfind('/') + 1);
  for (const std::string& name : needed) {
    EXPECT_TRUE(name == "libc.so.6" || name == "libm.so.6" || name == loader) << name;
  }
#else
  for (const char* name : {"libssl.so.3", "libcrypto.so.3", "libnghttp2.so.14", "libidn2.so.0"}) {
    EXPECT_EQ(needed.count(name), 1u) << name;
  }
#endif
}

// Built with Debian's hardening: libc's checked variants of the calls whose buffer sizes the
// compiler knows, and the stack protector's canary check.
TEST(Executable, CallsTheFortifiedFunctionsAndChecksItsStack) {
#ifdef TOVRA_SANITIZE
  GTEST_SKIP() << "the sanitizer build leaves buffer checks to ASan, without _FORTIFY_SOURCE";
#endif
  Executable executable;
  ASSERT_TRUE(executable.load());
  std::vector<std::string> names = executable.dynamic_strings();
  auto has = [&](auto&& predicate) { return std::any_of(names.begin(), names.end(), predicate); };
  EXPECT_TRUE(has([](const std::string& name) { return name == "__stack_chk_fail"; }));
  EXPECT_TRUE(has([](const std::string& name) {
    return name.size() > 4 && name.starts_with("__") && name.ends_with("_chk") &&
           name != "__stack_chk_fail";
  }));
}

// The same bytes from any build folder: neither the sources' path nor the build folder's is
// written into the executable, in its code or its debug information.
TEST(Executable, HoldsNoBuildPath) {
#ifdef TOVRA_SANITIZE
  GTEST_SKIP() << "the sanitizers write the source paths into their diagnostics";
#endif
  Executable executable;
  ASSERT_TRUE(executable.load());
  for (const char* path : {TOVRA_SOURCE_DIR "/", TOVRA_BINARY_DIR "/"}) {
    EXPECT_EQ(executable.bytes.find(path), std::string::npos) << path;
  }
}

// Neither build finds anything through /proc or beside itself: a copy in a folder of its own
// does https over HTTP/1.1 and HTTP/2, and so it does where /proc is hidden (a chroot, a
// sandbox), here under an empty tmpfs in a mount namespace of the test's own.
enum class Where { FreshFolder, ProcHidden };
enum class Protocol { Http11, Http2 };
struct CopyCase {
  const char* name;
  Where where;
  Protocol protocol;
};
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

const CopyCase kCopyCases[] = {
    {.name = "HTTP/1.1 from a fresh folder",
     .where = Where::FreshFolder,
     .protocol = Protocol::Http11},
    {.name = "HTTP/2 from a fresh folder",
     .where = Where::FreshFolder,
     .protocol = Protocol::Http2},
    {.name = "HTTP/1.1 with /proc hidden",
     .where = Where::ProcHidden,
     .protocol = Protocol::Http11},
    {.name = "HTTP/2 with /proc hidden", .where = Where::ProcHidden, .protocol = Protocol::Http2},
};

// What hides /proc before the command runs: a private mount namespace whose /proc is an empty
// tmpfs, checked to hold no /proc/self/exe.
std::vector<std::string> with_proc_hidden(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {
      "--mount",
      "--fork",
      "--propagation",
      "private",
      "--",
      "/bin/sh",
      "-c",
      "/bin/mount -t tmpfs -o ro tovra-empty /proc && test ! -e /proc/self/exe && exec \"$@\"",
      "sh"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

class ExecutableCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ExecutableCopy, DoesHttps) {
  const CopyCase& c = GetParam();
  if (c.where == Where::ProcHidden) {
#ifdef TOVRA_SANITIZE
    GTEST_SKIP() << "the sanitizers' runtime reads /proc (LeakSanitizer cannot run without it)";
#endif
    RunResult probe = run({.program = "unshare", .args = with_proc_hidden({"/bin/true"})});
    if (probe.status != 0) {
      GTEST_SKIP() << "cannot hide /proc in a mount namespace (needs root and unshare(2)): "
                   << probe.err;
    }
  }
  Pki pki;
  ASSERT_TRUE(pki.ok()) << "the openssl command could not make the test certificates";
  auto tls = server_tls(pki.identity("server"));
  ASSERT_NE(tls, nullptr);
  std::unique_ptr<ScriptedServer> http11;
  std::unique_ptr<Http2Server> http2;
  std::string url;
  if (c.protocol == Protocol::Http11) {
    http11 = std::make_unique<ScriptedServer>(reply(200, "{\"backends\":[]}"),
                                              ScriptedServer::Options{.tls = tls});
    ASSERT_TRUE(http11->ok());
    url = http11->url();
  } else {
    http2 = std::make_unique<Http2Server>(tls, "{\"backends\":[]}", nullptr);
    ASSERT_NE(http2->port(), 0);
    url = http2->url("");
  }

  TempDir folder;
  TempDir home;
  ASSERT_FALSE(folder.path().empty());
  ASSERT_FALSE(home.path().empty());
  const std::string copy = folder.file("tovra-ctl");
  std::filesystem::copy_file(tovra_ctl_path(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  std::vector<std::string> command = {copy, "--url", url, "--token", "T", "backends", "list"};
  RunOptions options{.env = {{"HOME", home.path()}, {"SSL_CERT_FILE", pki.ca()}}};
  if (c.where == Where::ProcHidden) {
    options.program = "unshare";
    options.args = with_proc_hidden(command);
  } else {
    options.program = copy;
    options.args.assign(command.begin() + 1, command.end());
  }
  RunResult ended = run(options);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, "(vide)\n");
  EXPECT_EQ(ended.err, "");
  if (http11) {
    EXPECT_EQ(http11->received().size(), 1u);
  } else {
    EXPECT_EQ(http2->requests(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(, ExecutableCopy, ::testing::ValuesIn(kCopyCases), RowName());

}  // namespace
}  // namespace tovra::testing
