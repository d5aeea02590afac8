// The `sessions` group's requests.
#include "cli/commands/sessions.h"

namespace tovra::cli::commands {

// Turns the sessions level of a parse result into a typed record, then sends the one HTTP request
// that record stands for and prints its answer. The registry calls sessions_args to build the
// record and hands that record to run_sessions. An empty optional means the parse lacked a known
// subcommand or a needed value, which leaves no record to run.
std::optional<SessionsArgs> sessions_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kSessionsList)) {
    auto page = leaf->value(kSessionsListPage);
    auto limit = leaf->value(kSessionsListLimit);
    if (!page || !limit) return std::nullopt;
    return SessionsArgs{sessions::List{*page, *limit}};
  }
  // Get and delete share kSessionsIdArgs, so one read serves both. List has returned by now, as it
  // has no id row.
  auto id = leaf->value(kSessionsId);
  if (!id) return std::nullopt;
  if (leaf->is(kSessionsGet)) return SessionsArgs{sessions::Get{*id}};
  if (leaf->is(kSessionsDelete)) return SessionsArgs{sessions::Delete{*id}};
  return std::nullopt;
}

Outcome run_sessions(client::AdminClient& client, const SessionsArgs& args,
                     output::OutputFormat format, Console& console) {
  client::Answer answer =
      std::visit(Overloaded{
                     [&](const sessions::List& list) {
                       // With the declared defaults this asks for /sessions?page=1&limit=50. The
                       // ids below are typed text, so they pass through encode_component before
                       // joining a path.
                       return client.get("/sessions?page=" + std::to_string(list.page) +
                                         "&limit=" + std::to_string(list.limit));
                     },
                     [&](const sessions::Get& get) {
                       return client.get("/sessions/" + client::encode_component(get.id));
                     },
                     [&](const sessions::Delete& remove) {
                       return client.del("/sessions/" + client::encode_component(remove.id));
                     },
                 },
                 args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
