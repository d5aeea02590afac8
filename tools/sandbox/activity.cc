// The endpoints of what the proxy accumulates: sessions, caches, the audit log and mode, the purge.
#include <algorithm>

#include "handlers.h"

namespace tovra::sandbox {
namespace {

// Applies when the body of the enabling request has no timeout_secs.
constexpr uint64_t kDefaultAuditSeconds = 900;
// The bound is inclusive: 3600 is accepted, 3601 refused. It also keeps the multiplication by 1000
// in enable_audit_mode far from overflow.
constexpr uint64_t kMaxAuditSeconds = 3600;
// Instants are counted in milliseconds, so this is 86,400,000; clean_up_data divides it by
// 3,600,000 to answer 24 hours.
constexpr Instant kSessionRetention = 24 * 3'600'000;  // idle sessions older than this are purged

// Serves both the list and the single view: message_count is present either way, while the message
// texts are added only for get_session, which keeps list answers small.
json::Value session_json(json::Document& document, const Session& session, bool with_messages) {
  std::vector<json::Member> members = {
      {"id", text(document, session.id)},
      {"user_id", text(document, session.user_id)},
      {"model", text(document, session.model)},
      {"message_count", number(static_cast<int64_t>(session.messages.size()))},
      {"tokens_used", number(session.tokens_used)},
      {"created_at", instant(document, session.created_at)},
      {"last_activity_at", instant(document, session.last_activity_at)},
  };
  if (with_messages) {
    std::vector<json::Value> messages;
    for (const Message& message : session.messages) {
      messages.push_back(document.object({{"role", text(document, message.role)},
                                          {"content", text(document, message.content)},
                                          {"at", instant(document, message.at)}}));
    }
    members.push_back({"messages", document.array(messages)});
  }
  return document.object(std::move(members));
}

// Each entry is shown with the same actor, a constant here and not a field read from the entry.
json::Value audit_entry_json(json::Document& document, const AuditEntry& entry) {
  return document.object({
      {"id", json::Value::unsigned_integer(entry.id)},
      {"created_at", instant(document, entry.created_at)},
      {"actor", text(document, "admin")},
      {"action", text(document, entry.action)},
      {"resource_type", text(document, entry.resource_type)},
      {"resource_id", text(document, entry.resource_id)},
      {"details", text(document, entry.details)},
  });
}

// An audit mode past its end is switched off when next looked at.
void settle_expiry(Context& context) {
  auto& mode = context.store.audit_mode;
  // The end is exclusive: at exactly expires_at the mode is already off. Nothing is written to the
  // audit log for an expiry, unlike an explicit disable.
  if (mode && context.now >= mode->expires_at) mode.reset();
}

// The audit mode as it stands at `now`.
json::Value audit_mode_json(Context& context) {
  // Must come before the mode is read: past this point a mode that is still set has expires_at
  // later than now, so the remaining time below is positive.
  settle_expiry(context);
  Store& store = context.store;
  json::Document& document = context.document;
  if (!store.audit_mode) {
    // The same members appear as in the enabled answer, with null for what has no value, so a
    // client can read one shape in both states.
    return document.object({
        {"enabled", json::Value::boolean(false)},
        {"model", json::Value::null()},
        {"timeout_secs", json::Value::null()},
        {"started_at", json::Value::null()},
        {"expires_at", json::Value::null()},
        {"remaining_secs", number(0)},
    });
  }
  const AuditMode& mode = *store.audit_mode;
  // The remaining time is rounded up to whole seconds, so an enabled mode shows at least 1: with 1
  // ms left, (1 + 999) / 1000 = 1, and with 1500 ms left, 2499 / 1000 = 2.
  return document.object({
      {"enabled", json::Value::boolean(true)},
      {"model", text(document, mode.model)},
      {"timeout_secs", json::Value::unsigned_integer(mode.timeout_secs)},
      {"started_at", instant(document, mode.started_at)},
      {"expires_at", instant(document, mode.expires_at)},
      {"remaining_secs", number((mode.expires_at - context.now + 999) / 1000)},
  });
}

Reply purge_cache(Context& context, std::map<std::string, CacheEntry>& cache,
                  std::string_view name) {
  // Counted before the clear, because the audit record and the answer both need the old size.
  // Purging an empty cache is no error: it answers 0 and is still recorded.
  size_t purged = cache.size();
  cache.clear();
  context.store.record(context.now, "purge", "cache", name, std::to_string(purged) + " entrée(s)");
  json::Document& document = context.document;
  return Answer{document.object({{"cache", text(document, name)},
                                 {"purged", number(static_cast<int64_t>(purged))},
                                 {"remaining", number(0)}})};
}

// `name` is the identifier used in the answer and the audit log, `label` the French wording used
// only in the 404 message. On success the answer tells how many entries are left after the
// removal.
Reply purge_cache_entry(Context& context, std::map<std::string, CacheEntry>& cache,
                        std::string_view name, std::string_view label) {
  // Refers to the request's parameter and not to the map's key, so it can still be used after the
  // entry is erased.
  const std::string& hash = context.parameters[0];
  auto entry = cache.find(hash);
  if (entry == cache.end()) {
    return unexpected(
        not_found("entrée introuvable dans le cache " + std::string(label) + " : " + quoted(hash)));
  }
  cache.erase(entry);
  // The resource is written as cache name, slash, hash, for instance "semantic/3f2a9c1e7b4d8a06",
  // which tells a single removal from a purge of the whole cache, recorded under the bare name.
  context.store.record(context.now, "purge", "cache", std::string(name) + "/" + hash, "1 entrée");
  json::Document& document = context.document;
  return Answer{document.object({{"cache", text(document, name)},
                                 {"hash", text(document, hash)},
                                 {"purged", number(1)},
                                 {"remaining", number(static_cast<int64_t>(cache.size()))}})};
}

// Looks up the session named by the first path parameter, so it may serve only routes whose
// pattern has a "{}". The pointer goes into the store's vector and holds only until that vector is
// changed.
Expected<Session*, ApiError> find_session(Context& context) {
  for (Session& session : context.store.sessions) {
    if (session.id == context.parameters[0]) return &session;
  }
  return unexpected(not_found("session introuvable : " + quoted(context.parameters[0])));
}

}  // namespace

Reply list_sessions(Context& context) {
  // Pages count from 1. Both parameters are capped at UINT32_MAX, which is what the multiplication
  // below relies on.
  auto page = number_parameter(context.query, "page", 1, 1, UINT32_MAX);
  if (!page) return unexpected(page.error());
  auto limit = number_parameter(context.query, "limit", 50, 0, UINT32_MAX);
  if (!limit) return unexpected(limit.error());
  const auto& sessions = context.store.sessions;
  uint64_t first = (*page - 1) * *limit;  // both below 2^32: no overflow
  std::vector<json::Value> rows;
  // Comparing i - first with the limit avoids computing first + limit. A page past the end, or a
  // limit of 0, gives no rows, while total still tells how many sessions exist.
  for (uint64_t i = first; i < sessions.size() && i - first < *limit; ++i) {
    rows.push_back(session_json(context.document, sessions[i], false));
  }
  json::Document& document = context.document;
  return Answer{document.object({
      {"sessions", document.array(rows)},
      {"page", json::Value::unsigned_integer(*page)},
      {"limit", json::Value::unsigned_integer(*limit)},
      {"total", json::Value::unsigned_integer(sessions.size())},
  })};
}

Reply get_session(Context& context) {
  auto session = find_session(context);
  if (!session) return unexpected(session.error());
  return Answer{session_json(context.document, **session, true)};
}

Reply delete_session(Context& context) {
  auto session = find_session(context);
  if (!session) return unexpected(session.error());
  // A copy is needed: the erase below shifts the vector's elements, after which the pointer from
  // find_session no longer leads to this session, yet the id is used for the comparison, the audit
  // record and the answer.
  std::string id = (*session)->id;
  auto& sessions = context.store.sessions;
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const Session& s) { return s.id == id; }),
                 sessions.end());
  context.store.record(context.now, "delete", "session", id, "");
  json::Document& document = context.document;
  return Answer{
      document.object({{"id", text(document, id)}, {"deleted", json::Value::boolean(true)}})};
}

