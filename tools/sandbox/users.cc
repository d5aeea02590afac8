// The users endpoints: accounts, their one-time API keys, quotas and OAuth2 issuer.
#include <algorithm>

#include "handlers.h"
#include "secrets.h"

namespace tovra::sandbox {
namespace {

// Answers the requests that list, create, change and delete users, rotate their keys, and read or
// reset their quotas. Handlers for one user start with find_user() and work on the element inside
// the store. Input is checked in full before the first write, so a refused request leaves the
// store and the audit log untouched. A handler that changes a user then records the change and
// builds its answer from the new state. Errors travel back as the unexpected side of the Reply.
constexpr int64_t kUnlimited = -1;

// Builds the public view of a user; api_key_sha256 is left out of it. Listing, creation, update
// and key rotation all go through here, so a field added here shows in each of their answers.
json::Value user_json(json::Document& document, const User& user) {
  return document.object({
      {"id", text(document, user.id)},
      {"name", text(document, user.name)},
      {"email", optional_text(document, user.email)},
      {"quota_tokens_daily", number(user.quota_tokens_daily)},
      {"tokens_used_today", number(user.tokens_used_today)},
      {"is_active", json::Value::boolean(user.is_active)},
      {"oauth2_issuer", optional_text(document, user.oauth2_issuer)},
      {"created_at", instant(document, user.created_at)},
      {"updated_at", instant(document, user.updated_at)},
  });
}

// The user's answer with the new key beside it: the only place a key ever appears.
json::Value user_with_key(json::Document& document, const User& user, const std::string& key) {
  // The members are copied into a vector of their own so that api_key can be added after the nine
  // fields of user_json().
  auto fields = user_json(document, user).as_object();
  std::vector<json::Member> members(fields.begin(), fields.end());
  members.push_back({"api_key", text(document, key)});
  return document.object(std::move(members));
}

// remaining_tokens is null without a limit, since subtracting from -1 would mean nothing. With a
// limit of 100'000 and 42'137 used it is 57'863; use beyond the limit gives 0, not a negative
// number.
json::Value quota_json(json::Document& document, const User& user, Instant now) {
  bool unlimited = user.quota_tokens_daily == kUnlimited;
  return document.object({
      {"user_id", text(document, user.id)},
      {"quota_tokens_daily", number(user.quota_tokens_daily)},
      {"tokens_used_today", number(user.tokens_used_today)},
      {"remaining_tokens",
       unlimited ? json::Value::null()
                 : number(std::max<int64_t>(0, user.quota_tokens_daily - user.tokens_used_today))},
      {"unlimited", json::Value::boolean(unlimited)},
      {"resets_at", instant(document, next_utc_midnight(now))},
  });
}

// Scans the users for the id in the first path parameter, which must be present. The pointer leads
// into the store's vector, so it holds only until a user is added or erased.
Expected<User*, ApiError> find_user(Context& context) {
  const std::string& id = context.parameters[0];
  for (User& user : context.store.users) {
    if (user.id == id) return &user;
  }
  return unexpected(not_found("utilisateur introuvable : " + quoted(id)));
}

// Zero is a valid limit that leaves no tokens; -1 passes as unlimited, and -2 or lower is refused.
Expected<Ok, ApiError> check_quota(int64_t quota) {
  if (quota < kUnlimited) {
    return unexpected(bad_request(
        "quota_tokens_daily doit valoir -1 (illimité) ou un nombre de jetons positif ou nul"));
  }
  return Ok{};
}

// The checks behind an issuer: an http(s) URL with something after the scheme.
bool looks_like_url(std::string_view text) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (text.substr(0, scheme.size()) == scheme && text.size() > scheme.size()) {
      return text.find_first_of(" \t\r\n") == std::string_view::npos;
    }
  }
  return false;
}

}  // namespace

Reply list_users(Context& context) {
  auto page = number_parameter(context.query, "page", 1, 1, UINT32_MAX);
  if (!page) return unexpected(page.error());
  auto limit = number_parameter(context.query, "limit", 50, 0, UINT32_MAX);
  if (!limit) return unexpected(limit.error());
  const auto& users = context.store.users;
  uint64_t first = (*page - 1) * *limit;  // both below 2^32: no overflow
  std::vector<json::Value> rows;
  // Page 2 with a limit of 50 starts at index 50 and ends at 99. A page past the end, or a limit
  // of 0, gives an empty list while `total` still counts all users.
  for (uint64_t i = first; i < users.size() && i - first < *limit; ++i) {
    rows.push_back(user_json(context.document, users[i]));
  }
  json::Document& document = context.document;
  return Answer{document.object({
      {"users", document.array(rows)},
      {"page", json::Value::unsigned_integer(*page)},
      {"limit", json::Value::unsigned_integer(*limit)},
      {"total", json::Value::unsigned_integer(users.size())},
  })};
}

