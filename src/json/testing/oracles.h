// The decoder checked against two oracles, for the differential tests and the fuzzer: the plain
// reference decoder of this project (values, errors and their positions, and its own compact
// writer against ours) and nlohmann-json, a well-kept outside library (whether a text is
// accepted, and the values), the latter only on the texts where its model and ours agree.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/writer.h"
#include "json/decode.h"
#include "json/internal/staged_writer.h"
#include "json/testing/reference_decoder.h"
#include "json/value.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::json::oracles {

// A decoded tree in the reference's value type.
inline reference::Value as_reference(Value value) {
  reference::Value out;
  switch (value.kind()) {
    case Kind::Null:
      break;
    case Kind::Boolean:
      out.type = reference::Value::Type::Boolean;
      out.boolean = value.as_boolean();
      break;
    case Kind::Unsigned:
      out.type = reference::Value::Type::Unsigned;
      out.unsigned_number = value.as_unsigned();
      break;
    case Kind::Signed:
      out.type = reference::Value::Type::Signed;
      out.signed_number = value.as_signed();
      break;
    case Kind::Double:
      out.type = reference::Value::Type::Double;
      out.double_number = value.as_double();
      break;
    case Kind::String:
      out.type = reference::Value::Type::String;
      out.text = std::string(value.as_string());
      break;
    case Kind::Array:
      out.type = reference::Value::Type::Array;
      for (Value item : value.as_array()) out.elements.push_back(as_reference(item));
      break;
    case Kind::Object:
      out.type = reference::Value::Type::Object;
      for (const Member& member : value.as_object()) {
        out.keys.emplace_back(member.key);
        out.values.push_back(as_reference(member.value));
      }
      break;
  }
  return out;
}

// nlohmann-json's tree in the reference's value type. Its integers are signed or unsigned
// 64-bit like ours; a non-negative one is unsigned in our model whichever it chose ("-0" too).
inline reference::Value from_nlohmann(const nlohmann::json& json) {
  reference::Value out;
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      out.type = reference::Value::Type::Boolean;
      out.boolean = json.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.type = reference::Value::Type::Unsigned;
      out.unsigned_number = json.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer:
      if (json.get<int64_t>() >= 0) {
        out.type = reference::Value::Type::Unsigned;
        out.unsigned_number = static_cast<uint64_t>(json.get<int64_t>());
      } else {
        out.type = reference::Value::Type::Signed;
        out.signed_number = json.get<int64_t>();
      }
      break;
    case nlohmann::json::value_t::number_float:
      out.type = reference::Value::Type::Double;
      out.double_number = json.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.type = reference::Value::Type::String;
      out.text = json.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.type = reference::Value::Type::Array;
      for (const nlohmann::json& item : json) out.elements.push_back(from_nlohmann(item));
      break;
    case nlohmann::json::value_t::object:
      // Its map orders keys by std::string's byte order and keeps the later of equal keys,
      // as ours does.
      out.type = reference::Value::Type::Object;
      for (auto member = json.begin(); member != json.end(); ++member) {
        out.keys.push_back(member.key());
        out.values.push_back(from_nlohmann(member.value()));
      }
      break;
    default:
      break;
  }
  return out;
}

// Empty when the decoder agrees with both oracles on `text`; otherwise what differs.
inline std::string disagreement(std::string_view text) {
  reference::Result expected = reference::decode(text);
  auto actual = decode(text);

  std::string expected_text =
      expected.ok ? reference::compact(expected.value) : "error: " + expected.error.text();
  // Through a Writer, as the program writes: the staging buffer's copies of what the decoder
  // learnt of each value (plain strings, kept number texts) are checked too.
  std::string actual_text = "error: ";
  if (actual) {
    actual_text.clear();
    Writer out(&actual_text);
    write_compact(actual->root(), out);
    out.flush();
  } else {
    actual_text += actual.error().text();
  }
  if (actual_text != expected_text) {
    return "reference decoder: expected " + expected_text + ", decoded " + actual_text;
  }
  if (actual && !(as_reference(actual->root()) == expected.value)) {
    return "reference decoder: the same text, but another tree (a double's bits, or a kind)";
  }
  if (actual) {
    // The measures of the compact text that tables rely on, counted without writing it.
    TextLength length = compact_length(actual->root());
    if (length.bytes != actual_text.size() ||
        internal::compact_bytes(actual->root()) != length.bytes ||
        length.characters != text::count_characters(actual_text)) {
      return "compact_length counts another size than the text written: " + actual_text;
    }
  }

  // nlohmann-json refuses ill-formed UTF-8 where we repair it, skips a byte order mark that is
  // an error for us, takes a NUL byte for the end of the text and has no nesting limit: those
  // texts are not its to judge.
  bool comparable = reference::repair_utf8(text) == text && !text.starts_with("\xEF\xBB\xBF") &&
                    text.find('\0') == std::string_view::npos &&
                    (expected.ok || expected.error.description != "recursion limit exceeded");
  if (!comparable) return "";
  nlohmann::json outside = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (outside.is_discarded() == actual.has_value()) {
    return std::string("nlohmann-json ") + (actual ? "refuses" : "accepts") +
           " the text; decoded " + actual_text;
  }
  if (actual && !(from_nlohmann(outside) == expected.value)) {
    return "nlohmann-json: another value, " + outside.dump() + " against " + actual_text;
  }
  return "";
}

}  // namespace tovra::json::oracles
