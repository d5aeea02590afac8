// The basic URL parser and serializer of the WHATWG URL standard, writing the href in one pass.
#include "url/url.h"

#include <cstring>
#include <limits>

#include "text/ascii.h"
#include "url/host.h"
#include "url/percent_encode.h"

namespace tovra::url {
namespace {

// Turns input text, optionally resolved against a base Url, into a Url that holds one serialized
// string plus offsets into it. A parser object trims the text, then steps through states that
// append each component in href order and note where it begins and ends; finish() fills the
// offsets that no state set. Relative input copies slices of the base's href before its own text
// is added. The accessors then cut views out of that string, so parsing and reading share the same
// offsets, and an absent component is an empty range. This marker stands for an offset not yet
// known.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();
// Far beyond any real URL; it keeps every offset of the (at most ninefold) encoded href within
// 32 bits.
constexpr size_t kMaxInput = size_t{1} << 28;

// Takes an int so that the -1 which at() returns for the end of input, or a negative char from a
// non-ASCII byte, simply fails the test.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
using text::ascii_lower;
using text::equals_ignoring_ascii_case;

// The loose form: "C|" counts as well as "C:", since both may appear in input. The Path state
// rewrites the "|" when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// The strict form, for paths that are already written, where the separator has become ":".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view in, size_t p) {
  // Needs p <= in.size(), as the subtraction is unsigned and would wrap. "C|/x" and a bare "C:"
  // match; "C:x" does not, because its third character continues the name.
  if (in.size() - p < 2 || !is_windows_drive_letter(in.substr(p, 2))) return false;
  if (in.size() - p == 2) return true;
  const char next = in[p + 2];
  return next == '/' || next == '\\' || next == '?' || next == '#';
}

// "%" is copied through unencoded in paths, so an escaped dot is still spelled "%2e" or "%2E" when
// a finished segment is compared here.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  // The four spellings have lengths 2, 4 and 6, so the length alone rules out most segments before
  // any text is compared.
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.");
    case 6:
      return equals_ignoring_ascii_case(s, "%2e%2e");
    default:
      return false;
  }
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// pass the test and be trimmed.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
// memchr is vectorised; three passes over a short input beat one loop with three tests.
bool contains(std::string_view text, char c) {
  // The emptiness test keeps a null data() pointer, which an empty view may have, away from
  // memchr.
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// Path bytes copied unchanged: neither encoded nor ending a segment ("\\" is left to the loop
// because it ends a segment only in special URLs).
struct PathCopiedTable {
  bool copied[256];
  constexpr PathCopiedTable() : copied() {
    for (unsigned c = 0; c < 256; ++c) {
      // "%" is not in the Path set, so it is copied and existing escapes such as "%2F" stay as
      // written instead of becoming "%252F".
      copied[c] = c < 0x80 && !detail::in_set(static_cast<unsigned char>(c), EncodeSet::Path) &&
                  c != '/' && c != '\\' && c != '?' && c != '#';
    }
  }
  // The index is unsigned so that bytes from 0x80 up land in the upper half of the table; callers
  // cast from char first.
  bool operator[](unsigned char c) const { return copied[c]; }
};
constexpr PathCopiedTable kPathCopied{};

}  // namespace

// The parser's state machine. States follow the standard; instead of reading one code point
// per step, a state consumes everything it owns (a segment, a query, an authority) at once,
// and the href is written as the components become known, in their serialized order.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}
  Parser(const Parser&) = delete;  // out_ and parts_ refer into url_
  Parser& operator=(const Parser&) = delete;
  // Good for one call only: it appends to the href being built and finish() moves the result out.
  // parse() makes a new Parser each time.
  Expected<Url, ParseError> run();

 private:
  using SchemeType = Url::SchemeType;
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // -1 marks the end and cannot be confused with a byte, since bytes come back as 0 to 255, a NUL
  // included. Reading past the end is allowed, which lets states look ahead with at(p + 1).
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
  bool is_terminator(int c) const {
    return c == -1 || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\');
  }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_type_ == SchemeType::File; }
  static SchemeType classify(std::string_view scheme);

  void set_scheme(SchemeType type);
  void copy_base_scheme();
  void begin_authority();
  bool write_host(std::string_view text);
  void write_empty_host();
  void copy_base_authority();
  void begin_path();
  void copy_base_path();
  void copy_base_query();
  void shorten_path();
  void start_query();
  void start_fragment();
  Expected<Url, ParseError> finish();

  // Borrowed from the caller, as is base_, so both must stay alive until run() returns.
  std::string_view input_;
  // The text being parsed: a slice of input_, or a view of cleaned_ when tabs or newlines had to
  // be removed. The position p in run() is an index into this view.
  std::string_view in_;
  std::string cleaned_;
  const Url* base_;
  Url url_;
  // Writing through these references edits the result directly. They are declared after url_
  // because members are initialized in declaration order and they bind to parts of it.
  std::string& out_ = url_.href_;
  Url::Parts& parts_ = url_.parts_;
};

