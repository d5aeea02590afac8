// The OpenSSL functions that the client calls, listed once with their types. The TLS layer, a
// private shared object that the executable loads when a connection first needs TLS, hands
// them over in one table (layer.cc); the executable defines a function of each name that calls
// through that table (on_demand.cc), so the code above calls OpenSSL as if it were linked in.
// The compiler holds every row to OpenSSL's own declaration of that name.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// X(return type, name, parameters, arguments)
#define TOVRA_OPENSSL_FUNCTIONS(X)                                                                 \
  X(void, BIO_clear_flags, (BIO * a0, int a1), (a0, a1))                                           \
  X(int, BIO_free, (BIO * a0), (a0))                                                               \
  X(void*, BIO_get_data, (BIO * a0), (a0))                                                         \
  X(int, BIO_get_new_index, (), ())                                                                \
  X(BIO_METHOD*, BIO_meth_new, (int a0, const char* a1), (a0, a1))                                 \
  X(int, BIO_meth_set_create, (BIO_METHOD * a0, int (*a1)(BIO*)), (a0, a1))                        \
  X(int, BIO_meth_set_ctrl, (BIO_METHOD * a0, long (*a1)(BIO*, int, long, void*)), (a0, a1))       \
  X(int, BIO_meth_set_destroy, (BIO_METHOD * a0, int (*a1)(BIO*)), (a0, a1))                       \
  X(int, BIO_meth_set_read_ex, (BIO_METHOD * a0, int (*a1)(BIO*, char*, size_t, size_t*)),         \
    (a0, a1))                                                                                      \
  X(int, BIO_meth_set_write_ex, (BIO_METHOD * a0, int (*a1)(BIO*, const char*, size_t, size_t*)),  \
    (a0, a1))                                                                                      \
  X(BIO*, BIO_new, (const BIO_METHOD* a0), (a0))                                                   \
  X(void, BIO_set_data, (BIO * a0, void* a1), (a0, a1))                                            \
  X(void, BIO_set_flags, (BIO * a0, int a1), (a0, a1))                                             \
  X(void, BIO_set_init, (BIO * a0, int a1), (a0, a1))                                              \
  X(void, CRYPTO_free, (void* a0, const char* a1, int a2), (a0, a1, a2))                           \
  X(int, CRYPTO_get_ex_new_index,                                                                  \
    (int a0, long a1, void* a2, CRYPTO_EX_new* a3, CRYPTO_EX_dup* a4, CRYPTO_EX_free* a5),         \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(void, ERR_clear_error, (), ())                                                                 \
  X(unsigned long, ERR_get_error, (), ())                                                          \
  X(unsigned long, ERR_peek_error, (), ())                                                         \
  X(const char*, ERR_reason_error_string, (unsigned long a0), (a0))                                \
  X(long, SSL_CTX_ctrl, (SSL_CTX * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))               \
  X(void, SSL_CTX_free, (SSL_CTX * a0), (a0))                                                      \
  X(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* a0), (a0))                                \
  X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* a0), (a0))                                           \
  X(void, SSL_CTX_set_default_read_buffer_len, (SSL_CTX * a0, size_t a1), (a0, a1))                \
  X(void, SSL_CTX_set_verify, (SSL_CTX * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))              \
  X(const char*, SSL_alert_desc_string_long, (int a0), (a0))                                       \
  X(int, SSL_connect, (SSL * a0), (a0))                                                            \
  X(long, SSL_ctrl, (SSL * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))                       \
  X(void, SSL_free, (SSL * a0), (a0))                                                              \
  X(void, SSL_get0_alpn_selected, (const SSL* a0, const unsigned char** a1, unsigned int* a2),     \
    (a0, a1, a2))                                                                                  \
  X(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * a0), (a0))                                          \
  X(int, SSL_get_error, (const SSL* a0, int a1), (a0, a1))                                         \
  X(void*, SSL_get_ex_data, (const SSL* a0, int a1), (a0, a1))                                     \
  X(long, SSL_get_verify_result, (const SSL* a0), (a0))                                            \
  X(SSL*, SSL_new, (SSL_CTX * a0), (a0))                                                           \
  X(int, SSL_peek_ex, (SSL * a0, void* a1, size_t a2, size_t* a3), (a0, a1, a2, a3))               \
  X(int, SSL_pending, (const SSL* a0), (a0))                                                       \
  X(int, SSL_read_ex, (SSL * a0, void* a1, size_t a2, size_t* a3), (a0, a1, a2, a3))               \
  X(int, SSL_set_alpn_protos, (SSL * a0, const unsigned char* a1, unsigned int a2), (a0, a1, a2))  \
  X(void, SSL_set_bio, (SSL * a0, BIO * a1, BIO * a2), (a0, a1, a2))                               \
  X(int, SSL_set_ex_data, (SSL * a0, int a1, void* a2), (a0, a1, a2))                              \
  X(void, SSL_set_info_callback, (SSL * a0, void (*a1)(const SSL* ssl, int type, int val)),        \
    (a0, a1))                                                                                      \
  X(int, SSL_write_ex, (SSL * a0, const void* a1, size_t a2, size_t* a3), (a0, a1, a2, a3))        \
  X(const SSL_METHOD*, TLS_client_method, (), ())                                                  \
  X(unsigned long, X509_NAME_hash_ex,                                                              \
    (const X509_NAME* a0, OSSL_LIB_CTX* a1, const char* a2, int* a3), (a0, a1, a2, a3))            \
  X(X509_STORE*, X509_STORE_CTX_get0_store, (const X509_STORE_CTX* a0), (a0))                      \
  X(STACK_OF(X509)*, X509_STORE_CTX_get1_certs, (X509_STORE_CTX * a0, const X509_NAME* a1),        \
    (a0, a1))                                                                                      \
  X(int, X509_STORE_CTX_get1_issuer, (X509 * *a0, X509_STORE_CTX * a1, X509 * a2), (a0, a1, a2))   \
  X(int, X509_STORE_add_cert, (X509_STORE * a0, X509 * a1), (a0, a1))                              \
  X(void*, X509_STORE_get_ex_data, (const X509_STORE* a0, int a1), (a0, a1))                       \
  X(int, X509_STORE_set_ex_data, (X509_STORE * a0, int a1, void* a2), (a0, a1, a2))                \
  X(int, X509_STORE_set_flags, (X509_STORE * a0, unsigned long a1), (a0, a1))                      \
  X(void, X509_STORE_set_get_issuer, (X509_STORE * a0, X509_STORE_CTX_get_issuer_fn a1), (a0, a1)) \
  X(void, X509_STORE_set_lookup_certs, (X509_STORE * a0, X509_STORE_CTX_lookup_certs_fn a1),       \
    (a0, a1))                                                                                      \
  X(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM * a0, const char* a1, size_t a2),         \
    (a0, a1, a2))                                                                                  \
  X(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * a0, const char* a1), (a0, a1))        \
  X(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM * a0, unsigned int a1), (a0, a1))    \
  X(void, X509_free, (X509 * a0), (a0))                                                            \
  X(X509_NAME*, X509_get_issuer_name, (const X509* a0), (a0))                                      \
  X(const char*, X509_verify_cert_error_string, (long a0), (a0))                                   \
  X(X509*, d2i_X509, (X509 * *a0, const unsigned char** a1, long a2), (a0, a1, a2))                \
  X(int, i2d_X509_NAME, (const X509_NAME* a0, unsigned char** a1), (a0, a1))

