// The administrator token kept in a file rather than on the command line or in the environment,
// where every program started from the shell would inherit it: where that file is, and its
// reading, checked as ssh checks a private key. Shared by tovra-ctl and tovra-sandbox.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/expected.h"

namespace tovra::cli {

// The variable naming the file, and the name of the systemd credential (a file in
// $CREDENTIALS_DIRECTORY) read when that variable is not set.
inline constexpr std::string_view kTokenFileVariable = "TOVRA_ADMIN_TOKEN_FILE";
inline constexpr std::string_view kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
inline constexpr std::string_view kTokenCredential = "tovra-admin-token";

// A token is a line: a larger file is no token, and is not read past this size.
inline constexpr size_t kTokenFileLimit = 64 * 1024;

enum class TokenFileOrigin {
  Named,  // by TOVRA_ADMIN_TOKEN_FILE or --token-file: the user's own file, or one root prepared
  // A systemd credential: systemd writes it with mode 0400, owned by root, and lets the service's
  // user read it through an access control list, whose mask shows as the group's read bit.
  Credential,
};

struct TokenFile {
  std::string path;
  TokenFileOrigin origin;
};

// The file the token is read from when neither --token nor TOVRA_ADMIN_TOKEN gives one:
// TOVRA_ADMIN_TOKEN_FILE when set and not empty (empty names no file, as in Docker's *_FILE
// convention), else the credential tovra-admin-token when $CREDENTIALS_DIRECTORY holds an entry
// of that name; nothing otherwise.
std::optional<TokenFile> token_file(const Environment& environment);

// The token held in `file`, without one final LF or CRLF. Refused, with a French text that
// names the path and the reason: a file that cannot be opened or read; one that is not a regular
// file once links are followed; one owned by another user than the effective one or root; one
// that users other than its owner may read, write or run (any group or other permission bit);
// one over kTokenFileLimit bytes; and a content that is empty, holds more than one line (a CR
// counts as a line break), a NUL, or is not valid UTF-8. Of a credential, whose access systemd
// controls, neither the owner nor the group's bits are looked at. The token itself never
// appears in a text.
Expected<std::string, std::string> read_token_file(const TokenFile& file);

}  // namespace tovra::cli
