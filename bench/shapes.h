// Answer shapes that the decoder was not written against, from a generator of their own (its own
// seeds and sizes, none shared with the tests): MCP tool schemas, JSON Schema objects nested
// several levels with enums, arrays of objects and accented descriptions; an audit log whose
// details take dozens of member sets, members in the order of each action's own record; and
// any answer as a server that indents its answers writes it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "pages.h"

namespace tovra::bench {

constexpr const char* kWords[] = {
    "requête", "fichier", "élément",   "paramètre", "modèle", "clé",      "réponse", "délai",
    "entrée",  "sortie",  "index",     "données",   "schéma", "outil",    "session", "utilisateur",
    "cache",   "mémoire", "recherche", "résumé",    "tâche",  "priorité", "état",    "défaut"};
constexpr const char* kPropertyNames[] = {
    "query",    "path",    "limit",   "offset",  "recursive", "encoding",    "timeout_ms",
    "filters",  "sort_by", "columns", "format",  "language",  "max_depth",   "include_hidden",
    "headers",  "body",    "method",  "retries", "model",     "temperature", "top_p",
    "messages", "role",    "content", "tags",    "owner",     "since",       "until",
    "region",   "bucket",  "pattern", "replace", "dry_run",   "branch",      "commit",
    "files",    "line",    "column",  "symbol",  "scope"};
constexpr const char* kEnumValues[] = {
    "asc", "desc", "json",      "csv",    "text", "utf-8", "latin-1",   "GET",      "POST",
    "PUT", "user", "assistant", "system", "fast", "exact", "eu-west-1", "us-east-2"};

// A sentence of `words` accented words, for descriptions.
inline void append_sentence(std::string& out, Random& random, uint64_t words) {
  for (uint64_t i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random.below(std::size(kWords))];
  }
  out += '.';
}

inline void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// One JSON Schema, `depth` levels left below it.
inline void append_schema(std::string& out, Random& random, int depth) {
  uint64_t kind = depth <= 0 ? random.below(4) : random.below(6);
  out += '{';
  switch (kind) {
    case 0:
    case 1: {
      append_key(out, "type");
      out += "\"string\",";
      append_key(out, "description");
      out += '"';
      append_sentence(out, random, 3 + random.below(8));
      out += '"';
      if (kind == 1) {
        out += ',';
        append_key(out, "enum");
        out += '[';
        uint64_t values = 2 + random.below(5);
        for (uint64_t i = 0; i < values; ++i) {
          if (i > 0) out += ',';
          out += '"';
          out += kEnumValues[random.below(std::size(kEnumValues))];
          out += '"';
        }
        out += ']';
      }
      break;
    }
    case 2:
      append_key(out, "type");
      out += random.below(2) == 0 ? "\"integer\"," : "\"number\",";
      append_key(out, "minimum");
      out += std::to_string(random.below(10));
      out += ',';
      append_key(out, "maximum");
      out += std::to_string(100 + random.below(100000));
      if (random.below(2) == 0) {
        out += ',';
        append_key(out, "default");
        out += std::to_string(random.below(100));
      }
      break;
    case 3:
      append_key(out, "type");
      out += "\"boolean\",";
      append_key(out, "default");
      out += random.below(2) == 0 ? "false" : "true";
      break;
    case 4:
      append_key(out, "type");
      out += "\"array\",";
      append_key(out, "items");
      append_schema(out, random, depth - 1);
      if (random.below(2) == 0) {
        out += ',';
        append_key(out, "maxItems");
        out += std::to_string(1 + random.below(64));
      }
      break;
    default: {
      append_key(out, "type");
      out += "\"object\",";
      append_key(out, "properties");
      out += '{';
      uint64_t properties = 1 + random.below(5);
      uint64_t first = random.below(std::size(kPropertyNames));
      for (uint64_t i = 0; i < properties; ++i) {
        if (i > 0) out += ',';
        append_key(out, kPropertyNames[(first + 7 * i) % std::size(kPropertyNames)]);
        append_schema(out, random, depth - 1);
      }
      out += "},";
      append_key(out, "required");
      out += "[\"";
      out += kPropertyNames[first];
      out += "\"]";
      break;
    }
  }
  out += '}';
}