// Compares exactly, so the scheme must already be lower-case and without its ":".
Url::SchemeType Parser::classify(std::string_view scheme) {
  if (scheme == "http") return SchemeType::Http;
  if (scheme == "https") return SchemeType::Https;
  if (scheme == "ws") return SchemeType::Ws;
  if (scheme == "wss") return SchemeType::Wss;
  if (scheme == "ftp") return SchemeType::Ftp;
  if (scheme == "file") return SchemeType::File;
  return SchemeType::Other;
}

// Keeps scheme_type_ and special_ in step; setting one alone would make the slash, host and query
// rules disagree with the scheme.
void Parser::set_scheme(SchemeType type) {
  url_.scheme_type_ = type;
  url_.special_ = type != SchemeType::Other;
}

void Parser::copy_base_scheme() {
  // The + 1 takes the ":" along, since scheme_end is the offset of the colon: 4 for "http:".
  out_.assign(base_->href_, 0, base_->parts_.scheme_end + 1);
  parts_.scheme_end = base_->parts_.scheme_end;
  set_scheme(base_->scheme_type_);
}

// Writes the slashes and starts with empty credentials: both ranges collapse to the point after
// "//", which is correct as it stands when the input has no "@".
void Parser::begin_authority() {
  out_.append("//");
  const auto here = static_cast<uint32_t>(out_.size());
  parts_.username_begin = parts_.username_end = here;
  parts_.password_begin = parts_.password_end = here;
}

// Must run after the credentials are written, as host_begin is taken from the current end of the
// href. On false the offsets are incomplete, and the callers give up the whole parse.
bool Parser::write_host(std::string_view text) {
  parts_.host_begin = static_cast<uint32_t>(out_.size());
  const auto kind = append_host(text, url_.special_, out_);
  if (!kind) return false;
  url_.host_kind_ = *kind;
  // The port starts as an empty range at the end of the host. The Port state moves it only when it
  // really writes a port.
  parts_.host_end = parts_.port_begin = parts_.port_end = static_cast<uint32_t>(out_.size());
  return true;
}

// Gives file URLs their "//" with nothing after it. The kind is Empty and not None, because
// finish() treats None as a URL without an authority and resets these offsets.
void Parser::write_empty_host() {
  begin_authority();
  parts_.host_begin = parts_.host_end = parts_.port_begin = parts_.port_end =
      static_cast<uint32_t>(out_.size());
  url_.host_kind_ = HostKind::Empty;
}

void Parser::copy_base_authority() {
  // Without an authority there are no slashes to copy, as in "sc:/a"; the kind stays None and
  // finish() sets the offsets.
  if (base_->host_kind_ == HostKind::None) return;
  const Url::Parts& from = base_->parts_;
  const uint32_t begin = from.scheme_end + 1;
  const uint32_t end = base_->port_ ? from.port_end : from.host_end;
  // Same scheme, so the offsets shift by nothing in practice; keep it general anyway.
  const uint32_t shift = static_cast<uint32_t>(out_.size()) - begin;
  out_.append(base_->href_, begin, end - begin);
  parts_.username_begin = from.username_begin + shift;
  parts_.username_end = from.username_end + shift;
  parts_.password_begin = from.password_begin + shift;
  parts_.password_end = from.password_end + shift;
  parts_.host_begin = from.host_begin + shift;
  parts_.host_end = from.host_end + shift;
  parts_.port_begin = (base_->port_ ? from.port_begin : from.host_end) + shift;
  parts_.port_end = (base_->port_ ? from.port_end : from.host_end) + shift;
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
}

