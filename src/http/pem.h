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

// Reads the certificate blocks of a PEM text one at a time, the text perhaps still growing (a
// file read piece by piece): a block is either a structurally sound DER certificate or rejected
// (bad base64, bad structure, no end line). Reading a text once costs time in proportion to its
// length, whatever it holds.
class PemReader {
 public:
  enum class Block { Certificate, Rejected, NeedMore, End };
  // The next block of `text`, which holds the text of the previous calls and perhaps more;
  // `complete` when no more will come. NeedMore (never when complete): call again with more text.
  // A certificate's DER goes to `der`.
  Block next(std::string_view text, bool complete, std::string* der);

 private:
  size_t find_end(std::string_view text, size_t from);

  size_t at_ = 0;                        // where the next block is looked for
  size_t end_ = std::string_view::npos;  // the end line last found
  size_t end_searched_ = 0;              // how far that search read
};

// Every certificate block of a complete PEM text (PemReader).
struct PemScan {
  std::vector<std::string> certificates;  // DER
  size_t rejected = 0;
};
PemScan scan_pem(std::string_view text);

}  // namespace tovra::http
