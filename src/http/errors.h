// The texts the client's errors are made of: kinds, attached URLs without passwords,
// operating-system causes.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"
#include "url/url.h"

namespace tovra::http {

// What went wrong, as the first word of the client's error text.
enum class ErrorKind { Builder, Request, Redirect, Body };

// The kind's text: "builder error", "error sending request", "error following redirect",
// "request or response body error".
std::string_view kind_text(ErrorKind kind);

// The URL as it appears in error texts: its serialization with a password, if any, shown as "***"
// so that a secret written in the URL never reaches a terminal or a log.
std::string redacted(const url::Url& url);

// "<kind> for url (<redacted url>)", caused by `cause`.
Error make_error(ErrorKind kind, const url::Url& url, Error cause);

// The operating system's description of `error_number` followed by " (os error N)".
std::string os_error(int error_number);

// Ends the process when `code`, an OpenSSL error, says that an allocation failed: memory that
// runs out is the same failure wherever it happens (base/out_of_memory.h), never an error of the
// exchange.
void end_if_out_of_memory(unsigned long code);

}  // namespace tovra::http
