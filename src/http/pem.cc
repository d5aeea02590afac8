// What the trust store reads of PEM texts and DER certificates without OpenSSL's parser.
#include "http/pem.h"

#include <algorithm>
#include <cstdint>

#include "http/strings.h"

namespace tovra::http {
namespace {

// One DER element: its tag, and where its content and the whole element lie.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Reads the element at the start of `input` (single-byte tags, definite lengths up to 4 bytes).
std::optional<Element> read_element(std::string_view input) {
  if (input.size() < 2) return std::nullopt;
  auto tag = static_cast<unsigned char>(input[0]);
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  auto first = static_cast<unsigned char>(input[1]);
  size_t header = 2, length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    size_t count = first & 0x7F;
    if (count == 0 || count > 4 || input.size() < 2 + count) return std::nullopt;
    for (size_t i = 0; i < count; ++i)
      length = length << 8 | static_cast<unsigned char>(input[2 + i]);
    header += count;
  }
  if (input.size() - header < length) return std::nullopt;
  return Element{tag, input.substr(header, length), input.substr(0, header + length)};
}

constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kBitString = 0x03,
                        kObject = 0x06, kVersion = 0xA0;

// Appends `piece` with its length before it, so that a sequence of pieces reads one way only.
void append_piece(std::string& key, std::string_view piece) {
  uint32_t length = static_cast<uint32_t>(piece.size());
  for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>(length >> shift & 0xFF);
  key += piece;
}

// Appends the contents of the elements of a constructed string to `out`; false when they do not
// read as elements here (an indefinite length, say), or nest beyond any real use.
bool join_pieces(std::string_view pieces, int depth, std::string& out) {
  if (depth >= 16) return false;
  while (!pieces.empty()) {
    auto piece = read_element(pieces);
    if (!piece) return false;
    if (piece->tag & 0x20) {
      if (!join_pieces(piece->content, depth + 1, out)) return false;
    } else {
      out += piece->content;
    }
    pieces.remove_prefix(piece->whole.size());
  }
  return true;
}

// OpenSSL compares a string value as UTF-8 after dropping leading and trailing white space,
// making each run of inner white space one space and lowering ASCII capitals; every other type
// of value is compared as it is encoded. What survives that of any string type, whatever its
// width, is its ASCII characters other than white space, lowered: equal values keep equal keys.
// None for a constructed value whose pieces do not read: its name is then keyed by its bytes.
std::optional<std::string> value_key(const Element& value) {
  // A string may also come in the constructed form (tag bit 0x20), its text cut into inner
  // elements that OpenSSL joins, whatever their tags, nested: its key is that of the joined text
  // in the primitive form.
  bool constructed = (value.tag & 0xE0) == 0x20;  // universal, constructed
  size_t width;
  switch (constructed ? value.tag & ~0x20 : value.tag) {
    case 0x0C:  // UTF8String
    case 0x13:  // PrintableString
    case 0x14:  // T61String, read by OpenSSL as Latin-1
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      width = 1;
      break;
    case 0x1E:  // BMPString
      width = 2;
      break;
    case 0x1C:  // UniversalString
      width = 4;
      break;
    default:
      return std::string("N") + static_cast<char>(value.tag) + std::string(value.content);
  }
  std::string joined;
  std::string_view text = value.content;
  if (constructed) {
    if (!join_pieces(value.content, 0, joined)) return std::nullopt;
    text = joined;
  }
  std::string key = "S";
  for (size_t at = 0; at + width <= text.size(); at += width) {
    uint32_t code = 0;
    for (size_t i = 0; i < width; ++i) code = code << 8 | static_cast<unsigned char>(text[at + i]);
    if (code <= 0x20 || code >= 0x80) continue;
    key += static_cast<char>(code >= 'A' && code <= 'Z' ? code | 0x20 : code);
  }
  return key;
}

}  // namespace

std::optional<std::string_view> certificate_subject(std::string_view der) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  auto certificate = read_element(der);
  if (!certificate || certificate->tag != kSequence || certificate->whole.size() != der.size()) {
    return std::nullopt;
  }
  std::string_view rest = certificate->content;
  auto tbs = read_element(rest);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  rest.remove_prefix(tbs->whole.size());
  auto algorithm = read_element(rest);
  if (!algorithm || algorithm->tag != kSequence) return std::nullopt;
  rest.remove_prefix(algorithm->whole.size());
  auto signature = read_element(rest);
  if (!signature || signature->tag != kBitString || signature->whole.size() != rest.size()) {
    return std::nullopt;
  }

  // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
  //                               validity, subject, subjectPublicKeyInfo, ... }
  std::string_view fields = tbs->content;
  std::vector<Element> elements;
  while (!fields.empty()) {
    auto element = read_element(fields);
    if (!element) return std::nullopt;
    elements.push_back(*element);
    fields.remove_prefix(element->whole.size());
  }
  size_t at = !elements.empty() && elements[0].tag == kVersion ? 1 : 0;
  if (elements.size() < at + 6 || elements[at].tag != kInteger) return std::nullopt;
  for (size_t i = at + 1; i < at + 6; ++i) {
    if (elements[i].tag != kSequence) return std::nullopt;
  }
  return elements[at + 4].whole;
}

