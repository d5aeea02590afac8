// Makes OpenSSL callable. tovra-ctl loads OpenSSL, in a private shared object (the TLS layer),
// only when a connection first needs TLS: linked into the executable, the relocation of its
// tables would be paid at every start, by --help and plain-http requests too. Programs that
// link OpenSSL themselves (the tests, the tools) get a load() that has nothing to do.
#pragma once

#include <string>

#include "base/expected.h"

namespace tovra::tls_layer {

// Loads the TLS layer the first time: the file at a fixed place relative to the executable's
// own (TOVRA_TLS_LAYER_PATH, from its folder), never one that the environment names. Fails with
// a text that names the file and what is wrong with it, or throws std::bad_alloc when the
// loading failed for lack of memory; every OpenSSL call comes after a success.
Expected<Ok, std::string> load();

}  // namespace tovra::tls_layer
