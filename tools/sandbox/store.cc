// The seeded data set and the audit log's recorder.
#include "store.h"

#include <utility>

#include "secrets.h"

namespace tovra::sandbox {
namespace {

// Builds the data the sandbox starts with and appends to its audit log. seeded_store() fills one
// Store in order of dependency: users first, then the sessions that take their random ids, and
// last the audit entries that name users and smart models. Dates are offsets back from the one
// `now` passed in, so the ages are the same whenever it is called. Dates, model names and cached
// questions agree from one list to another, so a change in one may call for a change elsewhere.
constexpr Instant kMinute = 60'000;
constexpr Instant kHour = 60 * kMinute;
// Instants count milliseconds, so a day is 86'400'000.
constexpr Instant kDay = 24 * kHour;

// Draws a new id on each call, so nothing can rely on a fixed id for a seeded user. `age` sets
// both dates: creation at its full length, last update at half of it.
User seed_user(Instant now, std::string name, std::optional<std::string> email, int64_t quota,
               int64_t used, bool active, std::optional<std::string> issuer, Instant age) {
  User user;
  user.id = random_uuid();
  user.name = std::move(name);
  user.email = std::move(email);
  user.quota_tokens_daily = quota;
  user.tokens_used_today = used;
  user.is_active = active;
  user.oauth2_issuer = std::move(issuer);
  // Nobody will ever see the seeded users' keys: only their hash exists.
  user.api_key_sha256 = sha256_hex(random_secret("tvr_"));
  user.created_at = now - age;
  // For svc-batch, 3 days old, this gives 36 hours ago, the time of its "update" entry in the
  // audit log.
  user.updated_at = now - age / 2;
  return user;
}

// Spaces the messages two minutes apart, the first one two minutes after creation, and takes the
// time of the last as the last activity. With an age of 25 minutes and two messages, they fall 23
// and 21 minutes before `now`. An empty exchange leaves the last activity at the creation date.
// `age` must be at least two minutes per message, or the dates run past `now`.
Session seed_session(Instant now, const std::string& user_id, std::string model, Instant age,
                     std::vector<std::pair<std::string, std::string>> exchange, int64_t tokens) {
  Session session;
  session.id = random_uuid();
  session.user_id = user_id;
  session.model = std::move(model);
  session.created_at = now - age;
  Instant at = session.created_at;
  for (auto& [role, content] : exchange) {
    at += 2 * kMinute;
    session.messages.push_back({std::move(role), std::move(content), at});
  }
  session.last_activity_at = at;
  session.tokens_used = tokens;
  return session;
}

}  // namespace

// Takes the next id, then advances the counter, so ids follow the order of the calls. Nothing
// sorts by `at`: callers must record in time order to keep the log oldest first. The viewed texts
// are copied into the entry and need not outlive the call.
void Store::record(Instant at, std::string_view action, std::string_view resource_type,
                   std::string_view resource_id, std::string details) {
  audit_log.push_back({next_audit_id++, at, std::string(action), std::string(resource_type),
                       std::string(resource_id), std::move(details)});
}

Store seeded_store(Instant now) {
  Store store;

  store.users.push_back(
      seed_user(now, "alice", "alice@example.org", 100'000, 42'137, true, std::nullopt, 30 * kDay));
  store.users.push_back(
      seed_user(now, "bob", std::nullopt, -1, 918, true, std::nullopt, 12 * kDay));
  store.users.push_back(seed_user(now, "svc-batch", "batch@example.org", 500'000, 0, false,
                                  "https://auth.example.org/realms/tovra", 3 * kDay));

  // warmed_up_at is not named, so it stays empty. The named fields must keep the order in which
  // Backend declares them.
  store.backends.push_back({
      .id = "ollama-local",
      .name = "Ollama (poste local)",
      .kind = "ollama",
      .url = "http://127.0.0.1:11434",
      .status = "healthy",
      .models = {"qwen3:0.6b", "qwen3.5:4b"},
      .pods = {{"ollama-local-0", "localhost", "Running", true, 0, now - 2 * kDay}},
      .latency_ms = 12,
      .last_refresh_at = now - 20 * kMinute,
  });
  store.backends.push_back({
      .id = "vllm-gpu",
      .name = "vLLM (grappe GPU)",
      .kind = "vllm",
      .url = "http://vllm.internal:8000",
      .status = "degraded",
      .models = {"qwen3.5:8b"},
      .pods = {{"vllm-gpu-7d9f-0", "gpu-node-1", "Running", true, 0, now - 6 * kDay},
               {"vllm-gpu-7d9f-1", "gpu-node-2", "CrashLoopBackOff", false, 7, now - 35 * kMinute}},
      .latency_ms = 184,
      .last_refresh_at = now - 3 * kHour,
  });

  // Filled by position: swapping two fields of the same type in SmartModel, such as the dates,
  // would still compile and exchange their values. Each model_name is one that a seeded backend
  // lists.
  store.smart_models.push_back(
      {random_uuid(), "tarquel:v1",
       "Tu es Tarquel, un assistant qui découpe les questions en sous-tâches.", "qwen3.5:4b", 4,
       true, now - 9 * kDay, now - 2 * kDay});
  store.smart_models.push_back({random_uuid(), "rapporteur:v2",
                                "Résume les échanges en trois points au plus.", "qwen3.5:8b", 2,
                                false, now - 5 * kDay, now - 5 * kDay});

  // These are references into the vector's elements, so all three users must be in place before
  // this line, and store.users must not grow while they are in use.
  const std::string& alice = store.users[0].id;
  const std::string& bob = store.users[1].id;
  const std::string& batch = store.users[2].id;
  // Written from the most recent activity to the oldest, since nothing here sorts them. Each model
  // is either a smart model's name or one listed by a backend.
  store.sessions = {
      seed_session(now, alice, "tarquel:v1", 25 * kMinute,
                   {{"user", "Quels backends sont en ligne ?"},
                    {"assistant", "ollama-local répond ; vllm-gpu est dégradé."}},
                   612),
      seed_session(now, bob, "qwen3:0.6b", 2 * kHour,
                   {{"user", "Traduis « bonjour » en breton."}, {"assistant", "Demat."}}, 88),
      seed_session(now, alice, "qwen3.5:4b", 5 * kHour,
                   {{"user", "Écris un haïku sur les quotas."},
                    {"assistant", "Jetons comptés / le jour s'achève à minuit / tout recommence."}},
                   203),
      seed_session(now, batch, "rapporteur:v2", 9 * kHour,
                   {{"user", "Résume le rapport hebdomadaire."},
                    {"assistant", "Trafic stable, deux incidents, cache efficace."}},
                   1'944),
      seed_session(now, bob, "qwen3.5:8b", 20 * kHour,
                   {{"user", "Combien font 17 × 23 ?"}, {"assistant", "391."}}, 41),
      seed_session(now, alice, "tarquel:v1", 2 * kDay,
                   {{"user", "Prépare un plan de migration."},
                    {"assistant", "1. Inventaire 2. Bascule 3. Vérification."}},
                   1'207),
      seed_session(
          now, batch, "qwen3.5:8b", 4 * kDay,
          {{"user", "Classe ces tickets par priorité."}, {"assistant", "Fait : 3 P1, 9 P2."}},
          3'310),
      seed_session(now, bob, "qwen3:0.6b", 6 * kDay, {{"user", "Ping."}, {"assistant", "Pong."}},
                   9),
  };

  // The questions repeat the opening messages of three seeded sessions. The map orders its entries
  // by key, not by age or hits.
  store.semantic_cache = {
      {"3f2a9c1e7b4d8a06", {"Quels backends sont en ligne ?", 14, now - 3 * kHour}},
      {"a81c55d0e29f4b73", {"Résume le rapport hebdomadaire.", 3, now - 9 * kHour}},
      {"c4e07b9a1d6f2358", {"Combien font 17 × 23 ?", 27, now - 20 * kHour}},
  };
  store.search_cache = {
      {"5b9e2d7c0a4f1e86", {"documentation tovra-ai-proxy quotas", 6, now - 40 * kMinute}},
      {"e6d3a0f8b2c71954", {"qwen3.5 fenêtre de contexte", 2, now - 7 * kHour}},
  };

  // python_exec is the one disabled tool, changed 4 days ago; the "disable" entry in the audit log
  // carries the same date.
  store.tools = {
      {"calculator", "Évalue une expression arithmétique", "builtin", true, now - 10 * kDay},
      {"fetch_url", "Télécharge une page web et en extrait le texte", "builtin", true,
       now - 10 * kDay},
      {"python_exec", "Exécute du code Python dans un bac à sable", "builtin", false,
       now - 4 * kDay},
      {"web_search", "Recherche sur le web", "builtin", true, now - 10 * kDay},
  };

  store.mcp_servers = {
      {"fs-local",
       "Fichiers partagés",
       "stdio",
       "stdio:/usr/lib/mcp/filesystem",
       "connected",
       {{"list_directory", "Liste le contenu d'un dossier"},
        {"read_file", "Lit un fichier texte"},
        {"search_files", "Cherche des fichiers par motif"}},
       now - 15 * kMinute},
      {"docs-search",
       "Recherche documentaire",
       "http",
       "http://127.0.0.1:8931/mcp",
       "connected",
       {{"search_docs", "Recherche plein texte dans la documentation"},
        {"get_page", "Renvoie une page de documentation"}},
       now - 2 * kHour},
  };

  // Called from the oldest event to the newest, because record() only appends. The "create"
  // entries repeat the creation ages given above and need the ids drawn there. These eight calls
  // take ids 1 to 8, so the next entry recorded gets 9.
  store.record(now - 30 * kDay, "create", "user", store.users[0].id, "alice");
  store.record(now - 12 * kDay, "create", "user", store.users[1].id, "bob");
  store.record(now - 9 * kDay, "create", "smart_model", store.smart_models[0].id, "tarquel:v1");
  store.record(now - 5 * kDay, "create", "smart_model", store.smart_models[1].id, "rapporteur:v2");
  store.record(now - 4 * kDay, "disable", "tool", "python_exec", "is_enabled=false");
  store.record(now - 3 * kDay, "create", "user", store.users[2].id, "svc-batch");
  store.record(now - 36 * kHour, "update", "user", store.users[2].id, "is_active=false");
  // vllm-gpu lists one model and was last refreshed 3 hours ago, which this entry repeats.
  store.record(now - 3 * kHour, "refresh", "backend", "vllm-gpu", "1 modèle");
  return store;
}

}  // namespace tovra::sandbox
