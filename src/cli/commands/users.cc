// The `users` group's requests, bodies and one-time key lines.
#include "cli/commands/users.h"

#include <vector>

#include "json/value.h"
#include "text/terminal.h"

namespace tovra::cli::commands {

namespace {

using client::encode_component;

// Turns a parsed users subcommand into a record and the record into a request under /users, then
// prints the answer. users_args checks that needed values are present, and run_users picks the
// request by the record's type. Create and rotate-key print through print_with_key, which puts a
// returned key on the error stream before the normal output; the other requests go straight to
// print_answer. One rule is left to run_users: set-oauth2-issuer without an issuer or clear ends
// in an error before any request.
std::string user_path(std::string_view id, std::string_view rest = {}) {
  std::string path = "/users/" + encode_component(id);
  // The suffix is appended as it stands because its slashes are path separators: id 7 with
  // "/quota/reset" gives /users/7/quota/reset. Callers must pass fixed text here, never typed
  // input.
  path.append(rest);
  return path;
}

// The key is shown once, on the error stream, so that standard output stays the bare answer.
Outcome print_with_key(const client::Answer& answer, std::string_view label,
                       output::OutputFormat format, Console& console) {
  // A failed answer has no root to search, so it goes straight to print_answer. An answer whose
  // api_key is missing or not a string is also printed, just without the key line.
  if (answer) {
    const json::Value* key = answer->root().find("api_key");
    if (key != nullptr && key->is_string()) {
      console.err.write(label);
      // The label is a literal and is written directly; the key comes from the server and goes
      // through write_free_text.
      text::write_free_text(console.err, key->as_string());
      console.err.put('\n');
      // Out before the answer even when both streams end up in one file.
      console.err.flush();
    }
  }
  return print_answer(answer, format, console);
}

}  // namespace

std::optional<UsersArgs> users_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kUsersList)) {
    auto page = leaf->value(kUsersListPage);
    auto limit = leaf->value(kUsersListLimit);
    if (!page || !limit) return std::nullopt;
    return UsersArgs{users::List{*page, *limit}};
  }
  // Subcommands with argument rows of their own are handled first, each reading through its own
  // constants. A new one of this kind belongs above the shared id read further down.
  if (leaf->is(kUsersCreate)) {
    auto name = leaf->value(kUsersCreateName);
    auto quota = leaf->value(kUsersCreateQuota);
    if (!name || !quota) return std::nullopt;
    // The email may be absent and is passed on unchecked, while name and quota are dereferenced
    // and so were tested first.
    return UsersArgs{users::Create{*name, leaf->value(kUsersCreateEmail), *quota}};
  }
  if (leaf->is(kUsersUpdate)) {
    auto id = leaf->value(kUsersUpdateId);
    if (!id) return std::nullopt;
    return UsersArgs{
        users::Update{*id, leaf->value(kUsersUpdateQuota), leaf->value(kUsersUpdateActive)}};
  }
  if (leaf->is(kUsersSetOauth2Issuer)) {
    auto id = leaf->value(kUsersSetOauth2IssuerId);
    if (!id) return std::nullopt;
    return UsersArgs{users::SetOauth2Issuer{*id, leaf->value(kUsersSetOauth2IssuerIssuer),
                                            leaf->value(kUsersSetOauth2IssuerClear)}};
  }
  // Delete, rotate-key, quota and reset-quota read their id through the same row, so one check
  // covers all four.
  auto id = leaf->value(kUsersId);
  if (!id) return std::nullopt;
  if (leaf->is(kUsersDelete)) return UsersArgs{users::Delete{*id}};
  if (leaf->is(kUsersRotateKey)) return UsersArgs{users::RotateKey{*id}};
  if (leaf->is(kUsersQuota)) return UsersArgs{users::Quota{*id}};
  if (leaf->is(kUsersResetQuota)) return UsersArgs{users::ResetQuota{*id}};
  return std::nullopt;
}

Outcome run_users(client::AdminClient& client, const UsersArgs& args, output::OutputFormat format,
                  Console& console) {
  json::Document document;
  // Rotate-key and reset-quota have no data to send beyond the id in the path, so both post this
  // empty object.
  const json::Value empty_object = json::Value::empty_object();
  // Each branch prints its own answer, because two of them need print_with_key. The visit
  // therefore yields an Outcome, and every branch must return that same type.
  return std::visit(
      Overloaded{
          [&](const users::List& list) {
            return print_answer(client.get("/users?page=" + std::to_string(list.page) +
                                           "&limit=" + std::to_string(list.limit)),
                                format, console);
          },
          [&](const users::Create& create) {
            // Create always sends the email member, as null when none was given. Update below
            // differs: an absent option leaves its member out altogether.
            json::Value body = document.object({
                {"email",
                 create.email ? json::Value::string_view(*create.email) : json::Value::null()},
                {"name", json::Value::string_view(create.name)},
                {"quota_tokens_daily", json::Value::integer(create.quota)},
            });
            return print_with_key(client.post("/users", body),
                                  "Clé API (visible une seule fois) : ", format, console);
          },
          [&](const users::Update& update) {
            std::vector<json::Member> members;
            // Presence is what counts, so a quota of 0 or an active value of false is still sent.
            // With neither option the PATCH carries an object without members.
            if (update.quota) {
              members.push_back({"quota_tokens_daily", json::Value::integer(*update.quota)});
            }
            if (update.active) {
              members.push_back({"is_active", json::Value::boolean(*update.active)});
            }
            return print_answer(client.patch(user_path(update.id), document.object(members)),
                                format, console);
          },
          [&](const users::Delete& remove) {
            return print_answer(client.del(user_path(remove.id)), format, console);
          },
          [&](const users::RotateKey& rotate) {
            return print_with_key(client.post(user_path(rotate.id, "/rotate-key"), empty_object),
                                  "Nouvelle clé (visible une seule fois) : ", format, console);
          },
          [&](const users::Quota& quota) {
            return print_answer(client.get(user_path(quota.id, "/quota")), format, console);
          },
          [&](const users::ResetQuota& reset) {
            return print_answer(client.post(user_path(reset.id, "/quota/reset"), empty_object),
                                format, console);
          },
          [&](const users::SetOauth2Issuer& set) -> Outcome {
            // The parser lets at most one of the two through; requiring one is ours to check.
            std::string_view issuer;
            // Clear is tested first and would take precedence if both were set.
            if (set.clear) {
              issuer = "";
            } else if (set.issuer) {
              issuer = *set.issuer;
            } else {
              // Returning here means no request is made. The lambda names Outcome as its return
              // type so that this error and the result of print_answer can both leave through it.
              return unexpected(client::ClientError(client::Api{0, "--issuer ou --clear requis"}));
            }
            json::Value body =
                document.object({{"oauth2_issuer", json::Value::string_view(issuer)}});
            return print_answer(client.patch(user_path(set.id), body), format, console);
          },
      },
      args.command);
}

}  // namespace tovra::cli::commands
