/*
 * Builds the PKI, has its CA issue one more certificate, and loads the pairs as a TLS server
 * would. Expired and wrong-host certificates must load too, since judging dates and names is the
 * client's part.
 */
#include "support/certificates.h"

#include <gtest/gtest.h>

namespace tovra::testing {
namespace {

TEST(TestSupport, PkiMakesEveryCertificate) {
  Pki pki;
  ASSERT_TRUE(pki.ok());
  auto issued = pki.issue("issued", "/CN=issued", "subjectAltName = DNS:issued.example\n");
  ASSERT_TRUE(issued);
  for (const auto& [cert, key] : std::vector<std::pair<std::string, std::string>>{
           {pki.server_cert(), pki.server_key()},
           {pki.expired_cert(), pki.expired_key()},
           {pki.wrong_host_cert(), pki.wrong_host_key()},
           {pki.self_signed_cert(), pki.self_signed_key()},
           {issued->certificate_file, issued->key_file}}) {
    SCOPED_TRACE(cert);
    EXPECT_NE(server_tls(cert, key), nullptr);
  }
}

}  // namespace
}  // namespace tovra::testing
