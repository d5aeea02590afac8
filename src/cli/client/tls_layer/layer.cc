// The TLS layer: the one source of the private shared object that carries OpenSSL. It exports a
// single table of the functions the client calls; the link hides everything else, OpenSSL's
// own symbols included, so that nothing of it can clash with or stand in for another library.
#include <cstddef>

#include "base/version.h"
#include "cli/client/tls_layer/functions.h"

namespace {

constexpr tovra::tls_layer::Functions make_table() {
  tovra::tls_layer::Functions table{};
  static_assert(tovra::kVersion.size() < sizeof table.version);
  table.size = sizeof table;
  table.fingerprint = tovra::tls_layer::kFingerprint;
  for (size_t i = 0; i < tovra::kVersion.size(); ++i) {
    table.version[i] = tovra::kVersion[i];
  }
#define TOVRA_TLS_LAYER_ENTRY(type, name, parameters, arguments) table.name = &::name;
  TOVRA_OPENSSL_FUNCTIONS(TOVRA_TLS_LAYER_ENTRY)
#undef TOVRA_TLS_LAYER_ENTRY
  return table;
}

}  // namespace

// Filled in by the loader's relocations alone: no code of the layer runs when it is loaded.
extern "C" __attribute__((visibility(
    "default"))) constinit const tovra::tls_layer::Functions tovra_tls_layer = make_table();
