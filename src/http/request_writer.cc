// Request heads for HTTP/1.1 connections.
#include "http/request_writer.h"

#include "http/strings.h"
#include "text/ascii.h"

namespace tovra::http {
namespace {

// Writes name and value as they are. A line break inside either would start a new field, so the
// caller's headers must have passed header_problem() before.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

// Reports the first problem found, the name before the value. An empty value is fine, an empty
// name is not.
std::optional<std::string> header_problem(const Header& header) {
  if (header.name.empty()) return "invalid HTTP header name";
  for (char c : header.name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return "invalid HTTP header name";
  }
  for (char c : header.value) {
    // Where char is signed, a byte such as 0xE9 would be negative and fall below 0x20; the cast
    // keeps bytes from 0x80 up acceptable.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return "failed to parse header value";
  }
  return std::nullopt;
}

std::vector<Header> request_fields(const std::vector<Header>& caller_headers) {
  std::vector<Header> fields;
  fields.reserve(caller_headers.size() + 1);
  bool has_accept = false;
  for (const Header& header : caller_headers) {
    fields.push_back(Header{text::ascii_lowercase(header.name), header.value});
    // Compares the name already in lower case, so "Accept" or "ACCEPT" from the caller also
    // suppresses the default.
    if (fields.back().name == "accept") has_accept = true;
  }
  if (!has_accept) fields.push_back(Header{"accept", "*/*"});
  return fields;
}

std::string http1_request_head(std::string_view method, std::string_view target,
                               const std::vector<Header>& fields, std::string_view host,
                               const std::string* proxy_authorization,
                               std::optional<uint64_t> content_length) {
  std::string head;
  head.reserve(256);
  head += method;
  head += ' ';
  head += target;
  head += " HTTP/1.1\r\n";
  for (const Header& field : fields) append_field(head, field.name, field.value);
  append_field(head, "host", host);
  // Null means no field; a pointer to an empty string would still write one.
  if (proxy_authorization != nullptr)
    append_field(head, "proxy-authorization", *proxy_authorization);
  // A length of 0 is written as "content-length: 0"; only an absent length leaves the field out.
  if (content_length) append_field(head, "content-length", std::to_string(*content_length));
  head += "\r\n";
  return head;
}

// The authority serves both as the request target and as the host field.
std::string http1_connect_head(std::string_view authority, const std::string* proxy_authorization) {
  std::string head = "CONNECT ";
  head += authority;
  head += " HTTP/1.1\r\n";
  append_field(head, "host", authority);
  if (proxy_authorization != nullptr)
    append_field(head, "proxy-authorization", *proxy_authorization);
  head += "\r\n";
  return head;
}

}  // namespace tovra::http
