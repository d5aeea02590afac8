// What the manual page says about each command beyond its help texts: what it does on the
// server, with the request it sends, and whether it destroys without asking.
//
// The page's own prose is English, like the help layout it repeats (Usage:, Options:, the
// [default: …] annotations) and like manual pages' section names; the tree's French texts
// appear in it exactly as the program prints them.
#pragma once

#include <string_view>

namespace tovra::gen {

struct CommandNote {
  std::string_view path;    // the command's words below the top level: "users delete"
  std::string_view effect;  // one or two sentences, the request between parentheses
  bool destroys = false;    // deletes on the server at once, with no confirmation asked
};

// One note per command that performs an operation (every level without subcommands); the
// manual page's test checks that the two lists match.
inline constexpr CommandNote kCommandNotes[] = {
    {"users list",
     "Lists the user accounts, one page at a time; the first page is 1 "
     "(GET /users?page=PAGE&limit=LIMIT)."},
    {"users create",
     "Creates a user account with a name, an optional e-mail address and a daily token quota "
     "(POST /users). The answer holds the account's API key, which is shown this one time: "
     "tovra-ctl also writes it on standard error."},
    {"users update",
     "Changes an account's daily token quota or whether it is active; only the options given "
     "are sent (PATCH /users/ID)."},
    {"users delete", "Deletes a user account (DELETE /users/ID).", true},
    {"users rotate-key",
     "Gives an account a new API key (POST /users/ID/rotate-key), shown this one time and "
     "written on standard error as well."},
    {"users quota", "Shows an account's daily token quota and its use (GET /users/ID/quota)."},
    {"users reset-quota", "Resets an account's use of its quota (POST /users/ID/quota/reset)."},
    {"users set-oauth2-issuer",
     "Associates an OAuth2 issuer with an account, or with --clear removes it by sending an "
     "empty issuer (PATCH /users/ID)."},
    {"backends list", "Lists the LLM backends behind the proxy server (GET /backends)."},
    {"backends health", "Shows the health of one backend (GET /backends/ID/health)."},
    {"backends pods", "Lists the pods of one backend (GET /backends/ID/pods)."},
    {"backends refresh", "Asks the server to refresh one backend (POST /backends/ID/refresh)."},
    {"backends warmup", "Asks the server to warm one backend up (POST /backends/ID/warmup)."},
    {"smart-models list",
     "Lists the smart models: each pairs a system prompt with an underlying LLM and a bound on "
     "parallel sub-tasks (GET /smart-models)."},
    {"smart-models create",
     "Creates a smart model (POST /smart-models); without --max-parallel the server applies its "
     "own default."},
    {"smart-models update",
     "Changes a smart model; only the options given are sent (PATCH /smart-models/ID). Smart "
     "models are not deleted: --is-active false retires one."},
    {"sessions list",
     "Lists the sessions the server keeps, one page at a time "
     "(GET /sessions?page=PAGE&limit=LIMIT)."},
    {"sessions get", "Shows one session (GET /sessions/ID)."},
    {"sessions delete", "Deletes one session (DELETE /sessions/ID).", true},
    {"cache purge-semantic", "Empties the whole semantic cache (DELETE /cache/semantic).", true},
    {"cache purge-semantic-one",
     "Removes the entry of the semantic cache named by its hash (DELETE /cache/semantic/HASH).",
     true},
    {"cache purge-search", "Empties the whole search cache (DELETE /cache/search).", true},
    {"cache purge-search-one",
     "Removes the entry of the search cache named by its hash (DELETE /cache/search/HASH).", true},
    {"tools list", "Lists the tools the server knows and whether each is enabled (GET /tools)."},
    {"tools enable", "Enables a tool, named as tools list shows it (PATCH /tools/NAME)."},
    {"tools disable", "Disables a tool (PATCH /tools/NAME)."},
    {"mcp-servers list", "Lists the MCP servers known to the proxy server (GET /mcp-servers)."},
    {"mcp-servers refresh",
     "Asks the proxy server to refresh one MCP server (POST /mcp-servers/ID/refresh)."},
    {"mcp-servers list-tools",
     "Lists the tools that one MCP server exposes (GET /mcp-servers/ID/tools)."},
    {"audit-log",
     "Reads the audit log, the server's record of the actions carried out on its resources: at "
     "most --limit entries, optionally only those since a moment (a date and time such as "
     "2025-01-31T08:00:00Z), of one action or of one resource type "
     "(GET /audit-log?limit=LIMIT, with &since=, &action= and &resource_type= when given)."},
    {"audit-mode enable",
     "Switches the audit mode on for one model, for --timeout-secs seconds, the server's "
     "default and bound applying (POST /audit-mode)."},
    {"audit-mode disable", "Switches the audit mode off (DELETE /audit-mode)."},
    {"audit-mode status", "Shows the current state of the audit mode (GET /audit-mode)."},
    {"cleanup",
     "Asks the server for a manual purge of its data (POST /data/cleanup). First it asks on "
     "standard error, \"Déclencher la purge des données ? [oui/NON] : \", and reads the answer "
     "from standard input: only oui goes on; anything else, an empty standard input included "
     "(as under cron), cancels with \"Annulé.\" and exit status 0, sending nothing. --yes "
     "purges without asking."},
};

}  // namespace tovra::gen