void Parser::begin_path() { parts_.path_begin = static_cast<uint32_t>(out_.size()); }

// Copies only the path proper. A "/." guard in the base's href lies before path_begin and is left
// behind; finish() adds a new one if the new path needs it.
void Parser::copy_base_path() {
  const Url::Parts& from = base_->parts_;
  out_.append(base_->href_, from.path_begin, from.path_end - from.path_begin);
}

void Parser::copy_base_query() {
  // The path ends here even if the base has no query, so this must follow the last change to the
  // path. With an empty range the query offsets stay unset for start_fragment() or finish() to
  // fill.
  parts_.path_end = static_cast<uint32_t>(out_.size());
  const Url::Parts& from = base_->parts_;
  if (from.query_end == from.query_begin) return;
  parts_.query_begin = static_cast<uint32_t>(out_.size());
  out_.append(base_->href_, from.query_begin, from.query_end - from.query_begin);
  parts_.query_end = static_cast<uint32_t>(out_.size());
}

// Drops the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty. No
// trailing slash is left because the Path state writes one before each segment. A non-empty path
// must contain a "/", so this is not for opaque paths.
void Parser::shorten_path() {
  const std::string_view path(out_.data() + parts_.path_begin, out_.size() - parts_.path_begin);
  if (path.empty()) return;
  // A file URL keeps its drive letter: "file:///C:/.." stays "file:///C:/".
  if (url_.scheme_type_ == SchemeType::File && path.size() == 3 &&
      is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  out_.resize(parts_.path_begin + path.rfind('/'));
}

void Parser::start_query() {
  if (parts_.path_end == kUnset) parts_.path_end = static_cast<uint32_t>(out_.size());
  // The range includes the "?", which lets a bare "?" survive in the href while search() reports
  // it as empty.
  parts_.query_begin = static_cast<uint32_t>(out_.size());
  out_.push_back('?');
}

void Parser::start_fragment() {
  const auto here = static_cast<uint32_t>(out_.size());
  // copy_base_query() may have closed the path already; overwriting path_end here would pull the
  // copied query into the path.
  if (parts_.path_end == kUnset) parts_.path_end = here;
  if (parts_.query_begin == kUnset) {
    // With no query, the range is empty and sits just before the "#", so slicing up to query_end
    // still gives the path alone.
    parts_.query_begin = parts_.query_end = here;
  } else if (parts_.query_end == kUnset) {
    parts_.query_end = here;
  }
  parts_.fragment_begin = here;
  out_.push_back('#');
}

Expected<Url, ParseError> Parser::finish() {
  // Checked before the narrowing cast below. The marker value itself is refused too, so a real
  // offset cannot be mistaken for an unset one.
  if (out_.size() >= kUnset) return unexpected(ParseError::Invalid);
  const auto end = static_cast<uint32_t>(out_.size());
  if (parts_.path_end == kUnset) parts_.path_end = end;
  if (parts_.query_begin == kUnset) {
    parts_.query_begin = parts_.query_end = end;
  } else if (parts_.query_end == kUnset) {
    parts_.query_end = end;
  }
  if (parts_.fragment_begin == kUnset) {
    parts_.fragment_begin = parts_.fragment_end = end;
  } else {
    parts_.fragment_end = end;
  }
  if (url_.host_kind_ == HostKind::None) {
    // Puts the whole absent authority right after the colon, at 7 for "mailto:x", so that the
    // accessors return empty views.
    const uint32_t after_scheme = parts_.scheme_end + 1;
    parts_.username_begin = parts_.username_end = parts_.password_begin = parts_.password_end =
        parts_.host_begin = parts_.host_end = parts_.port_begin = parts_.port_end = after_scheme;
    // Without a host, a path starting with an empty segment would read back as an authority
    // ("sc://x"), so the serialization guards it with "/.".
    if (!url_.opaque_path_ && parts_.path_end - parts_.path_begin >= 2 &&
        out_[parts_.path_begin] == '/' && out_[parts_.path_begin + 1] == '/') {
      // For "sc:/.//x" the "." segment is dropped and the path becomes "//x"; the guard restores
      // "sc:/.//x". The path then begins at 5 instead of 3, so pathname() is still "//x".
      out_.insert(parts_.path_begin, "/.");
      // Everything from the path on moves by the two inserted characters. This has to come after
      // the unset offsets are filled in, or the marker itself would be shifted.
      for (uint32_t* offset : {&parts_.path_begin, &parts_.path_end, &parts_.query_begin,
                               &parts_.query_end, &parts_.fragment_begin, &parts_.fragment_end}) {
        *offset += 2;
      }
    }
  }
  return std::move(url_);
}

Expected<Url, ParseError> Parser::run() {
  // Refused before anything is copied. At nine output bytes per input byte, 2^28 bytes give about
  // 2.4 billion, and a base of the same limit still leaves the sum below 2^32.
  if (input_.size() > kMaxInput) return unexpected(ParseError::Invalid);
  // The copy steps slice the base's href by its offsets, so an empty one has no scheme or path to
  // offer.
  if (base_ != nullptr && (base_->href_.empty() || base_->href_.size() > kMaxInput)) {
    return unexpected(ParseError::Invalid);
  }
  // Leading and trailing C0 controls and spaces go, then every tab and newline anywhere.
  size_t begin = 0, end = input_.size();
  while (begin < end && is_c0_or_space(input_[begin])) ++begin;
  while (end > begin && is_c0_or_space(input_[end - 1])) --end;
  in_ = input_.substr(begin, end - begin);
  // The common input has none of these characters and is parsed in place without a copy.
  if (contains(in_, '\t') || contains(in_, '\n') || contains(in_, '\r')) {
    cleaned_.reserve(in_.size());
    for (char c : in_) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned_.push_back(c);
    }
    in_ = cleaned_;
  }

  // Only the offsets that later steps test for being unset need the marker. finish() assigns
  // fragment_end in either case.
  parts_.path_end = parts_.query_begin = parts_.query_end = parts_.fragment_begin = kUnset;
  // Only a guess to save reallocations; encoding may still make the href grow past it.
  out_.reserve(in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);

  const size_t n = in_.size();
  size_t p = 0;
  State state = State::SchemeStart;
  while (true) {
    // Read once on entry to a state. A state that moves p and still needs the current character
    // has to call at(p) again, as Path does.
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        // Nothing is consumed here, so the Scheme state sees the first letter again.
        state = is_alpha(c) ? State::Scheme : State::NoScheme;
        break;

      case State::Scheme: {
        size_t colon = p;
        while (colon < n && is_scheme_char(in_[colon])) ++colon;
        // Any other character before the colon means there is no scheme: "a/b:c" stops at the "/"
        // and is read again from the start as a relative path.
        if (colon == n || in_[colon] != ':') {
          state = State::NoScheme;
          p = 0;
          break;
        }
        out_.append(in_.data(), colon);
        // Lower-casing comes before classify(), and the colon is added only after it, because
        // classify() compares the entire href written so far.
        for (char& ch : out_) ch = ascii_lower(ch);
        parts_.scheme_end = static_cast<uint32_t>(colon);
        set_scheme(classify(out_));
        out_.push_back(':');
        p = colon + 1;
        if (url_.scheme_type_ == SchemeType::File) {
          state = State::File;
        } else if (url_.special_ && base_ != nullptr && base_->scheme() == url_.scheme()) {
          state = State::SpecialRelativeOrAuthority;
        } else if (url_.special_) {
          state = State::SpecialAuthoritySlashes;
        } else if (at(p) == '/') {
          state = State::PathOrAuthority;
          ++p;
        } else {
          // No slash after a scheme that is not special, as in "mailto:x": the rest is one opaque
          // string with no segments.
          begin_path();
          url_.opaque_path_ = true;
          state = State::OpaquePath;
        }
        break;
      }

      case State::NoScheme:
        if (base_ == nullptr) return unexpected(ParseError::RelativeWithoutBase);
        // An opaque path has no segments to resolve against, so only a fragment can be applied to
        // such a base. Empty input fails as well, since c is then -1.
        if (base_->opaque_path_ && c != '#') return unexpected(ParseError::Invalid);
        if (base_->opaque_path_) {
          copy_base_scheme();
          begin_path();
          url_.opaque_path_ = true;
          copy_base_path();
          copy_base_query();
          start_fragment();
          ++p;
          state = State::Fragment;
        } else {
          // A file base takes the File state, which also handles drive letters.
          state = base_is_file() ? State::File : State::Relative;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          p += 2;
        } else {
          state = State::Relative;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          // Second slash, so an authority follows. Otherwise p stays after the first slash, which
          // Path writes itself.
          ++p;
        } else {
          begin_path();
          state = State::Path;
        }
        break;

      case State::Relative:
        if (out_.empty()) copy_base_scheme();  // else the scheme state wrote the same scheme
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::RelativeSlash;
          ++p;
          break;
        }
        copy_base_authority();
        begin_path();
        copy_base_path();
        if (c == '?') {
          start_query();
          ++p;
          state = State::Query;
        } else if (c == '#') {
          copy_base_query();
          start_fragment();
          ++p;
          state = State::Fragment;
        } else if (c != -1) {
          shorten_path();
          state = State::Path;
        } else {
          // Empty input repeats the base without its fragment.
          copy_base_query();
          return finish();
        }
        break;

      case State::RelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else if (c == '/') {
          state = State::Authority;
          ++p;
        } else {
          // One slash keeps the authority and replaces the path. The slash is already consumed,
          // and Path writes it again.
          copy_base_authority();
          begin_path();
          state = State::Path;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated: the next state skips any number of them, including none.
        if (c == '/' && at(p + 1) == '/') p += 2;
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        while (at(p) == '/' || at(p) == '\\') ++p;
        state = State::Authority;
        break;

      case State::Authority: {
        // The authority runs to the first terminator; its last "@" ends the credentials, and
        // any earlier "@" belongs to them (encoded as "%40").
        size_t authority_end = p, last_at = std::string_view::npos;
        while (!is_terminator(at(authority_end))) {
          if (in_[authority_end] == '@') last_at = authority_end;
          ++authority_end;
        }
        begin_authority();
        if (last_at != std::string_view::npos) {
          const std::string_view userinfo = in_.substr(p, last_at - p);
          // The first colon separates the two parts; later ones belong to the password and are
          // encoded, so "u:a:b@h" has the password "a%3Ab". Without a colon, npos makes the substr
          // below take everything.
          const size_t colon = userinfo.find(':');
          append_percent_encoded(out_, userinfo.substr(0, colon), EncodeSet::Userinfo);
          // The password starts as an empty range at the end of the username and is moved only if
          // a non-empty one is written.
          parts_.username_end = parts_.password_begin = parts_.password_end =
              static_cast<uint32_t>(out_.size());
          if (colon != std::string_view::npos) {
            out_.push_back(':');
            const size_t password_begin = out_.size();
            append_percent_encoded(out_, userinfo.substr(colon + 1), EncodeSet::Userinfo);
            if (out_.size() == password_begin) {
              out_.pop_back();  // an empty password is not serialized
            } else {
              parts_.password_begin = static_cast<uint32_t>(password_begin);
              parts_.password_end = static_cast<uint32_t>(out_.size());
            }
          }
          if (out_.size() > parts_.username_begin) out_.push_back('@');
          p = last_at + 1;
          if (p == authority_end)
            return unexpected(ParseError::Invalid);  // credentials but no host
        }
        // The host runs to a ":" outside brackets or to the end of the authority.
        size_t host_end = p;
        // Colons inside an IPv6 address are not port separators: in "[::1]:80" only the one after
        // "]" ends the host.
        bool inside_brackets = false;
        while (host_end < authority_end) {
          const char h = in_[host_end];
          if (h == ':' && !inside_brackets) break;
          if (h == '[') inside_brackets = true;
          if (h == ']') inside_brackets = false;
          ++host_end;
        }
        const std::string_view host_text = in_.substr(p, host_end - p);
        if (host_end < authority_end) {
          if (host_text.empty()) return unexpected(ParseError::Invalid);
          if (!write_host(host_text)) return unexpected(ParseError::Invalid);
          p = host_end + 1;
          state = State::Port;
        } else {
          if (url_.special_ && host_text.empty()) return unexpected(ParseError::Invalid);
          if (!write_host(host_text)) return unexpected(ParseError::Invalid);
          p = host_end;
          state = State::PathStart;
        }
        break;
      }

      case State::Port: {
        size_t digits_end = p;
        uint32_t value = 0;
        while (digits_end < n && is_digit(in_[digits_end])) {
          // Saturate: leading zeros are allowed, so the digit count alone proves nothing.
          value = value * 10 + static_cast<uint32_t>(in_[digits_end] - '0');
          if (value > 65535) value = 65536;
          ++digits_end;
        }
        if (!is_terminator(at(digits_end))) return unexpected(ParseError::InvalidPort);
        if (digits_end > p) {
          if (value > 65535) return unexpected(ParseError::InvalidPort);
          const auto port = static_cast<uint16_t>(value);
          if (default_port(url_.scheme()) != port) {
            url_.port_ = port;
            out_.push_back(':');
            // Taken after the colon, so port_text() gives "81" while host(), which runs from
            // host_begin to port_end, gives "h:81".
            parts_.port_begin = static_cast<uint32_t>(out_.size());
            out_.append(std::to_string(port));
            parts_.port_end = static_cast<uint32_t>(out_.size());
          }
        }
        p = digits_end;
        state = State::PathStart;
        break;
      }

      case State::File:
        // Empty when the input had no scheme and a file base led here; otherwise the Scheme state
        // has written "file:" already.
        if (out_.empty()) {
          out_.assign("file:");
          parts_.scheme_end = 4;
        }
        set_scheme(SchemeType::File);
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
          ++p;
        } else if (base_is_file()) {
          copy_base_authority();
          begin_path();
          copy_base_path();
          if (c == '?') {
            start_query();
            ++p;
            state = State::Query;
          } else if (c == '#') {
            copy_base_query();
            start_fragment();
            ++p;
            state = State::Fragment;
          } else if (c != -1) {
            if (starts_with_windows_drive_letter(in_, p)) {
              out_.resize(parts_.path_begin);  // a drive letter starts the path afresh
            } else {
              shorten_path();
            }
            state = State::Path;
          } else {
            copy_base_query();
            return finish();
          }
        } else {
          write_empty_host();
          begin_path();
          state = State::Path;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          ++p;
          break;
        }
        if (base_is_file()) {
          copy_base_authority();
          begin_path();
          // "/x" against "file:///C:/dir/" stays on drive C.
          const std::string_view base_path = base_->pathname();
          // An input with its own drive, such as "/E:/x", does not inherit one. The base's must be
          // its complete first segment, so the character after the colon has to be "/" or the end.
          if (!starts_with_windows_drive_letter(in_, p) && base_path.size() >= 3 &&
              is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
              (base_path.size() == 3 || base_path[3] == '/')) {
            out_.append(base_path.substr(0, 3));
          }
        } else {
          write_empty_host();
          begin_path();
        }
        state = State::Path;
        break;

      case State::FileHost: {
        size_t host_end = p;
        while (host_end < n && in_[host_end] != '/' && in_[host_end] != '\\' &&
               in_[host_end] != '?' && in_[host_end] != '#') {
          ++host_end;
        }
        const std::string_view host_text = in_.substr(p, host_end - p);
        // p is not moved, so Path reads the same letter again as its first segment and turns "C|"
        // into "C:".
        if (is_windows_drive_letter(host_text)) {
          // "file://C:/x" names a drive, not a host: the letter becomes the first segment.
          write_empty_host();
          begin_path();
          state = State::Path;
          break;
        }
        if (host_text.empty()) {
          write_empty_host();
        } else {
          begin_authority();
          if (!write_host(host_text)) return unexpected(ParseError::Invalid);
          // Compared after serialization, so "LOCALHOST" matches too. Nothing follows the host
          // yet, which is why the rest of the href can be compared and then cut off.
          if (url_.host_kind_ == HostKind::Domain &&
              std::string_view(out_).substr(parts_.host_begin) == "localhost") {
            out_.resize(parts_.host_begin);
            url_.host_kind_ = HostKind::Empty;
            parts_.host_end = parts_.port_begin = parts_.port_end = parts_.host_begin;
          }
        }
        p = host_end;
        state = State::PathStart;
        break;
      }

      case State::PathStart:
        begin_path();
        if (url_.special_) {
          state = State::Path;
          if (c == '/' || c == '\\') ++p;
        } else if (c == '?') {
          start_query();
          ++p;
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          ++p;
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c == '/') ++p;
        } else {
          return finish();
        }
        break;

      case State::Path: {
        // One segment per visit: encode it in place, then drop it again if it is "." or "..".
        const size_t segment = out_.size();
        out_.push_back('/');
        while (p < n) {
          size_t run = p;  // bytes that are copied as they are
          while (run < n && kPathCopied[static_cast<unsigned char>(in_[run])]) ++run;
          out_.append(in_.data() + p, run - p);
          p = run;
          if (p == n) break;
          const auto b = static_cast<unsigned char>(in_[p]);
          // The character is left unread. The code after the loop needs it to tell whether another
          // segment, a query or a fragment follows.
          if (b == '/' || b == '?' || b == '#' || (b == '\\' && url_.special_)) break;
          if (b >= 0x80) {
            p += detail::append_encoded_non_ascii(out_, in_, p);
          } else if (detail::in_set(b, EncodeSet::Path)) {
            detail::append_escaped_byte(out_, b);
            ++p;
          } else {
            out_.push_back(static_cast<char>(b));  // a backslash in a non-special path
            ++p;
          }
        }
        const int t = at(p);
        const bool slash = t == '/' || (url_.special_ && t == '\\');
        // A view into the href without the leading slash, usable only until the href next grows.
        const std::string_view buffer(out_.data() + segment + 1, out_.size() - segment - 1);
        if (is_double_dot(buffer)) {
          out_.resize(segment);
          shorten_path();
          // A final ".." still names a directory, so the slash is kept. In "/a/b/.." the segment
          // is cut to "/a/b", shortened to "/a" and ends as "/a/". If a slash follows, the next
          // segment writes it instead.
          if (!slash) out_.push_back('/');
        } else if (is_single_dot(buffer)) {
          out_.resize(segment);
          if (!slash) out_.push_back('/');
        } else if (url_.scheme_type_ == SchemeType::File && segment == parts_.path_begin &&
                   is_windows_drive_letter(buffer)) {
          // The segment starts with its "/", then the letter, so the separator is at + 2. Only the
          // first segment qualifies: "C|" becomes "C:", while "/a/C|" is left alone.
          out_[segment + 2] = ':';
        }
        if (slash) {
          ++p;
        } else if (t == '?') {
          start_query();
          ++p;
          state = State::Query;
        } else if (t == '#') {
          start_fragment();
          ++p;
          state = State::Fragment;
        } else {
          return finish();
        }
        break;
      }

      case State::OpaquePath:
        // Slashes and dots mean nothing in an opaque path, so "mailto:a/../b" is kept as it is.
        while (p < n && in_[p] != '?' && in_[p] != '#') {
          const auto b = static_cast<unsigned char>(in_[p]);
          if (b >= 0x80) {
            p += detail::append_encoded_non_ascii(out_, in_, p);
            continue;
          }
          // A space right before the query or fragment is encoded so that the path never
          // ends in a space that a later reader could strip.
          if (b == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
            out_.append("%20");
          } else if (detail::in_set(b, EncodeSet::C0Control)) {
            detail::append_escaped_byte(out_, b);
          } else {
            out_.push_back(static_cast<char>(b));
          }
          ++p;
        }
        if (p == n) return finish();
        if (in_[p] == '?') {
          start_query();
          ++p;
          state = State::Query;
        } else {
          start_fragment();
          ++p;
          state = State::Fragment;
        }
        break;

      case State::Query: {
        // The sets differ only in the apostrophe, which becomes "%27" in special URLs and stays as
        // it is in others.
        const EncodeSet set = url_.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
        // Only "#" ends a query; further "?" characters are part of it.
        size_t query_end = in_.find('#', p);
        if (query_end == std::string_view::npos) query_end = n;
        append_percent_encoded(out_, in_.substr(p, query_end - p), set);
        if (query_end == n) return finish();
        start_fragment();
        p = query_end + 1;
        state = State::Fragment;
        break;
      }

      case State::Fragment:
        // Takes everything that is left. A second "#" is not in the Fragment set and is copied as
        // it is.
        append_percent_encoded(out_, in_.substr(p), EncodeSet::Fragment);
        return finish();
    }
  }
}