// The tools of an MCP server: each with a name, an accented description and an input schema of
// up to six levels.
inline std::string mcp_tool_schemas(uint64_t count, uint64_t seed = 0xd1b54a32d192ed03ULL) {
  std::string out;
  out.reserve(count * 1200 + 100);
  Random random{seed};
  out += "{\"server\":\"mcp-outils\",\"tools\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":\"outil_";
    out += std::to_string(i);
    out += "\",\"description\":\"";
    append_sentence(out, random, 8 + random.below(16));
    out += "\",\"enabled\":";
    out += random.below(8) == 0 ? "false" : "true";
    out += ",\"input_schema\":{\"type\":\"object\",\"properties\":{";
    uint64_t properties = 2 + random.below(6);
    uint64_t first = random.below(std::size(kPropertyNames));
    for (uint64_t p = 0; p < properties; ++p) {
      if (p > 0) out += ',';
      append_key(out, kPropertyNames[(first + 3 * p) % std::size(kPropertyNames)]);
      append_schema(out, random, 4);
    }
    out += "},\"required\":[\"";
    out += kPropertyNames[first];
    out += "\"],\"additionalProperties\":false}}";
  }
  out += "],\"total\":";
  out += std::to_string(count);
  out += '}';
  return out;
}

// An audit log whose entries' details are each a subset of a dozen fields, in the order of the
// action that wrote them: dozens of member sets, none dominant.
inline std::string varied_audit_log(uint64_t count, uint64_t seed = 0x8cb92ba72f3d8dd7ULL) {
  static constexpr const char* kFields[] = {"field", "before", "after",     "ip",     "user_agent",
                                            "mfa",   "scopes", "expires",   "reason", "count",
                                            "model", "tokens", "latency_ms"};
  std::string out;
  out.reserve(count * 320 + 100);
  Random random{seed};
  out += "{\"entries\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":";
    out += std::to_string(7000000 + i);
    out += ",\"at\":\"";
    append_date(out, random);
    out += "\",\"actor\":\"admin-";
    append_two(out, static_cast<unsigned>(random.below(100)));
    out += "\",\"action\":\"act_";
    uint64_t action = random.below(96);
    out += std::to_string(action);
    out += "\",\"details\":{";
    // The action decides which fields its details have and in which order they come.
    Random fields{0x5851f42d4c957f2dULL ^ (action * 0x9e3779b97f4a7c15ULL)};
    uint64_t taken = 2 + fields.below(6);
    uint64_t first = fields.below(std::size(kFields));
    uint64_t step = 1 + fields.below(4);
    for (uint64_t f = 0; f < taken; ++f) {
      if (f > 0) out += ',';
      size_t field = (first + f * step) % std::size(kFields);
      append_key(out, kFields[field]);
      switch (field % 4) {
        case 0:
          out += std::to_string(random.below(1000000));
          break;
        case 1:
          out += '"';
          out += kWords[random.below(std::size(kWords))];
          out += '"';
          break;
        case 2:
          out += random.below(2) == 0 ? "true" : "null";
          break;
        default:
          out += "[\"";
          out += kEnumValues[random.below(std::size(kEnumValues))];
          out += "\"]";
          break;
      }
    }
    out += "}}";
  }
  out += "],\"total\":";
  out += std::to_string(count);
  out += '}';
  return out;
}

// `compact` as a server that indents its answers writes it: two spaces a level, ": " after
// keys, a line per member and element.
inline std::string indented(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto new_line = [&] {
    out += '\n';
    out.append(static_cast<size_t>(2 * depth), ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) break;
        ++depth;
        new_line();
        break;
      case '}':
      case ']':
        if (compact[i - 1] != '{' && compact[i - 1] != '[') {
          --depth;
          new_line();
        }
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovra::bench
