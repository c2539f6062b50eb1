#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"

// Small values that many tests build or read.
namespace pavendor::testing {

// A day in milliseconds, the unit of the stores' times.
inline constexpr std::int64_t kDay = 86'400'000;

// `piece` written `times` times.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The IPC error object that a command rejects with.
inline Json error_of(std::string_view code, std::string_view message, bool transient = false) {
  return {{"code", code}, {"message", message}, {"transient", transient}};
}

// The keys of a JSON object in their written order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The log lines of the migrations `from` to `to`, applied in turn.
inline std::vector<std::string> applied(int from, int to) {
  std::vector<std::string> lines;
  for (int n = from; n <= to; ++n) lines.push_back(fmt::format("applied migration {}", n));
  return lines;
}

}  // namespace pavendor::testing
