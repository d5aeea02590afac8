// Any certificate file into the trust store's readers: PEM blocks, base64, the DER walk and the
// name key. Never a crash; the same blocks whatever pieces the text arrives in; a certificate
// taken is one OpenSSL can at least start to read, and its subject's key the one its bytes give.
//
// Input: the text of a certificate file. Its first byte also picks the size of the pieces.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/pem.h"
#include "http/strings.h"

namespace {

using namespace tovra;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "pem: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  http::PemScan whole = http::scan_pem(text);

  // The same text in pieces, as a file is read.
  size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  http::PemReader reader;
  std::vector<std::string> certificates;
  size_t rejected = 0;
  std::string der;
  for (size_t have = std::min(piece, size);;) {
    bool complete = have == size;
    auto block = reader.next(text.substr(0, have), complete, &der);
    if (block == http::PemReader::Block::End) break;
    if (block == http::PemReader::Block::NeedMore) {
      if (complete) fail("more asked of a complete text", text);
      have = std::min(have + piece, size);
    } else if (block == http::PemReader::Block::Certificate) {
      certificates.push_back(der);
    } else {
      ++rejected;
    }
  }
  if (certificates != whole.certificates || rejected != whole.rejected) {
    fail("pieces give other blocks than the whole", text);
  }

  for (const std::string& certificate : whole.certificates) {
    auto subject = http::certificate_subject(certificate);
    if (!subject) fail("a certificate taken without a subject", certificate);
    http::name_key(*subject);
  }
  // The input as a name, when OpenSSL reads one: the same name with every value rewritten as a
  // UTF8String is, for OpenSSL, most often the same name; its key must then be the same.
  std::string key = http::name_key(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  X509_NAME* name = d2i_X509_NAME(nullptr, &bytes, static_cast<long>(size));
  if (name != nullptr && !key.starts_with("?")) {
    X509_NAME* copy = X509_NAME_new();
    bool copied = copy != nullptr;
    int previous_set = -1;
    for (int i = 0; copied && i < X509_NAME_entry_count(name); ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      unsigned char* utf8 = nullptr;
      int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
      int set = X509_NAME_ENTRY_set(entry);
      copied = length >= 0 && X509_NAME_add_entry_by_OBJ(copy, X509_NAME_ENTRY_get_object(entry),
                                                         V_ASN1_UTF8STRING, utf8, length, -1,
                                                         set == previous_set ? -1 : 0) == 1;
      previous_set = set;
      OPENSSL_free(utf8);
    }
    unsigned char* encoded = nullptr;
    int length = copied ? i2d_X509_NAME(copy, &encoded) : -1;
    if (length > 0 && X509_NAME_cmp(name, copy) == 0) {
      std::string copy_key = http::name_key(
          std::string_view(reinterpret_cast<char*>(encoded), static_cast<size_t>(length)));
      if (copy_key != key) fail("names OpenSSL holds equal have different keys", text);
    }
    OPENSSL_free(encoded);
    X509_NAME_free(copy);
  }
  X509_NAME_free(name);
  http::base64_decode(text);
  return 0;
}
