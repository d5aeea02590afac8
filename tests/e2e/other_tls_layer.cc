// A TLS layer of another version, as a partly upgraded installation would hold: it exports the
// table's symbol, with another version in it, and none of OpenSSL's functions.
#include <cstdint>

struct OtherTable {
  uint32_t size;
  char version[32];
};

extern "C" __attribute__((visibility("default")))
const OtherTable tovra_tls_layer = {sizeof(OtherTable), "0.0.1"};
