#include "commands/mod.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "json.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

void answer(const Reply& reply, Result<JsonText> outcome) {
  if (!outcome) {
    reply(false, app_error_to_json(outcome.error()).dump());
    return;
  }
  reply(true, std::move(outcome).value().text);
}

// A tree's answer as text; a text in it that is not UTF-8 makes it unwritable.
TextBody as_text(Body body) {
  return [body = std::move(body)](Call& call) -> Result<JsonText> {
    auto outcome = body(call);
    if (!outcome) return std::move(outcome).error();
    try {
      return JsonText{outcome.value().dump()};
    } catch (const Json::exception& error) {
      throw json::UnwritableText(error.what());
    }
  };
}

}  // namespace

void run_command(App& app, const Command& command, const Json& args, const Reply& reply) {
  Call call(app, command.name, args);
  try {
    answer(reply, command.body(call));
  } catch (const Rejection& rejection) {
    reply(false, rejection_json(rejection.what()));
  } catch (const json::UnwritableText& unwritable) {
    reply(false, rejection_json(unwritable.what()));
  } catch (const std::exception& failure) {
    const auto& label = command.blocking_label.empty() ? command.name : command.blocking_label;
    log::error("pavendor_lib::commands", "{} task failed: {}", label, failure.what());
    answer(reply, internal_error(fmt::format("the {} could not be completed", label)));
  } catch (...) {
    const auto& label = command.blocking_label.empty() ? command.name : command.blocking_label;
    log::error("pavendor_lib::commands", "{} task failed: {}", label, "unknown failure");
    answer(reply, internal_error(fmt::format("the {} could not be completed", label)));
  }
}

std::string rejection_json(std::string_view text) {
  return Json(shortened(text, kMaxAnsweredMessageChars))
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string duplicate_argument(std::string_view command, const json::DuplicateKey& duplicate) {
  const std::string_view argument =
      duplicate.path.empty() ? std::string_view(duplicate.key) : duplicate.path.front();
  return fmt::format("invalid args `{}` for command `{}`: {}",
                     shortened(argument, json::kQuotedChars), command,
                     json::duplicate_field(duplicate.key));
}

std::string type_mismatch(const Json& value, std::string_view expected) {
  return json::invalid_type(value, expected);
}

AppState& Call::state() {
  if (auto* state = m_app.state()) return *state;
  throw Rejection(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      m_command));
}

MediaServer& Call::server() {
  if (auto* server = m_app.media()) return *server;
  throw Rejection(fmt::format(
      "state not managed for field `server` on command `{}`. You must call `.manage()` before "
      "using this command",
      m_command));
}

const Json* Call::find(std::string_view key) const {
  if (!m_args.is_object()) return nullptr;
  const auto it = m_args.find(key);
  if (it == m_args.end() || it->is_null()) return nullptr;
  return &*it;
}

Rejection Call::invalid(std::string_view key, std::string_view message) const {
  return Rejection(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, message));
}

const Json& Call::required(std::string_view key) {
  const Json* value = find(key);
  if (!value) {
    throw invalid(key, fmt::format("command {} missing required key {}", m_command, key));
  }
  return *value;
}

std::string Call::text(std::string_view key) {
  const Json& value = required(key);
  if (!value.is_string()) throw invalid(key, type_mismatch(value, "a string"));
  return value.get<std::string>();
}

std::optional<std::string> Call::opt_text(std::string_view key) {
  if (!find(key)) return std::nullopt;
  return text(key);
}

std::int64_t Call::integer(std::string_view key) {
  auto number = json::to_i64(required(key));
  if (!number) throw invalid(key, number.error().message);
  return *number;
}

std::optional<std::int64_t> Call::opt_integer(std::string_view key) {
  if (!find(key)) return std::nullopt;
  return integer(key);
}