namespace tovra::tls_layer {

// The list above as its text, hashed (FNV-1a): builds of one version whose lists differ (a
// patched one, a checkout of another day) may make tables of one size whose places hold other
// functions, which only this tells apart.
constexpr uint64_t fingerprint_of(std::string_view text) {
  // The running value starts from FNV-1a's 64-bit offset basis, so an empty text would return this
  // number unchanged. The function is constexpr because both sides of the comparison have to be
  // constants: layer.cc stores one in a table built by the compiler, and load() holds the other.
  uint64_t hash = 0xcbf29ce484222325;
  // The XOR comes before the multiplication, which makes this FNV-1a and not FNV-1; the product
  // wraps modulo 2^64, as unsigned arithmetic defines. For "a", the low byte 0x25 becomes 0x44,
  // and the product is 0xaf63dc4c8601ec8c. The cast matters where char is signed: a byte such as
  // 0xC3 would otherwise widen to 0xFFFFFFFFFFFFFFC3 and flip the upper 56 bits too.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hash;
}
// The row of BIO_free becomes "int BIO_free(BIO * a0)" and a newline, and the compiler joins the
// strings of all rows into one literal. The # operator takes the columns as they are written, so
// the spelling of a type counts, even `BIO* a0` against `BIO * a0`, while a line break inside a
// column counts as one space. The arguments column is left out: only the forwarding functions use
// it, and it has no effect on the table's layout.
#define TOVRA_TLS_LAYER_TEXT(type, name, parameters, arguments) #type " " #name #parameters "\n"
// Each side computes this from the list it was compiled with, so the executable and the layer have
// to be rebuilt together after a change to a row's type, name or parameters, or to the order of
// the rows. A change inside OpenSSL's headers that leaves the rows as they are does not show here.
inline constexpr uint64_t kFingerprint =
    fingerprint_of(TOVRA_OPENSSL_FUNCTIONS(TOVRA_TLS_LAYER_TEXT));
#undef TOVRA_TLS_LAYER_TEXT

// What the layer exports under kSymbol: the functions, with what tells a layer of another
// build apart (an installation that mixes two versions, or two builds of one).
struct Functions {
  // Stays the first member, so that it lies at offset 0 however long the list of functions is.
  // load() compares it before the other two and stops at a difference, so the rest of a table of
  // another size is not read. With 8-byte pointers, one row more makes the table 8 bytes larger.
  uint32_t size;         // sizeof(Functions) where the table was made
  // Held in the table itself and not through a pointer, so the version needs no relocation.
  // layer.cc asserts that the text is shorter than the array, 31 characters at most, and fills a
  // zeroed table, which leaves the NUL in place. load() still bounds its search for the NUL by the
  // size of the array.
  char version[32];      // the project's version, NUL-terminated
  // Placed before the functions so that its offset does not depend on the list: with 8-byte
  // alignment, size is at 0, version at 4 to 35, four bytes of padding follow, this is at 40 and
  // the first function at 48. It is the last check in load(), made once size and version agree.
  uint64_t fingerprint;  // kFingerprint where the table was made
#define TOVRA_TLS_LAYER_FIELD(type, name, parameters, arguments) decltype(&::name) name;
  // The fields follow the order of the rows, so a row's place decides the offset at which the
  // executable looks for its function. A function that the client newly calls needs a row in the
  // list; that one row gives it a field here, an entry in make_table() and a forwarding function
  // in on_demand.cc.
  TOVRA_OPENSSL_FUNCTIONS(TOVRA_TLS_LAYER_FIELD)
#undef TOVRA_TLS_LAYER_FIELD
};

// Has to spell the name of the extern "C" variable that layer.cc defines. No compile-time check
// ties the two: with different spellings dlsym() returns null, and load() closes the layer and
// refuses it as not belonging to this tovra-ctl.
inline constexpr const char* kSymbol = "tovra_tls_layer";

}  // namespace tovra::tls_layer
