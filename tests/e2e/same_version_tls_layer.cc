// A TLS layer of this version from a build whose list of OpenSSL functions is not this one's
// (a patched build, a checkout of another day): a table of the right size and version, whose
// places hold other functions than the executable calls through them. Here they hold none.
#include <cstddef>

#include "base/version.h"
#include "cli/client/tls_layer/functions.h"

namespace {

constexpr tovra::tls_layer::Functions make_table() {
  tovra::tls_layer::Functions table{};
  table.size = sizeof table;
  for (size_t i = 0; i < tovra::kVersion.size(); ++i) table.version[i] = tovra::kVersion[i];
  return table;
}

}  // namespace

extern "C" __attribute__((visibility(
    "default"))) constinit const tovra::tls_layer::Functions tovra_tls_layer = make_table();