// The base may be null, in which case input without a scheme fails with RelativeWithoutBase. It is
// only read, and the result does not refer to it afterwards.
Expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::RelativeWithoutBase:
      return "relative URL without a base";
    case ParseError::InvalidPort:
      return "invalid port number";
    case ParseError::Invalid:
      break;
  }
  return "invalid URL";
}

// Expects a lower-case scheme without the colon. Nothing is returned for "file" and unknown
// schemes, so the Port state writes any port given for such a scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {
// Needs begin <= end, as the length is an unsigned difference. The view points into the Url's own
// string and is valid only while that string is unchanged.
std::string_view slice(const std::string& text, uint32_t begin, uint32_t end) {
  return std::string_view(text).substr(begin, end - begin);
}
}  // namespace

std::string_view Url::scheme() const { return slice(href_, 0, parts_.scheme_end); }
std::string_view Url::protocol() const { return slice(href_, 0, parts_.scheme_end + 1); }
std::string_view Url::username() const {
  return slice(href_, parts_.username_begin, parts_.username_end);
}
std::string_view Url::password() const {
  return slice(href_, parts_.password_begin, parts_.password_end);
}
std::string_view Url::host() const {
  // Continues through the ":" and the port when there is one; hostname() stops before them.
  return slice(href_, parts_.host_begin, port_ ? parts_.port_end : parts_.host_end);
}
std::string_view Url::hostname() const { return slice(href_, parts_.host_begin, parts_.host_end); }
std::string_view Url::port_text() const { return slice(href_, parts_.port_begin, parts_.port_end); }
std::string_view Url::pathname() const { return slice(href_, parts_.path_begin, parts_.path_end); }
std::string_view Url::search() const {
  // A length of 1 is a lone "?", reported as no query although the href keeps it. hash() treats a
  // lone "#" alike.
  if (parts_.query_end - parts_.query_begin <= 1) return {};
  return slice(href_, parts_.query_begin, parts_.query_end);
}
std::string_view Url::hash() const {
  if (parts_.fragment_end - parts_.fragment_begin <= 1) return {};
  return slice(href_, parts_.fragment_begin, parts_.fragment_end);
}

