#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "text.hpp"

// Small readers that the clients of remote services share for the answers they get back.
namespace pavendor::services {

// An answer that does not read as the service documents it.
inline AppError bad_response(std::string message) {
  return {ErrorKind::BadResponse, std::move(message)};
}

// The member of an object; null for a missing member or a value that is no object.
inline const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A string value trimmed; none for a value that is no string or only white space.
inline std::optional<std::string> trimmed_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = trim_whitespace(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The first `count` characters of the trimmed text; none when it is only white space.
inline std::optional<std::string> trimmed_prefix(std::string_view text, std::size_t count) {
  const auto trimmed = trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(first_chars(trimmed, count));
}

}  // namespace pavendor::services
