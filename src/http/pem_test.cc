// PEM scanning, the DER walk to a certificate's subject, and name keys held against OpenSSL's own
// comparison of names.
#include "http/pem.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>

#include "support/certificates.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::kSystemBundle;
using testing::pem_certificate;
using testing::Pki;

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Name = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

Certificate parse(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return Certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
}

std::string der_of(const X509_NAME* name) {
  unsigned char* encoded = nullptr;
  int length = i2d_X509_NAME(name, &encoded);
  if (length <= 0) return "";
  std::string der(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
  OPENSSL_free(encoded);
  return der;
}

class PemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    PemScan scan = scan_pem(testing::read_file(pki_.ca()));
    ASSERT_EQ(scan.certificates.size(), 1u);
    ca_der_ = scan.certificates[0];
  }

  Pki pki_;
  std::string ca_der_;
};

TEST_F(PemTest, ScanTakesEveryBlockAndCountsBrokenOnes) {
  std::string ca = pem_certificate(ca_der_);
  std::string server = testing::read_file(pki_.server_cert());
  struct Case {
    const char* name;
    std::string text;
    size_t certificates;
    size_t rejected;
  } cases[] = {
      {"one", ca, 1, 0},
      {"two with text between", "junk before\n" + ca + "comment\n" + server, 2, 0},
      {"crlf lines",
       [&] {
         std::string crlf;
         for (char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       1, 0},
      {"bad base64", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n" + ca, 1, 1},
      {"truncated", pem_certificate(ca_der_.substr(0, ca_der_.size() / 2)), 0, 1},
      {"trailing bytes", pem_certificate(ca_der_ + "x"), 0, 1},
      {"not a certificate", pem_certificate(std::string("\x30\x03\x02\x01\x05", 5)), 0, 1},
      {"no end line", "-----BEGIN CERTIFICATE-----\nMIIB\n" + ca, 1, 1},
      {"a begin line sharing the end line's dashes",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----BEGIN CERTIFICATE---------END CERTIFICATE-----\n" +
           ca,
       1, 2},
      {"other blocks ignored", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0,
       0},
      {"nothing", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PemScan scan = scan_pem(c.text);
    EXPECT_EQ(scan.certificates.size(), c.certificates);
    EXPECT_EQ(scan.rejected, c.rejected);
  }
}

// A file is read piece by piece: whatever the pieces, the blocks are those of the whole text.
TEST_F(PemTest, PiecesGiveTheBlocksOfTheWhole) {
  std::string ca = pem_certificate(ca_der_);
  std::string text = "junk\n" + ca + "-----BEGIN CERTIFICATE-----\nMIIB\n" + ca +
                     pem_certificate(ca_der_.substr(0, 40)) + "-----END CERTIFICATE-----\n" +
                     testing::read_file(pki_.server_cert()) +
                     "-----BEGIN CERTIFICATE-----\nMIIB\n-----BEGIN CERTIFICATE---------END "
                     "CERTIFICATE-----" +
                     ca + "-----BEGIN CERTIFI";
  PemScan whole = scan_pem(text);
  ASSERT_EQ(whole.certificates.size(), 4u);
  ASSERT_EQ(whole.rejected, 4u);
  for (size_t piece = 1; piece <= 97; piece += 3) {
    SCOPED_TRACE(piece);
    PemReader reader;
    PemScan scan;
    std::string der;
    for (size_t have = std::min(piece, text.size());;) {
      bool complete = have == text.size();
      auto block = reader.next(std::string_view(text).substr(0, have), complete, &der);
      if (block == PemReader::Block::End) break;
      if (block == PemReader::Block::NeedMore) {
        ASSERT_FALSE(complete);
        have = std::min(have + piece, text.size());
      } else if (block == PemReader::Block::Certificate) {
        scan.certificates.push_back(der);
      } else {
        ++scan.rejected;
      }
    }
    EXPECT_EQ(scan.certificates, whole.certificates);
    EXPECT_EQ(scan.rejected, whole.rejected);
  }
}

// Every begin line without an end line is rejected, and the text is read once for all of them,
// not once for each (which would take minutes).
TEST(Pem, ManyBlocksWithoutAnEndAreReadOnce) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "-----BEGIN CERTIFICATE-----\n";
  PemScan scan = scan_pem(text);
  EXPECT_EQ(scan.certificates.size(), 0u);
  EXPECT_EQ(scan.rejected, 200000u);
}

TEST_F(PemTest, SubjectIsTheOneOpenSslReads) {
  std::string texts = testing::read_file(pki_.ca()) + testing::read_file(pki_.server_cert()) +
                      testing::read_file(pki_.self_signed_cert()) +
                      testing::read_file(kSystemBundle);
  PemScan scan = scan_pem(texts);
  ASSERT_GE(scan.certificates.size(), 3u);
  EXPECT_EQ(scan.rejected, 0u);
  for (const std::string& der : scan.certificates) {
    auto subject = certificate_subject(der);
    ASSERT_TRUE(subject);
    Certificate certificate = parse(der);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(std::string(*subject), der_of(X509_get_subject_name(certificate.get())));
  }
}

// One attribute of a name written for the test: its raw value under the given ASN.1 tag.
struct Attribute {
  std::string_view type;  // the object identifier's content bytes
  unsigned char tag;
  std::string value;
  bool joins_previous = false;  // in the same RDN as the attribute before it
};

std::string tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + std::string(content);
}

// The DER of the name, and OpenSSL's reading of it.
std::pair<std::string, Name> make_name(const std::vector<Attribute>& attributes) {
  std::vector<std::string> rdns;
  for (const Attribute& attribute : attributes) {
    std::string entry = tlv(0x30, tlv(0x06, attribute.type) + tlv(attribute.tag, attribute.value));
    if (attribute.joins_previous && !rdns.empty()) {
      rdns.back() += entry;
    } else {
      rdns.push_back(entry);
    }
  }
  std::string sets;
  for (const std::string& rdn : rdns) sets += tlv(0x31, rdn);
  std::string der = tlv(0x30, sets);
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  Name name(d2i_X509_NAME(nullptr, &bytes, static_cast<long>(der.size())), X509_NAME_free);
  EXPECT_NE(name, nullptr);
  return {der, std::move(name)};
}

std::string wide(std::string_view ascii, size_t width) {
  std::string out;
  for (char c : ascii) out += std::string(width - 1, '\0') + c;
  return out;
}

// Groups of names that OpenSSL holds equal; the groups differ from each other in their ASCII or
// their structure, so their keys must differ too.
TEST(NameKey, EqualExactlyWhereOpenSslComparesEqual) {
  constexpr std::string_view kCn("\x55\x04\x03", 3), kOrg("\x55\x04\x0A", 3);
  constexpr unsigned char kUtf8 = 0x0C, kNumeric = 0x12, kPrintable = 0x13, kT61 = 0x14,
                          kIa5 = 0x16, kUniversal = 0x1C, kBmp = 0x1E;
  const std::vector<std::vector<std::vector<Attribute>>> groups = {
      {
          {{kCn, kPrintable, "Tovra CA"}},
          {{kCn, kUtf8, "Tovra CA"}},
          {{kCn, kIa5, "TOVRA CA"}},
          {{kCn, kT61, "tovra ca"}},
          {{kCn, kBmp, wide("Tovra CA", 2)}},
          {{kCn, kUniversal, wide("Tovra CA", 4)}},
          {{kCn, kUtf8, "  tovra \t  CA "}},
          // Constructed forms: OpenSSL joins the pieces whatever their tags, nested too, and
          // reads a BMP character cut between two of them.
          {{kCn, kUtf8 | 0x20, tlv(0x04, "Tov") + tlv(0x03, "ra") + tlv(0x24, tlv(0x04, " CA"))}},
          {{kCn, kBmp | 0x20,
            tlv(0x04, wide("Tovra CA", 2).substr(0, 3)) +
                tlv(0x04, wide("Tovra CA", 2).substr(3))}},
      },
      {{{kCn, kUtf8, "Tovra CB"}}},
      {{{kOrg, kUtf8, "Tovra CA"}}},
      // Not a type OpenSSL compares as text: compared as encoded.
      {{{kCn, kNumeric, "1234 5"}}},
      {{{kCn, kNumeric, "1234  5"}}},
      {{{kCn, kUtf8, "1234 5"}}},
      {
          {{kOrg, kPrintable, "Tovra"}, {kCn, kPrintable, "Tovra CA"}},
          {{kOrg, kUtf8, "tovra"}, {kCn, kBmp, wide("Tovra CA", 2)}},
      },
      {{{kCn, kPrintable, "Tovra CA"}, {kOrg, kPrintable, "Tovra"}}},
      {{{kOrg, kUtf8, "Tovra"}, {kCn, kUtf8, "Tovra CA", true}}},
      {
          {{kCn, kUtf8, "\xC3\x89quipe"}},
          {{kCn, kT61, "\xC9quipe"}},  // Latin-1
          {{kCn, kBmp, std::string("\x00\xC9", 2) + wide("quipe", 2)}},
      },
      {{}},  // the empty name
  };
  struct Made {
    std::string label;
    size_t group;
    Name name;
    std::string key;
  };
  std::vector<Made> made;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i = 0; i < groups[g].size(); ++i) {
      auto [der, name] = make_name(groups[g][i]);
      std::string key = name_key(der);
      made.push_back({std::to_string(g) + "." + std::to_string(i), g, std::move(name), key});
    }
  }
  for (const Made& a : made) {
    for (const Made& b : made) {
      SCOPED_TRACE(a.label + " / " + b.label);
      bool same_group = a.group == b.group;
      EXPECT_EQ(X509_NAME_cmp(a.name.get(), b.name.get()) == 0, same_group);  // the fixture
      EXPECT_EQ(a.key == b.key, same_group);
    }
  }
}

