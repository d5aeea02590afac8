// The TLS layer loaded on demand, for tovra-ctl itself: the loader, and a function of each
// OpenSSL name the client calls that forwards to the layer's table.
#include <dlfcn.h>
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

}  // namespace

Expected<Ok, std::string> load() {
  if (loaded != nullptr) return Ok{};
  auto executable = executable_path();
  if (!executable) return unexpected("cannot find the TLS layer: " + executable.error());
  std::string path = executable->substr(0, executable->rfind('/') + 1) + TOVRA_TLS_LAYER_PATH;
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
          kVersion) {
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
