// The TLS layer loaded on demand, for tovra-ctl itself: the loader, and a function of each
// OpenSSL name the client calls that forwards to the layer's table.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "base/version.h"
#include "cli/client/tls_layer/functions.h"
#include "cli/client/tls_layer/load.h"

namespace tovra::tls_layer {
namespace {

// The layer's table once it is loaded. Nothing calls the forwarding functions before: the
// client loads the layer before it makes its TLS context, the source of every other OpenSSL
// object it uses.
const Functions* loaded = nullptr;

// The executable's own file, as the kernel knows it: the environment, the working directory
// and the name the program was started by have no say in it.
Expected<std::string, std::string> executable_path() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length < 0) return unexpected(std::string("/proc/self/exe: ") + std::strerror(errno));
  if (static_cast<size_t>(length) >= sizeof path) {
    return unexpected(std::string("/proc/self/exe: ") + std::strerror(ENAMETOOLONG));
  }
  return std::string(path, static_cast<size_t>(length));
}

// Whether a failed dlopen of `path` is memory running out: the loader says only "failed to map
// segment" (of the layer or of a library it needs) and leaves errno alone. Address space for
// twice the file (the layer's image is its file and a little zero-filled data) and for the
// system's libssl and libcrypto that it loads with TOVRA_STATIC_TLS off (about 6 MB, 32 MiB
// allowed), asked for without memory behind it, tells.
bool out_of_memory(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  size_t size = 2 * static_cast<size_t>(file.st_size) + (size_t{32} << 20);
  void* probe = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return errno == ENOMEM;
  munmap(probe, size);
  return false;
}

// What the loader cannot be trusted to survive in the file at `path`, checked before it is
// handed over: a file that is not a regular one (a named pipe would have dlopen wait for a writer
// forever, a terminal for input), and a layer cut short, whose segments the loader would map past
// the file's end and fault on (SIGBUS) at its first touch. A text naming the fault, or "" to let
// dlopen() judge the rest and say why in its own words (a file missing, unreadable, not ELF).
std::string unloadable(const std::string& path) {
  // Without blocking: a named pipe opens at once, to be refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat file;
  std::string fault;
  Elf64_Ehdr header;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    fault = "not a regular file";
  } else if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
             std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
             header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    const auto size = static_cast<uint64_t>(file.st_size);
    for (unsigned i = 0; i < header.e_phnum && fault.empty(); ++i) {
      Elf64_Phdr segment;
      if (pread(fd, &segment, sizeof segment,
                static_cast<off_t>(header.e_phoff + i * sizeof segment)) !=
          static_cast<ssize_t>(sizeof segment)) {
        break;  // the loader reads the same headers, and says so
      }
      if (segment.p_type == PT_LOAD &&
          (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
        fault = "file too short";  // the loader's own words for a file cut in its headers
      }
    }
  }
  close(fd);
  return fault;
}

}  // namespace

Expected<Ok, std::string> load() {
  if (loaded != nullptr) return Ok{};
  auto executable = executable_path();
  if (!executable) return unexpected("cannot find the TLS layer: " + executable.error());
  std::string path = executable->substr(0, executable->rfind('/') + 1) + TOVRA_TLS_LAYER_PATH;
  if (std::string fault = unloadable(path); !fault.empty()) {
    return unexpected("cannot load the TLS layer: " + path + ": " + fault);
  }
  // Every symbol bound now: a layer that does not fit this system fails here, with its reason,
  // rather than in the middle of a handshake.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    // Memory is the entry's to report, as for every other allocation that fails.
    if (out_of_memory(path)) throw std::bad_alloc();
    return unexpected("cannot load the TLS layer: " +
                      (reason != nullptr ? std::string(reason) : path));
  }
  const auto* table = static_cast<const Functions*>(dlsym(handle, kSymbol));
  if (table == nullptr || table->size != sizeof(Functions) ||
      std::string_view(table->version, strnlen(table->version, sizeof table->version)) !=
          kVersion ||
      table->fingerprint != kFingerprint) {
    dlclose(handle);
    return unexpected("cannot load the TLS layer: " + path + " is not the one of tovra-ctl " +
                      std::string(kVersion));
  }
  loaded = table;
  return Ok{};
}

}  // namespace tovra::tls_layer

extern "C" {
#define TOVRA_TLS_LAYER_FORWARD(type, name, parameters, arguments) \
  type name parameters { return tovra::tls_layer::loaded->name arguments; }
TOVRA_OPENSSL_FUNCTIONS(TOVRA_TLS_LAYER_FORWARD)
#undef TOVRA_TLS_LAYER_FORWARD
}