std::string Url::origin() const {
  switch (scheme_type_) {
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
    case SchemeType::Ftp: {
      std::string result(protocol());
      result.append("//");
      result.append(host());
      return result;
    }
    case SchemeType::File:
      return "null";
    case SchemeType::Other:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL carries the origin of the URL in its path, when that is an http(s) URL.
    const auto inner = parse(pathname());
    if (inner &&
        (inner->scheme_type_ == SchemeType::Http || inner->scheme_type_ == SchemeType::Https)) {
      return inner->origin();
    }
  }
  return "null";
}

std::optional<uint16_t> Url::effective_port() const {
  if (port_) return port_;
  return default_port(scheme());
}

std::string_view Url::request_target() const {
  return slice(href_, parts_.path_begin, parts_.query_end);
}

// fragment_begin is the offset of the "#", or the end of the href if there is none, so both cases
// need no test.
std::string_view Url::without_fragment() const { return slice(href_, 0, parts_.fragment_begin); }

std::string_view Url::host_for_connect() const {
  const std::string_view name = hostname();
  // Removes the brackets that the href carries around an IPv6 address: "[::1]" becomes "::1". The
  // length test keeps the unsigned subtraction from wrapping.
  if (host_kind_ == HostKind::Ipv6 && name.size() >= 2) return name.substr(1, name.size() - 2);
  return name;
}

}  // namespace tovra::url
