// The `audit-mode` group's requests and body.
#include "cli/commands/audit_mode.h"

#include <vector>

#include "json/value.h"

namespace tovra::cli::commands {

// Carries an `audit-mode` command from parse result to printed answer. The subcommand found is
// turned into one alternative of a variant, and visiting that variant picks the request: POST to
// enable, DELETE to disable, GET for the status. A missing or unknown subcommand gives no record,
// so nothing is sent for it.
std::optional<AuditModeArgs> audit_mode_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kAuditModeEnable)) {
    auto model = leaf->value(kAuditModeEnableModel);
    if (!model) return std::nullopt;
    return AuditModeArgs{audit_mode::Enable{*model, leaf->value(kAuditModeEnableTimeoutSecs)}};
  }
  if (leaf->is(kAuditModeDisable)) return AuditModeArgs{audit_mode::Disable{}};
  if (leaf->is(kAuditModeStatus)) return AuditModeArgs{audit_mode::Status{}};
  return std::nullopt;
}

Outcome run_audit_mode(client::AdminClient& client, const AuditModeArgs& args,
                       output::OutputFormat format, Console& console) {
  json::Document document;
  // Every alternative needs its own lambda here; a new one without it does not compile.
  client::Answer answer = std::visit(
      Overloaded{
          [&](const audit_mode::Enable& enable) {
            std::vector<json::Member> members = {{"model", json::Value::string_view(enable.model)}};
            // Tests presence, not value: a given 0 is still sent.
            if (enable.timeout_secs) {
              members.push_back(
                  {"timeout_secs", json::Value::unsigned_integer(*enable.timeout_secs)});
            }
            return client.post("/audit-mode", document.object(std::move(members)));
          },
          [&](const audit_mode::Disable&) { return client.del("/audit-mode"); },
          [&](const audit_mode::Status&) { return client.get("/audit-mode"); },
      },
      args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
