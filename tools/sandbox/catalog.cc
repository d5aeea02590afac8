// The endpoints of what the proxy serves from: backends, smart models, tools and MCP servers.
#include <algorithm>

#include "handlers.h"
#include "secrets.h"

namespace tovra::sandbox {
namespace {

// Used when a creation request leaves max_parallel out. It goes through check_parallel like a sent
// value, so it must stay between 1 and kMaxParallel.
constexpr int64_t kDefaultParallel = 4;
// Inclusive bound. The refusal text in check_parallel is built from it, so the two stay in step.
constexpr int64_t kMaxParallel = 64;

// Keeps the order and any duplicates of the input; an empty vector gives an empty array.
json::Value names_json(json::Document& document, const std::vector<std::string>& names) {
  std::vector<json::Value> items;
  for (const std::string& name : names) items.push_back(text(document, name));
  return document.array(items);
}

// The row shown by list_backends. Pods are reduced to their count, and the details come from
// backend_pods.
json::Value backend_json(json::Document& document, const Backend& backend) {
  return document.object({
      {"id", text(document, backend.id)},
      {"name", text(document, backend.name)},
      {"kind", text(document, backend.kind)},
      {"url", text(document, backend.url)},
      {"status", text(document, backend.status)},
      {"models", names_json(document, backend.models)},
      {"pods", number(static_cast<int64_t>(backend.pods.size()))},
      {"last_refresh_at", instant(document, backend.last_refresh_at)},
  });
}

json::Value pod_json(json::Document& document, const Pod& pod) {
  return document.object({
      {"name", text(document, pod.name)},
      {"node", text(document, pod.node)},
      {"status", text(document, pod.status)},
      {"ready", json::Value::boolean(pod.ready)},
      {"restarts", number(pod.restarts)},
      {"started_at", instant(document, pod.started_at)},
  });
}

// Listing, creation and update all answer through this function, so a member added here appears in
// the three replies.
json::Value smart_model_json(json::Document& document, const SmartModel& model) {
  return document.object({
      {"id", text(document, model.id)},
      {"name", text(document, model.name)},
      {"system_prompt", text(document, model.system_prompt)},
      {"model_name", text(document, model.model_name)},
      {"max_parallel", number(model.max_parallel)},
      {"is_active", json::Value::boolean(model.is_active)},
      {"created_at", instant(document, model.created_at)},
      {"updated_at", instant(document, model.updated_at)},
  });
}

json::Value tool_json(json::Document& document, const Tool& tool) {
  return document.object({
      {"name", text(document, tool.name)},
      {"description", text(document, tool.description)},
      {"source", text(document, tool.source)},
      {"is_enabled", json::Value::boolean(tool.is_enabled)},
      {"updated_at", instant(document, tool.updated_at)},
  });
}

// Tools are reduced to their count here; mcp_server_tools gives their names and descriptions.
json::Value mcp_server_json(json::Document& document, const McpServer& server) {
  return document.object({
      {"id", text(document, server.id)},
      {"name", text(document, server.name)},
      {"transport", text(document, server.transport)},
      {"url", text(document, server.url)},
      {"status", text(document, server.status)},
      {"tool_count", number(static_cast<int64_t>(server.tools.size()))},
      {"last_refresh_at", instant(document, server.last_refresh_at)},
  });
}

// Returns a pointer to the stored element, not to a copy, which is how refresh_backend and
// warm_up_backend change the store. The id is read from parameters[0] without a size test, so the
// route must supply at least one parameter.
Expected<Backend*, ApiError> find_backend(Context& context) {
  for (Backend& backend : context.store.backends) {
    if (backend.id == context.parameters[0]) return &backend;
  }
  return unexpected(not_found("backend introuvable : " + quoted(context.parameters[0])));
}

// Works like find_backend: the pointer leads into the store, and refresh_mcp_server writes through
// it.
Expected<McpServer*, ApiError> find_mcp_server(Context& context) {
  for (McpServer& server : context.store.mcp_servers) {
    if (server.id == context.parameters[0]) return &server;
  }
  return unexpected(not_found("serveur MCP introuvable : " + quoted(context.parameters[0])));
}

// Accepts 1 and 64, refuses 0 and 65. An absent value is the caller's concern: creation puts the
// default in its place, update skips the check.
Expected<Ok, ApiError> check_parallel(int64_t value) {
  if (value < 1 || value > kMaxParallel) {
    return unexpected(
        bad_request("max_parallel doit être compris entre 1 et " + std::to_string(kMaxParallel)));
  }
  return Ok{};
}

// Looks for another model with exactly the same name, active or not. The exception is recognised
// by address, so `except` must point at the element inside the store; a copy of the model would
// conflict with itself. With nullptr no model is exempt.
Expected<Ok, ApiError> check_name_free(const Store& store, std::string_view name,
                                       const SmartModel* except) {
  for (const SmartModel& model : store.smart_models) {
    if (&model != except && model.name == name) {
      return unexpected(conflict("un smart model nommé " + quoted(name) + " existe déjà"));
    }
  }
  return Ok{};
}

}  // namespace

Reply list_backends(Context& context) {
  std::vector<json::Value> rows;
  for (const Backend& backend : context.store.backends) {
    rows.push_back(backend_json(context.document, backend));
  }
  return Answer{context.document.array(rows)};
}

// Reports what the store holds, without probing: status and latency are the stored values, and
// checked_at is the time of the request. The healthy member depends on the status text alone,
// while the pod counts are given beside it and do not influence it.
Reply backend_health(Context& context) {
  auto backend = find_backend(context);
  if (!backend) return unexpected(backend.error());
  const Backend& found = **backend;
  int64_t ready =
      std::count_if(found.pods.begin(), found.pods.end(), [](const Pod& pod) { return pod.ready; });
  json::Document& document = context.document;
  return Answer{document.object({
      {"backend_id", text(document, found.id)},
      {"status", text(document, found.status)},
      {"healthy", json::Value::boolean(found.status == "healthy")},
      {"latency_ms", number(found.latency_ms)},
      {"pods_ready", number(ready)},
      {"pods_total", number(static_cast<int64_t>(found.pods.size()))},
      {"models_loaded", names_json(document, found.models)},
      {"checked_at", instant(document, context.now)},
  })};
}

// An unknown backend is an error, whereas a known backend without pods answers with an empty
// array.
Reply backend_pods(Context& context) {
  auto backend = find_backend(context);
  if (!backend) return unexpected(backend.error());
  std::vector<json::Value> rows;
  for (const Pod& pod : (*backend)->pods) rows.push_back(pod_json(context.document, pod));
  return Answer{context.document.array(rows)};
}

// Moves last_refresh_at and answers with the model list as it is already stored.
Reply refresh_backend(Context& context) {
  auto backend = find_backend(context);
  if (!backend) return unexpected(backend.error());
  (*backend)->last_refresh_at = context.now;
  // The stored record, the audit entry and the reply all take context.now, so their times agree
  // exactly.
  context.store.record(context.now, "refresh", "backend", (*backend)->id,
                       std::to_string((*backend)->models.size()) + " modèle(s)");
  json::Document& document = context.document;
  return Answer{document.object({
      {"backend_id", text(document, (*backend)->id)},
      {"result", text(document, "ok")},
      {"models", names_json(document, (*backend)->models)},
      {"refreshed_at", instant(document, context.now)},
  })};
}

// Follows the same steps as refresh_backend but sets warmed_up_at and leaves last_refresh_at
// alone. backend_json does not carry that time, so the list of backends does not show it.
Reply warm_up_backend(Context& context) {
  auto backend = find_backend(context);
  if (!backend) return unexpected(backend.error());
  (*backend)->warmed_up_at = context.now;
  context.store.record(context.now, "warmup", "backend", (*backend)->id,
                       std::to_string((*backend)->models.size()) + " modèle(s)");
  json::Document& document = context.document;
  return Answer{document.object({
      {"backend_id", text(document, (*backend)->id)},
      {"result", text(document, "ok")},
      {"models_warmed", names_json(document, (*backend)->models)},
      {"warmed_up_at", instant(document, context.now)},
  })};
}

// Inactive models are listed too; the is_active member tells them apart.
Reply list_smart_models(Context& context) {
  std::vector<json::Value> rows;
  for (const SmartModel& model : context.store.smart_models) {
    rows.push_back(smart_model_json(context.document, model));
  }
  return Answer{context.document.array(rows)};
}

// All checks come before the store is touched, so a refused request leaves neither a model nor an
// audit entry. Their order decides which error is reported when several apply: member names first,
// then types, then values, and last the name conflict.
Reply create_smart_model(Context& context) {
  // is_active is not among the accepted members: a new model starts active, and update_smart_model
  // is where that changes.
  if (auto known =
          only_members(context.body, {"name", "system_prompt", "model_name", "max_parallel"});
      !known) {
    return unexpected(known.error());
  }
  // The result has two layers. `!name` means that reading the member failed, while an empty
  // `*name` means that the body does not contain it. `**name` is the text itself and may be read
  // only once both are settled.
  auto name = string_member(context.body, "name");
  if (!name) return unexpected(name.error());
  auto prompt = string_member(context.body, "system_prompt");
  if (!prompt) return unexpected(prompt.error());
  auto model_name = string_member(context.body, "model_name");
  if (!model_name) return unexpected(model_name.error());
  auto parallel = integer_member(context.body, "max_parallel");
  if (!parallel) return unexpected(parallel.error());

  // An absent name is checked as an empty string. The later `**name` has no presence test of its
  // own, so it relies on check_name refusing the empty string; the same holds for model_name.
  if (auto valid = check_name("name", name->value_or("")); !valid) return unexpected(valid.error());
  // Only presence is tested here, not the content of the prompt.
  if (!*prompt) return unexpected(bad_request("le champ system_prompt est requis"));
  if (auto valid = check_name("model_name", model_name->value_or("")); !valid) {
    return unexpected(valid.error());
  }
  int64_t max_parallel = parallel->value_or(kDefaultParallel);
  if (auto valid = check_parallel(max_parallel); !valid) return unexpected(valid.error());
  if (auto free = check_name_free(context.store, **name, nullptr); !free) {
    return unexpected(free.error());
  }

  // The values are matched to the members by position. Several neighbours are strings, so swapping
  // two of them would still compile. Both times start at context.now, so a new model has equal
  // created_at and updated_at.
  SmartModel model{random_uuid(),         std::string(**name),
                   std::string(**prompt), std::string(**model_name),
                   max_parallel,          true,
                   context.now,           context.now};
  // The store receives a copy, so the local model remains usable for the audit entry and the
  // reply.
  context.store.smart_models.push_back(model);
  context.store.record(context.now, "create", "smart_model", model.id, model.name);
  return Answer{smart_model_json(context.document, model), 201};
}

// A partial update: members absent from the body keep their stored value. It first reads and
// checks everything, then writes, so a failure in the last check cannot leave the model half
// changed.
Reply update_smart_model(Context& context) {
  SmartModel* model = nullptr;
  for (SmartModel& candidate : context.store.smart_models) {
    if (candidate.id == context.parameters[0]) model = &candidate;
  }
  // Tested before the body is examined, so an unknown id gives the not-found error even when the
  // body is also wrong.
  if (model == nullptr) {
    return unexpected(not_found("smart model introuvable : " + quoted(context.parameters[0])));
  }
  if (auto known = only_members(
          context.body, {"name", "system_prompt", "model_name", "max_parallel", "is_active"});
      !known) {
    return unexpected(known.error());
  }
  auto name = string_member(context.body, "name");
  if (!name) return unexpected(name.error());
  auto prompt = string_member(context.body, "system_prompt");
  if (!prompt) return unexpected(prompt.error());
  auto model_name = string_member(context.body, "model_name");
  if (!model_name) return unexpected(model_name.error());
  auto parallel = integer_member(context.body, "max_parallel");
  if (!parallel) return unexpected(parallel.error());
  auto active = boolean_member(context.body, "is_active");
  if (!active) return unexpected(active.error());

  // Only members that were sent are checked, since the stored values remain for the others. Thus
  // {"max_parallel": 65} is refused, and a body without max_parallel skips that test.
  if (*name) {
    if (auto valid = check_name("name", **name); !valid) return unexpected(valid.error());
  }
  if (*model_name) {
    if (auto valid = check_name("model_name", **model_name); !valid)
      return unexpected(valid.error());
  }
  if (*parallel) {
    if (auto valid = check_parallel(**parallel); !valid) return unexpected(valid.error());
  }
  if (*name) {
    // Passing the model itself lets a client send the current name back without causing a
    // conflict.
    if (auto free = check_name_free(context.store, **name, model); !free) {
      return unexpected(free.error());
    }
  }

  // The audit entry names the changed members, never their values: a prompt can be long.
  std::string details;
  // Builds a comma-separated list: sending name and max_parallel gives "name, max_parallel". A
  // member is noted because it was sent, even if its value equals the stored one.
  auto note = [&details](std::string_view field) {
    if (!details.empty()) details += ", ";
    details += field;
  };
  if (*name) {
    model->name = std::string(**name);
    note("name");
  }
  if (*prompt) {
    model->system_prompt = std::string(**prompt);
    note("system_prompt");
  }
  if (*model_name) {
    model->model_name = std::string(**model_name);
    note("model_name");
  }
  if (*parallel) {
    model->max_parallel = **parallel;
    note("max_parallel");
  }
  // `*active` tests presence and `**active` is the value. Testing the value here would make it
  // impossible to deactivate a model with false.
  if (*active) {
    model->is_active = **active;
    note("is_active");
  }
  // Reached even when no member was sent: updated_at still moves, and the audit entry says "aucun
  // changement".
  model->updated_at = context.now;
  context.store.record(context.now, "update", "smart_model", model->id,
                       details.empty() ? "aucun changement" : details);
  return Answer{smart_model_json(context.document, *model)};
}

// Disabled tools are listed as well, with is_enabled set to false.
Reply list_tools(Context& context) {
  std::vector<json::Value> rows;
  for (const Tool& tool : context.store.tools) rows.push_back(tool_json(context.document, tool));
  return Answer{context.document.array(rows)};
}

// Tools are found by name rather than by an id, and the audit entry identifies them the same way.
Reply update_tool(Context& context) {
  Tool* tool = nullptr;
  for (Tool& candidate : context.store.tools) {
    if (candidate.name == context.parameters[0]) tool = &candidate;
  }
  if (tool == nullptr) {
    return unexpected(not_found("tool introuvable : " + quoted(context.parameters[0])));
  }
  if (auto known = only_members(context.body, {"is_enabled"}); !known) {
    return unexpected(known.error());
  }
  auto enabled = boolean_member(context.body, "is_enabled");
  if (!enabled) return unexpected(enabled.error());
  // Unlike the members of update_smart_model, this one is required: it is the only thing the
  // request can change.
  if (!*enabled) return unexpected(bad_request("le champ is_enabled est requis"));
  tool->is_enabled = **enabled;
  tool->updated_at = context.now;
  // The action follows the requested value: true records "enable" with "is_enabled=true".
  // Repeating the current value still writes an entry and moves updated_at.
  context.store.record(context.now, **enabled ? "enable" : "disable", "tool", tool->name,
                       std::string("is_enabled=") + (**enabled ? "true" : "false"));
  return Answer{tool_json(context.document, *tool)};
}

Reply list_mcp_servers(Context& context) {
  std::vector<json::Value> rows;
  for (const McpServer& server : context.store.mcp_servers) {
    rows.push_back(mcp_server_json(context.document, server));
  }
  return Answer{context.document.array(rows)};
}

// Sets the status to "connected" whatever it was before, and stamps the refresh time. The tool
// count comes from the stored list, which is left unchanged.
Reply refresh_mcp_server(Context& context) {
  auto server = find_mcp_server(context);
  if (!server) return unexpected(server.error());
  (*server)->last_refresh_at = context.now;
  (*server)->status = "connected";
  context.store.record(context.now, "refresh", "mcp_server", (*server)->id,
                       std::to_string((*server)->tools.size()) + " tool(s)");
  json::Document& document = context.document;
  return Answer{document.object({
      {"id", text(document, (*server)->id)},
      {"result", text(document, "ok")},
      {"tool_count", number(static_cast<int64_t>((*server)->tools.size()))},
      {"refreshed_at", instant(document, context.now)},
  })};
}

// Each row repeats the id of its server, so a tool can still be traced after rows from several
// servers are merged.
Reply mcp_server_tools(Context& context) {
  auto server = find_mcp_server(context);
  if (!server) return unexpected(server.error());
  std::vector<json::Value> rows;
  json::Document& document = context.document;
  for (const McpTool& tool : (*server)->tools) {
    rows.push_back(document.object({{"name", text(document, tool.name)},
                                    {"description", text(document, tool.description)},
                                    {"server_id", text(document, (*server)->id)}}));
  }
  return Answer{document.array(rows)};
}

}  // namespace tovra::sandbox
