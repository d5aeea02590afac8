// Debian's proxies, started on free loopback ports for the tests that need a real one between
// the client and a scripted server, each stopped by its own pid.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tovra::testing {

// microsocks (SOCKS5) with `options` (for example "-u", user, "-P", password); nothing when it
// did not start.
std::optional<Listening> start_microsocks(const std::vector<std::string>& options = {});

// tinyproxy (an HTTP forward proxy that opens CONNECT tunnels), with its configuration and log
// in `dir`; nothing when it did not start.
std::optional<Listening> start_tinyproxy(const TempDir& dir);

}  // namespace tovra::testing
