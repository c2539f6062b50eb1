#pragma once

#include <string_view>

#include <fmt/format.h>

#include "commands/mod.hpp"

namespace pavendor::commands {

// Ends the decoding of a record argument with `message`, naming the key it stands at.
[[noreturn]] inline void fail(std::string_view key, std::string_view message) {
  throw DecodeError(fmt::format("{} at key `{}`", message, key));
}

}  // namespace pavendor::commands
