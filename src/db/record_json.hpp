#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

// The JSON values that the stores' records are written as and read back from.
namespace pavendor::db {

inline Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

inline Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

inline Result<std::string> text_value(const Json& value) {
  if (!value.is_string()) return json::reading_error(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

inline Result<bool> boolean_value(const Json& value) {
  if (!value.is_boolean()) return json::reading_error(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The elements of an array, each read by `read`.
template <class T, class Read>
Result<std::vector<T>> read_list(const Json& value, Read read) {
  if (!value.is_array()) return json::reading_error(json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(TRY(read(element)));
  return out;
}

}  // namespace pavendor::db
