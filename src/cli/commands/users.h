// The `users` group: accounts, their API keys, quotas and OAuth2 issuer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/users_tree.h"

namespace tovra::cli::commands {

namespace users {
struct List {
  uint32_t page;
  uint32_t limit;
};
struct Create {
  std::string name;
  std::optional<std::string> email;
  int64_t quota;
};
struct Update {
  std::string id;
  std::optional<int64_t> quota;
  std::optional<bool> active;
};
struct Delete {
  std::string id;
};
struct RotateKey {
  std::string id;
};
struct Quota {
  std::string id;
};
struct ResetQuota {
  std::string id;
};
struct SetOauth2Issuer {
  std::string id;
  std::optional<std::string> issuer;
  bool clear;
};
}  // namespace users

// One alternative per subcommand, in the order of the help listing.
using UsersCommand =
    std::variant<users::List, users::Create, users::Update, users::Delete, users::RotateKey,
                 users::Quota, users::ResetQuota, users::SetOauth2Issuer>;

struct UsersArgs {
  UsersCommand command;
};

// The record of the `users` level of a parse result; nothing when the parse does not have the
// shape the tree declares.
std::optional<UsersArgs> users_args(const Matches& group);

// Sends the subcommand's one request and prints the answer; create and rotate-key first write
// the new key on the console's error stream when the answer carries it as a string.
Outcome run_users(client::AdminClient& client, const UsersArgs& args, output::OutputFormat format,
                  Console& console);

}  // namespace tovra::cli::commands