// On real certificates the key tells apart what OpenSSL tells apart: no certificate is parsed
// for a name it does not carry.
TEST_F(PemTest, KeysOfRealSubjectsFollowOpenSsl) {
  PemScan scan = scan_pem(testing::read_file(kSystemBundle) + testing::read_file(pki_.ca()) +
                          testing::read_file(pki_.server_cert()));
  ASSERT_GE(scan.certificates.size(), 2u);
  std::vector<Certificate> certificates;
  std::vector<std::string> keys;
  for (const std::string& der : scan.certificates) {
    certificates.push_back(parse(der));
    ASSERT_NE(certificates.back(), nullptr);
    keys.push_back(name_key(*certificate_subject(der)));
  }
  for (size_t i = 0; i < certificates.size(); ++i) {
    for (size_t j = 0; j < certificates.size(); ++j) {
      bool equal = X509_NAME_cmp(X509_get_subject_name(certificates[i].get()),
                                 X509_get_subject_name(certificates[j].get())) == 0;
      ASSERT_EQ(keys[i] == keys[j], equal) << i << " " << j;
    }
  }
}

TEST(NameKey, TextsThatAreNoNamesAreTheirOwnKeys) {
  for (std::string_view text : {std::string_view(""), std::string_view("\x30\x05\x31\x03", 4),
                                std::string_view("\x31\x00", 2), std::string_view("junk")}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(name_key(text), "?" + std::string(text));
  }
  EXPECT_NE(name_key(std::string_view("\x30\x00", 2)), name_key(""));
}

}  // namespace
}  // namespace tovra::http
