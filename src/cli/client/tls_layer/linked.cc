// For programs linked with OpenSSL itself: nothing to load.
#include "cli/client/tls_layer/load.h"

namespace tovra::tls_layer {

Expected<Ok, std::string> load() { return Ok{}; }

}  // namespace tovra::tls_layer
