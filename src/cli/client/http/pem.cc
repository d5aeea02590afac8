// What the trust store reads of PEM texts and DER certificates without OpenSSL's parser.
#include "cli/client/http/pem.h"

#include <algorithm>
#include <cstdint>

#include "cli/client/http/strings.h"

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

// OpenSSL compares a string value as UTF-8 after dropping leading and trailing white space,
// making each run of inner white space one space and lowering ASCII capitals; every other type
// of value is compared as it is encoded. What survives that of any string type, whatever its
// width, is its ASCII characters other than white space, lowered: equal values keep equal keys.
std::string value_key(const Element& value) {
  size_t width;
  switch (value.tag) {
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
  std::string key = "S";
  std::string_view text = value.content;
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
  std::string own = "?" + std::string(name);  // a walkable Name's key never starts with "?"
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
      std::string attribute;
      append_piece(attribute, type->content);
      append_piece(attribute, value_key(*value));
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

PemScan scan_pem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  PemScan scan;
  size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    size_t body = at + kBegin.size();
    size_t end = text.find(kEnd, body);
    size_t next_begin = text.find(kBegin, body);
    if (end == std::string_view::npos ||
        (next_begin != std::string_view::npos && next_begin < end)) {
      ++scan.rejected;  // a block without its end line
      at = body;
      continue;
    }
    auto der = base64_decode(text.substr(body, end - body));
    if (der && certificate_subject(*der)) {
      scan.certificates.push_back(std::move(*der));
    } else {
      ++scan.rejected;
    }
    at = end + kEnd.size();
  }
  return scan;
}

}  // namespace tovra::http
