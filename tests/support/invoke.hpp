#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/mod.hpp"

namespace pavendor::testing {

struct Answer {
  bool ok = false;
  Json value;  // the result, or the rejection (IPC error object or plain string)
};

// Runs one command through the dispatcher and waits for its answer; none when the
// dispatcher did not take the name.
inline std::optional<Answer> invoke(App& app, const commands::Registry& table,
                                    std::string_view name, Json args = Json::object()) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto future = done->get_future();
  const bool taken = commands::invoke_handler(app, table, name, std::move(args),
                                              [done](bool ok, std::string json) {
                                                done->set_value({ok, Json::parse(json)});
                                              });
  if (!taken) return std::nullopt;
  // A command that never answers is a fault; one that takes minutes on a busy machine is not.
  if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) std::abort();
  return future.get();
}

inline std::optional<Answer> invoke(App& app, std::string_view name, Json args = Json::object()) {
  return invoke(app, commands::command_table(), name, std::move(args));
}

}  // namespace pavendor::testing