// The two cache kinds share their code; each wrapper has to pair the map with its own name, since
// that name is what the answer and the audit log report.
Reply purge_semantic_cache(Context& context) {
  return purge_cache(context, context.store.semantic_cache, "semantic");
}

Reply purge_semantic_entry(Context& context) {
  return purge_cache_entry(context, context.store.semantic_cache, "semantic", "sémantique");
}

Reply purge_search_cache(Context& context) {
  return purge_cache(context, context.store.search_cache, "search");
}

Reply purge_search_entry(Context& context) {
  return purge_cache_entry(context, context.store.search_cache, "search", "de recherche");
}

// Walks the whole log and applies the given filters together: an entry must pass every one.
// `total` counts all entries that pass, `rows` holds at most `limit` of them, so a limit of 0 only
// counts.
Reply read_audit_log(Context& context) {
  auto limit = number_parameter(context.query, "limit", 100, 0, UINT32_MAX);
  if (!limit) return unexpected(limit.error());
  std::optional<Instant> since;
  if (auto given = context.query.get("since")) {
    since = parse_rfc3339(*given);
    if (!since) {
      return unexpected(
          bad_request("since doit être une date RFC 3339, par exemple "
                      "2025-01-31T08:00:00Z : " +
                      quoted(*given)));
    }
  }
  // A filter left out lets everything through, but one given with an empty value is still a filter
  // and is compared as the empty string.
  auto action = context.query.get("action");
  auto resource_type = context.query.get("resource_type");

  std::vector<json::Value> rows;
  uint64_t total = 0;
  const auto& log = context.store.audit_log;
  for (auto entry = log.rbegin(); entry != log.rend(); ++entry) {  // newest first
    // The lower bound is inclusive. Skipping instead of stopping keeps the count right even if the
    // log were not in order of time.
    if (since && entry->created_at < *since) continue;
    if (action && entry->action != *action) continue;
    if (resource_type && entry->resource_type != *resource_type) continue;
    ++total;
    if (rows.size() < *limit) rows.push_back(audit_entry_json(context.document, *entry));
  }
  json::Document& document = context.document;
  return Answer{document.object({{"entries", document.array(rows)},
                                 {"limit", json::Value::unsigned_integer(*limit)},
                                 {"total", json::Value::unsigned_integer(total)}})};
}

