#include "json.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

namespace pavendor::json {
namespace {

// Thrown out of the parser's callback to stop it; carries the message for the caller.
struct Stop {
  std::string message;
};

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string without_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

AppError parse_failure(std::string message) {
  return AppError{ErrorKind::BadResponse, std::move(message)};
}

}  // namespace

Result<Json> parse(std::string_view text, const ParseOptions& options) {
  if (text.size() > options.max_bytes) {
    return parse_failure(fmt::format("the JSON text is larger than {} bytes", options.max_bytes));
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return parse_failure("the JSON text starts with a byte-order mark");
  }
  // One set of keys per open object, innermost last; kept only when duplicates are refused.
  std::vector<std::unordered_set<std::string>> keys;
  const auto check = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= options.max_depth) {
          throw Stop{
              fmt::format("the JSON text is nested deeper than {} levels", options.max_depth)};
        }
        if (options.refuse_duplicate_keys && event == Json::parse_event_t::object_start) {
          keys.emplace_back();
        }
        break;
      case Json::parse_event_t::object_end:
        if (options.refuse_duplicate_keys && !keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (options.refuse_duplicate_keys && !keys.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!keys.back().insert(key).second) {
            throw Stop{fmt::format("duplicate field `{}`", key)};
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const Stop& stop) {
    return parse_failure(stop.message);
  } catch (const Json::exception& error) {
    return parse_failure(without_exception_id(error.what()));
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

AppError reading_error(std::string message) {
  return AppError{ErrorKind::BadResponse, std::move(message)};
}

Result<std::int64_t> to_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      return reading_error(fmt::format("invalid value: integer `{}`, expected i64", number));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return reading_error(invalid_type(value, "i64"));
}

Result<std::vector<std::string>> read_texts(const Json& value) {
  if (!value.is_array()) return reading_error(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return reading_error(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Fields> Fields::of(const Json& value, std::string_view expected) {
  if (!value.is_object()) return reading_error(invalid_type(value, expected));
  return Fields(value);
}

const Json* Fields::find(std::string_view key) const {
  const auto it = m_object->find(key);
  return it == m_object->end() ? nullptr : &*it;
}

Result<const Json*> Fields::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return reading_error(fmt::format("missing field `{}`", key));
  return value;
}

Result<std::string> Fields::text(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_string()) return reading_error(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Fields::opt_text(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return reading_error(invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::int64_t> Fields::integer(std::string_view key) const {
  return to_i64(*TRY(required(key)));
}

Result<std::int64_t> Fields::integer_or(std::string_view key, std::int64_t fallback) const {
  const Json* value = find(key);
  if (!value) return fallback;
  return to_i64(*value);
}

Result<std::optional<std::int64_t>> Fields::opt_integer(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(to_i64(*value)));
}

Result<double> Fields::number(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_number()) return reading_error(invalid_type(*value, "f64"));
  return value->get<double>();
}

Result<bool> Fields::boolean(std::string_view key) const {
  const Json* value = TRY(required(key));
  if (!value->is_boolean()) return reading_error(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<bool> Fields::boolean_or(std::string_view key, bool fallback) const {
  if (!find(key)) return fallback;
  return boolean(key);
}

Result<std::vector<std::string>> Fields::texts(std::string_view key) const {
  return read_texts(*TRY(required(key)));
}

Result<std::vector<std::string>> Fields::texts_or_empty(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::vector<std::string>();
  return read_texts(*value);
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // to_chars writes the exponent as printf does ("e+16", "e-07"); JSON readers want neither
  // the plus sign nor the padding.
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.starts_with('-');
  if (negative || exponent.starts_with('+')) exponent.erase(0, 1);
  const auto digit = exponent.find_first_not_of('0');
  exponent = digit == std::string::npos ? "0" : exponent.substr(digit);
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

void write_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        write_compact(*it, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += format_float(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace pavendor::json
