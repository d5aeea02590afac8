// The sandbox's whole state, held in memory, and the small data set it starts with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

namespace tovra::sandbox {

struct User {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  int64_t quota_tokens_daily = -1;  // -1: no daily limit
  int64_t tokens_used_today = 0;
  bool is_active = true;
  std::optional<std::string> oauth2_issuer;
  std::string api_key_sha256;  // the key itself is shown once and never kept
  Instant created_at = 0;
  Instant updated_at = 0;
};

struct Pod {
  std::string name;
  std::string node;
  std::string status;
  bool ready = true;
  int64_t restarts = 0;
  Instant started_at = 0;
};

struct Backend {
  std::string id;
  std::string name;
  std::string kind;
  std::string url;
  std::string status;  // "healthy", "degraded"
  std::vector<std::string> models;
  std::vector<Pod> pods;
  int64_t latency_ms = 0;
  Instant last_refresh_at = 0;
  std::optional<Instant> warmed_up_at;
};

struct SmartModel {
  std::string id;
  std::string name;
  std::string system_prompt;
  std::string model_name;
  int64_t max_parallel = 4;
  bool is_active = true;
  Instant created_at = 0;
  Instant updated_at = 0;
};

struct Message {
  std::string role;
  std::string content;
  Instant at = 0;
};

struct Session {
  std::string id;
  std::string user_id;
  std::string model;
  std::vector<Message> messages;
  int64_t tokens_used = 0;
  Instant created_at = 0;
  Instant last_activity_at = 0;
};

struct CacheEntry {
  std::string query;
  int64_t hits = 0;
  Instant created_at = 0;
};

struct Tool {
  std::string name;
  std::string description;
  std::string source;
  bool is_enabled = true;
  Instant updated_at = 0;
};

struct McpTool {
  std::string name;
  std::string description;
};

struct McpServer {
  std::string id;
  std::string name;
  std::string transport;
  std::string url;
  std::string status;
  std::vector<McpTool> tools;
  Instant last_refresh_at = 0;
};

struct AuditEntry {
  uint64_t id = 0;
  Instant created_at = 0;
  std::string action;
  std::string resource_type;
  std::string resource_id;
  std::string details;
};

struct AuditMode {
  std::string model;
  uint64_t timeout_secs = 0;
  Instant started_at = 0;
  Instant expires_at = 0;
};

struct Store {
  std::vector<User> users;  // in creation order, as listed
  std::vector<Backend> backends;
  std::vector<SmartModel> smart_models;
  std::vector<Session> sessions;                     // most recent activity first
  std::map<std::string, CacheEntry> semantic_cache;  // by hash
  std::map<std::string, CacheEntry> search_cache;
  std::vector<Tool> tools;
  std::vector<McpServer> mcp_servers;
  std::vector<AuditEntry> audit_log;  // oldest first
  uint64_t next_audit_id = 1;
  std::optional<AuditMode> audit_mode;  // switched on, possibly expired since

  // Appends an entry to the audit log, stamped `at`.
  void record(Instant at, std::string_view action, std::string_view resource_type,
              std::string_view resource_id, std::string details);
};

// Three users, two backends, two smart models, eight sessions, a few cache entries, tools,
// two MCP servers and a short history in the audit log, dated relative to `now`.
Store seeded_store(Instant now);

}  // namespace tovra::sandbox