std::string name_key(std::string_view name) {
  // Name ::= SEQUENCE OF RelativeDistinguishedName; RDN ::= SET OF AttributeTypeAndValue;
  // AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
  std::string own = "?";  // a walkable Name's key never starts with "?"
  own += name;
  auto outer = read_element(name);
  if (!outer || outer->tag != kSequence || outer->whole.size() != name.size()) return own;
  std::string key;
  std::vector<std::string> attributes;
  for (std::string_view rdns = outer->content; !rdns.empty();) {
    auto rdn = read_element(rdns);
    if (!rdn || rdn->tag != kSet) return own;
    rdns.remove_prefix(rdn->whole.size());
    attributes.clear();
    for (std::string_view entries = rdn->content; !entries.empty();) {
      auto entry = read_element(entries);
      if (!entry || entry->tag != kSequence) return own;
      entries.remove_prefix(entry->whole.size());
      auto type = read_element(entry->content);
      if (!type || type->tag != kObject) return own;
      auto value = read_element(entry->content.substr(type->whole.size()));
      if (!value || type->whole.size() + value->whole.size() != entry->content.size()) return own;
      auto value_text = value_key(*value);
      if (!value_text) return own;
      std::string attribute;
      append_piece(attribute, type->content);
      append_piece(attribute, *value_text);
      attributes.push_back(std::move(attribute));
    }
    // OpenSSL compares the attributes of one RDN as a set, in an order of its own.
    std::sort(attributes.begin(), attributes.end());
    key += "R";
    append_piece(key, std::to_string(attributes.size()));
    for (const std::string& attribute : attributes) append_piece(key, attribute);
  }
  return key;
}

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

size_t PemReader::find_end(std::string_view text, size_t from) {
  if (end_ != std::string_view::npos && end_ >= from) return end_;
  // Where an earlier search found nothing, only what came since (and a marker cut by the old
  // end) is searched again: a text of many begin lines and no end line is read once.
  size_t start = from;
  if (end_ == std::string_view::npos && end_searched_ > start + kEnd.size()) {
    start = end_searched_ - kEnd.size();
  }
  end_ = text.find(kEnd, start);
  end_searched_ = text.size();
  return end_;
}

PemReader::Block PemReader::next(std::string_view text, bool complete, std::string* der) {
  size_t begin = text.find(kBegin, at_);
  if (begin == std::string_view::npos) {
    if (complete) {
      at_ = text.size();
      return Block::End;
    }
    // A begin line cut by the end of what has come is looked for again with the rest.
    if (text.size() >= kBegin.size()) at_ = std::max(at_, text.size() - kBegin.size());
    return Block::NeedMore;
  }
  at_ = begin;
  size_t body = begin + kBegin.size();
  size_t end = find_end(text, body);
  size_t next_begin = text.find(kBegin, body);
  if (next_begin != std::string_view::npos && next_begin < end) {
    at_ = body;  // a block without its end line: another block begins first
    return Block::Rejected;
  }
  if (end == std::string_view::npos) {
    if (!complete) return Block::NeedMore;
    at_ = body;
    return Block::Rejected;
  }
  // A begin line may start just before the end line (sharing its dashes); until it would be
  // whole, that is not known.
  if (!complete && text.size() < end - 1 + kBegin.size()) return Block::NeedMore;
  at_ = end + kEnd.size();
  auto decoded = base64_decode(text.substr(body, end - body));
  if (!decoded || !certificate_subject(*decoded)) return Block::Rejected;
  *der = std::move(*decoded);
  return Block::Certificate;
}

PemScan scan_pem(std::string_view text) {
  PemScan scan;
  PemReader reader;
  std::string der;
  while (true) {
    switch (reader.next(text, true, &der)) {
      case PemReader::Block::Certificate:
        scan.certificates.push_back(std::move(der));
        break;
      case PemReader::Block::Rejected:
        ++scan.rejected;
        break;
      case PemReader::Block::NeedMore:
      case PemReader::Block::End:
        return scan;
    }
  }
}

}  // namespace tovra::http
