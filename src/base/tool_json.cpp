/*
 * Writes a Json value as compact tool-output text by walking it recursively and appending to one
 * string. A string that is not valid UTF-8, or a float that is not finite, anywhere in the value
 * makes the whole write fail. Callers then get nullopt or their fallback text, never a partial
 * result.
 */
#include "base/tool_json.h"

#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace vesk {
namespace {

bool write_string(std::string& out, const std::string& s) {
  if (!is_valid_utf8(s)) return false;
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // The solidus is escaped too, so "a/b" comes out as "a\/b".
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return true;
}

bool write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: out += v.dump(); return true;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      // Whole numbers are written without a fraction, as JSON writers of the
      // platforms we talk to do.
      if (d == std::floor(d) && std::fabs(d) < 1e15) {
        // Below 1e15 the cast to long long is exact, so 3.0 is written as 3, while 2.5 and 1e20 go
        // through dump().
        out += std::to_string(static_cast<long long>(d));
      } else {
        out += v.dump();
      }
      return true;
    }
    case Json::value_t::string: return write_string(out, v.get_ref<const std::string&>());
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        // A failed item leaves out half-written; write_tool_json then discards it.
        if (!write_value(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {  // std::map: ascending keys
        if (!first) out.push_back(',');
        first = false;
        if (!write_string(out, key)) return false;
        out.push_back(':');
        if (!write_value(out, item)) return false;
      }
      out.push_back('}');
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::optional<std::string> write_tool_json(const Json& value) {
  std::string out;
  if (!write_value(out, value)) return std::nullopt;
  return out;
}

std::string tool_json_or(const Json& value, std::string_view fallback) {
  auto text = write_tool_json(value);
  return text ? std::move(*text) : std::string(fallback);
}

std::string tool_failure_json(std::string_view message) {
  // The fallback is used when the message is not valid UTF-8; otherwise the keys come out as
  // error, then ok.
  return tool_json_or(Json{{"error", std::string(message)}, {"ok", false}}, R"({"ok":false})");
}

}  // namespace vesk
