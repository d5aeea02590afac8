// Shared objects found where tovra-ctl's TLS layer belongs, as a partly upgraded or damaged
// installation would hold. Built twice: the layer of another version, which exports the table's
// symbol with another version in it and none of OpenSSL's functions; and with
// TOVRA_FOREIGN_OBJECT, a library of something else, without the table.
#include <cstdint>

struct OtherTable {
  uint32_t size;
  char version[32];
};

#ifndef TOVRA_FOREIGN_OBJECT
extern "C" __attribute__((visibility("default")))
const OtherTable tovra_tls_layer = {sizeof(OtherTable), "0.0.1"};
#else
extern "C" __attribute__((visibility("default")))
const OtherTable some_other_table = {sizeof(OtherTable), "0.0.1"};
#endif