bool Call::boolean(std::string_view key) {
  const Json& value = required(key);
  if (!value.is_boolean()) throw invalid(key, type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

std::optional<bool> Call::opt_boolean(std::string_view key) {
  if (!find(key)) return std::nullopt;
  return boolean(key);
}

std::vector<std::string> Call::list(std::string_view key) {
  const Json& value = required(key);
  if (!value.is_array()) throw invalid(key, type_mismatch(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) throw invalid(key, type_mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Command::Command(std::string name, std::string blocking_label, Body body)
    : Command(std::move(name), std::move(blocking_label), as_text(std::move(body))) {}

void Registry::worker(std::string name, Body body) {
  m_commands.emplace_back(std::move(name), std::string(), std::move(body));
}

void Registry::worker(std::string name, TextBody body) {
  m_commands.emplace_back(std::move(name), std::string(), std::move(body));
}

void Registry::blocking(std::string name, std::string label, Body body) {
  m_commands.emplace_back(std::move(name), std::move(label), std::move(body));
}

void Registry::blocking(std::string name, std::string label, TextBody body) {
  m_commands.emplace_back(std::move(name), std::move(label), std::move(body));
}

const Command* Registry::find(std::string_view name) const {
  for (const auto& command : m_commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

const Registry& command_table() {
  static const Registry table = [] {
    Registry registry;
    register_settings_commands(registry);
    register_auth_commands(registry);
    register_google_commands(registry);
    register_media_commands(registry);
    register_notes_commands(registry);
    register_files_commands(registry);
    register_stats_commands(registry);
    register_search_commands(registry);
    register_vocabulary_commands(registry);
    register_tags_commands(registry);
    register_groups_commands(registry);
    register_folders_commands(registry);
    register_community_commands(registry);
    register_dictionary_commands(registry);
    register_translation_commands(registry);
    register_review_commands(registry);
    register_speaking_commands(registry);
    register_partner_commands(registry);
    register_backup_commands(registry);
    return registry;
  }();
  return table;
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", shortened(name, json::kQuotedChars));
}

bool invoke_handler(App& app, const Registry& table, std::string_view name, Arguments arguments,
                    Reply reply) {
  const Command* command = table.find(name);
  if (!command) return false;
  if (arguments.duplicate) {
    reply(false, rejection_json(duplicate_argument(command->name, *arguments.duplicate)));
    return true;
  }
  app.runtime().spawn([&app, command, args = std::move(arguments.value),
                       reply = std::move(reply)]() mutable {
    if (command->blocking_label.empty()) {
      run_command(app, *command, args, reply);
      return;
    }
    app.runtime().spawn_blocking([&app, command, args = std::move(args), reply = std::move(reply)] {
      run_command(app, *command, args, reply);
    });
  });
  return true;
}

namespace {

std::mutex g_plugins_mutex;
std::map<std::string, PluginHandler, std::less<>> g_plugins;

}  // namespace

void register_plugin(std::string name, PluginHandler handler) {
  std::lock_guard lock(g_plugins_mutex);
  g_plugins[std::move(name)] = std::move(handler);
}

std::optional<PluginCall> parse_plugin_call(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto rest = name.substr(prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCall{rest, {}};
  return PluginCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool invoke_plugin(App& app, std::string_view full_name, Arguments arguments, Reply reply) {
  const auto call = parse_plugin_call(full_name);
  if (!call || call->command.empty()) return false;
  PluginHandler handler;
  {
    std::lock_guard lock(g_plugins_mutex);
    const auto it = g_plugins.find(call->plugin);
    if (it == g_plugins.end()) return false;
    handler = it->second;
  }
  if (arguments.duplicate) {
    reply(false, rejection_json(duplicate_argument(call->command, *arguments.duplicate)));
    return true;
  }
  return handler(app, call->command, std::move(arguments.value), std::move(reply));
}

bool invoke_handler(App& app, std::string_view name, Arguments arguments, Reply reply) {
  return invoke_handler(app, command_table(), name, std::move(arguments), std::move(reply));
}

}  // namespace pavendor::commands
