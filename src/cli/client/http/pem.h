// Certificate blocks of PEM texts, and the little of their DER that the trust store reads
// without OpenSSL: whether a block is a certificate at all, and under which name to file it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::http {

// The subject of a DER certificate (its whole Name element), found by a walk of the
// certificate's outer structure; nothing when that structure is not a certificate's.
std::optional<std::string_view> certificate_subject(std::string_view der);

// A key for a DER Name under which certificates are filed and looked up. Names that OpenSSL
// holds equal (X509_NAME_cmp: the same attributes, string values compared as UTF-8 without
// regard to ASCII case, leading, trailing and repeated white space, or the string type that
// encodes them) always have equal keys; the key keeps only the ASCII of string values, so a few
// names that differ elsewhere may share one, which costs a certificate parsed for nothing and
// never a certificate missed. A text that is not a Name is its own key.
std::string name_key(std::string_view name);

// The certificate blocks of a PEM text: each is either a structurally sound DER certificate or
// counted as rejected (bad base64, bad structure, no end line).
struct PemScan {
  std::vector<std::string> certificates;  // DER
  size_t rejected = 0;
};
PemScan scan_pem(std::string_view text);

}  // namespace tovra::http