// Checks the body completely before looking for the model, so a wrong timeout answers 400 even
// when the model is unknown too. Nothing in the store changes until all checks have passed.
Reply enable_audit_mode(Context& context) {
  if (auto known = only_members(context.body, {"model", "timeout_secs"}); !known) {
    return unexpected(known.error());
  }
  auto model = string_member(context.body, "model");
  if (!model) return unexpected(model.error());
  // The member may be absent or an empty string; both count as missing.
  if (!*model || (*model)->empty()) return unexpected(bad_request("le champ model est requis"));

  uint64_t seconds = kDefaultAuditSeconds;
  if (const json::Value* given = context.body.find("timeout_secs")) {
    // Read by hand: the whole unsigned 64-bit range can arrive and deserves the bound's message.
    bool whole = given->kind() == json::Kind::Unsigned || given->kind() == json::Kind::Signed;
    if (!whole) return unexpected(bad_request("le champ timeout_secs doit être un entier"));
    // The kind is tested first so that as_unsigned is reached only for an Unsigned value. A
    // negative number such as -5 thus gets the message with the bounds, as 0 and 3601 do.
    if (given->kind() == json::Kind::Signed || given->as_unsigned() == 0 ||
        given->as_unsigned() > kMaxAuditSeconds) {
      return unexpected(bad_request("timeout_secs doit être compris entre 1 et " +
                                    std::to_string(kMaxAuditSeconds) + " secondes"));
    }
    seconds = given->as_unsigned();
  }

  // A model is known if some backend serves it or if it is the name of a smart model.
  bool known = false;
  for (const Backend& backend : context.store.backends) {
    known = known || std::find(backend.models.begin(), backend.models.end(), **model) !=
                         backend.models.end();
  }
  for (const SmartModel& smart : context.store.smart_models) known = known || smart.name == **model;
  if (!known) return unexpected(not_found("modèle inconnu : " + quoted(**model)));

  // Replaces a mode that is already running, which restarts the clock. The timeout of at least one
  // second puts the end after now, so audit_mode_json below does not expire it at once: 60 seconds
  // end at now + 60,000 ms.
  context.store.audit_mode = AuditMode{std::string(**model), seconds, context.now,
                                       context.now + static_cast<Instant>(seconds) * 1000};
  context.store.record(context.now, "enable", "audit_mode", **model,
                       "timeout_secs=" + std::to_string(seconds));
  return Answer{audit_mode_json(context)};
}

Reply disable_audit_mode(Context& context) {
  // An expired mode is dropped first, so that it is not logged as disabled by this request.
  // Without a mode to end, the request still succeeds and leaves no record.
  settle_expiry(context);
  if (context.store.audit_mode) {
    // Copied because the reset destroys the string that the audit record needs.
    std::string model = context.store.audit_mode->model;
    context.store.audit_mode.reset();
    context.store.record(context.now, "disable", "audit_mode", model, "");
  }
  return Answer{audit_mode_json(context)};
}

// Though it serves a GET, this can change the store: reading the status is one of the moments at
// which an expired mode is cleared.
Reply audit_mode_status(Context& context) { return Answer{audit_mode_json(context)}; }

Reply clean_up_data(Context& context) {
  // The empty list of allowed members means that a body with any member is refused, before
  // anything is deleted.
  if (auto known = only_members(context.body, {}); !known) return unexpected(known.error());
  Store& store = context.store;
  auto& sessions = store.sessions;
  size_t before = sessions.size();
  // The comparison is strict: a session idle for exactly 24 hours stays, one idle for a
  // millisecond more goes.
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const Session& session) {
                                  return context.now - session.last_activity_at > kSessionRetention;
                                }),
                 sessions.end());
  size_t sessions_removed = before - sessions.size();
  // Taken before the two clears, which would make the sum 0. The caches are emptied whatever the
  // age of their entries; the retention applies to sessions alone.
  size_t entries_removed = store.semantic_cache.size() + store.search_cache.size();
  store.semantic_cache.clear();
  store.search_cache.clear();
  // Recorded even when nothing was removed, with both counts at 0.
  store.record(context.now, "cleanup", "data", "",
               std::to_string(sessions_removed) + " session(s), " +
                   std::to_string(entries_removed) + " entrée(s) de cache");
  json::Document& document = context.document;
  return Answer{document.object({
      {"sessions_removed", number(static_cast<int64_t>(sessions_removed))},
      {"cache_entries_removed", number(static_cast<int64_t>(entries_removed))},
      {"retention_hours", number(kSessionRetention / 3'600'000)},
      {"completed_at", instant(document, context.now)},
  })};
}

}  // namespace tovra::sandbox