Reply create_user(Context& context) {
  if (auto known = only_members(context.body, {"name", "email", "quota_tokens_daily"}); !known) {
    return unexpected(known.error());
  }
  auto name = string_member(context.body, "name");
  if (!name) return unexpected(name.error());
  bool email_given = false;
  auto email = nullable_string_member(context.body, "email", &email_given);
  if (!email) return unexpected(email.error());
  auto quota = integer_member(context.body, "quota_tokens_daily");
  if (!quota) return unexpected(quota.error());

  // A missing name is checked as an empty text; the uses of **name below need check_name() to
  // refuse it.
  if (auto valid = check_name("name", name->value_or("")); !valid) return unexpected(valid.error());
  if (*email && (**email).find('@') == std::string_view::npos) {
    return unexpected(bad_request("adresse e-mail invalide : " + quoted(**email)));
  }
  // Leaving the quota out means no daily limit.
  int64_t daily = quota->value_or(kUnlimited);
  if (auto valid = check_quota(daily); !valid) return unexpected(valid.error());
  // Names are compared exactly, and an inactive user still holds its name.
  for (const User& user : context.store.users) {
    if (user.name == **name) {
      return unexpected(conflict("le nom d'utilisateur " + quoted(**name) + " est déjà pris"));
    }
  }

  // The plain key lives only in this local variable and the answer; the store receives its hash.
  std::string key = random_secret("tvr_");
  User user;
  user.id = random_uuid();
  user.name = std::string(**name);
  if (*email) user.email = std::string(**email);
  user.quota_tokens_daily = daily;
  user.api_key_sha256 = sha256_hex(key);
  user.created_at = user.updated_at = context.now;
  // The store gets a copy, so `user` can still serve for the audit entry and the answer.
  context.store.users.push_back(user);
  context.store.record(context.now, "create", "user", user.id, user.name);
  return Answer{user_with_key(context.document, user, key), 201};
}

Reply update_user(Context& context) {
  // The lookup comes before the body checks, so an unknown id is reported even when the body is
  // wrong too.
  auto user = find_user(context);
  if (!user) return unexpected(user.error());
  if (auto known = only_members(context.body, {"quota_tokens_daily", "is_active", "oauth2_issuer"});
      !known) {
    return unexpected(known.error());
  }
  auto quota = integer_member(context.body, "quota_tokens_daily");
  if (!quota) return unexpected(quota.error());
  auto active = boolean_member(context.body, "is_active");
  if (!active) return unexpected(active.error());
  bool issuer_given = false;
  auto issuer = nullable_string_member(context.body, "oauth2_issuer", &issuer_given);
  if (!issuer) return unexpected(issuer.error());

  if (*quota) {
    if (auto valid = check_quota(**quota); !valid) return unexpected(valid.error());
  }
  // An empty issuer skips the URL check because it is a request to remove the issuer.
  if (*issuer && !(*issuer)->empty() && !looks_like_url(**issuer)) {
    return unexpected(bad_request("oauth2_issuer doit être une URL http(s) : " + quoted(**issuer)));
  }

  // Only what was sent changes; the details say what, for the audit log.
  User& target = **user;
  std::string details;
  // Joins the changes with commas, as in "quota_tokens_daily=5000, is_active=false".
  auto note = [&details](std::string change) {
    if (!details.empty()) details += ", ";
    details += change;
  };
  if (*quota) {
    target.quota_tokens_daily = **quota;
    note("quota_tokens_daily=" + std::to_string(**quota));
  }
  // The first dereference asks whether the member was sent, the second reads its value; a sent
  // `false` must still enter this branch.
  if (*active) {
    target.is_active = **active;
    note(std::string("is_active=") + (**active ? "true" : "false"));
  }
  // A null issuer and an absent one both leave *issuer empty; only this flag tells a removal from
  // no change.
  if (issuer_given) {
    // The empty text, like null, removes the issuer.
    if (*issuer && !(*issuer)->empty()) {
      target.oauth2_issuer = std::string(**issuer);
      note("oauth2_issuer=" + target.oauth2_issuer.value());
    } else {
      target.oauth2_issuer.reset();
      note("oauth2_issuer=null");
    }
  }
  // A body without changes still moves updated_at and is recorded, with "aucun changement" as its
  // details.
  target.updated_at = context.now;
  context.store.record(context.now, "update", "user", target.id,
                       details.empty() ? "aucun changement" : details);
  return Answer{user_json(context.document, target)};
}

Reply delete_user(Context& context) {
  auto user = find_user(context);
  if (!user) return unexpected(user.error());
  // Copied before the erase, which invalidates `user`. The lambda also needs an id of its own,
  // since remove_if() moves elements while it compares. The remaining users keep their creation
  // order.
  std::string id = (*user)->id;
  std::string name = (*user)->name;
  auto& users = context.store.users;
  users.erase(std::remove_if(users.begin(), users.end(), [&](const User& u) { return u.id == id; }),
              users.end());
  context.store.record(context.now, "delete", "user", id, name);
  json::Document& document = context.document;
  return Answer{
      document.object({{"id", text(document, id)}, {"deleted", json::Value::boolean(true)}})};
}

Reply rotate_user_key(Context& context) {
  auto user = find_user(context);
  if (!user) return unexpected(user.error());
  // Overwriting the only stored hash ends the match with the previous key at once; the id, quota
  // and active state stay as they were.
  std::string key = random_secret("tvr_");
  (*user)->api_key_sha256 = sha256_hex(key);
  (*user)->updated_at = context.now;
  context.store.record(context.now, "rotate_key", "user", (*user)->id, (*user)->name);
  return Answer{user_with_key(context.document, **user, key)};
}

Reply user_quota(Context& context) {
  auto user = find_user(context);
  if (!user) return unexpected(user.error());
  return Answer{quota_json(context.document, **user, context.now)};
}

Reply reset_user_quota(Context& context) {
  auto user = find_user(context);
  if (!user) return unexpected(user.error());
  // Kept for the audit text before the counter is cleared, as in "tokens_used_today 918 -> 0". The
  // daily limit itself does not change.
  int64_t before = (*user)->tokens_used_today;
  (*user)->tokens_used_today = 0;
  (*user)->updated_at = context.now;
  context.store.record(context.now, "reset_quota", "user", (*user)->id,
                       "tokens_used_today " + std::to_string(before) + " -> 0");
  return Answer{quota_json(context.document, **user, context.now)};
}

}  // namespace tovra::sandbox
