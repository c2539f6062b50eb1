#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "json_writer.hpp"
#include "lib.hpp"

namespace pavendor::commands {

// The page's means of answering one call; `ok` false rejects with `json` (an IPC error
// object, or a plain JSON string from the argument decoder). Called exactly once.
using Reply = std::function<void(bool ok, std::string json)>;

// Thrown while decoding arguments or obtaining managed state: the call is rejected with the
// text as a plain JSON string and the body does not run.
class Rejection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A record argument's own decoder reports a malformed field with this.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoder's message for a value of the wrong type, e.g.
// `invalid type: string "true", expected a boolean`.
std::string type_mismatch(const Json& value, std::string_view expected);

class Call {
 public:
  Call(App& app, std::string_view command, const Json& args)
      : m_app(app), m_command(command), m_args(args) {}

  App& app() { return m_app; }
  std::string_view command() const { return m_command; }

  // Managed state: the shell supplies these, never the payload.
  AppState& state();
  MediaServer& server();

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  std::int64_t integer(std::string_view key);
  std::optional<std::int64_t> opt_integer(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_boolean(std::string_view key);
  std::vector<std::string> list(std::string_view key);
  // A record argument; `decode` throws DecodeError for a malformed field.
  template <class F>
  auto record(std::string_view key, F&& decode) -> decltype(decode(std::declval<const Json&>())) {
    const Json& value = required(key);
    try {
      return decode(value);
    } catch (const DecodeError& error) {
      throw invalid(key, error.what());
    }
  }
  // A record argument that may be absent or null (none).
  template <class F>
  auto opt_record(std::string_view key, F&& decode)
      -> std::optional<decltype(decode(std::declval<const Json&>()))> {
    if (!find(key)) return std::nullopt;
    return record(key, std::forward<F>(decode));
  }

 private:
  const Json* find(std::string_view key) const;
  const Json& required(std::string_view key);
  Rejection invalid(std::string_view key, std::string_view message) const;

  App& m_app;
  std::string_view m_command;
  const Json& m_args;
};

// A call's arguments as the shell read them from the page's text. A key given twice in one
// object of them cannot be decoded: such a call is rejected with the decoder's text, naming the
// argument, before its command runs.
struct Arguments {
  // Arguments without a repeated key.
  Arguments(Json value = Json::object()) : value(std::move(value)) {}  // NOLINT
  Arguments(Json value, std::optional<json::DuplicateKey> duplicate)
      : value(std::move(value)), duplicate(std::move(duplicate)) {}

  Json value;
  // Its path starts at the argument's own key.
  std::optional<json::DuplicateKey> duplicate;
};

// The decoder's rejection of a key given twice, e.g. "invalid args `input` for command
// `vocabulary_save`: duplicate field `word`".
std::string duplicate_argument(std::string_view command, const json::DuplicateKey& duplicate);

// A rejection as the plain JSON string the page receives, cut like every answered message.
std::string rejection_json(std::string_view text);

// An answer already written as compact JSON text (`json::kAnswerStyle`), so that a long list
// goes out without being built as a tree first.
struct JsonText {
  std::string text;
};

// The text of a record that writes itself with `write_json(json::Sink&, const T&)`, with room
// for `expected_bytes` set aside (see `json::text_of`).
template <class T>
JsonText answer_text(const T& record, std::size_t expected_bytes = 0) {
  return {json::text_of(record, json::kAnswerStyle, expected_bytes)};
}

// Room for a list of words: a word's text rarely reaches 4 KiB.
inline std::size_t words_text_bytes(std::size_t words) {
  return words * 4096;
}

// A body answers a tree, or its text.
using Body = std::function<Result<Json>(Call&)>;
using TextBody = std::function<Result<JsonText>(Call&)>;

struct Command {
  Command(std::string name, std::string blocking_label, Body body);
  Command(std::string name, std::string blocking_label, TextBody body)
      : name(std::move(name)), blocking_label(std::move(blocking_label)), body(std::move(body)) {}

  std::string name;
  // Empty for a body that runs on a worker; otherwise the blocking pool's label.
  std::string blocking_label;
  TextBody body;
};

class Registry {
 public:
  void worker(std::string name, Body body);
  void worker(std::string name, TextBody body);
  void blocking(std::string name, std::string label, Body body);
  void blocking(std::string name, std::string label, TextBody body);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return m_commands; }

 private:
  std::vector<Command> m_commands;
};

// Every command the program answers.
const Registry& command_table();

// Starts the named command on the runtime and returns true at once; false (and no answer)
// for a name that is not in the table.
bool invoke_handler(App& app, const Registry& table, std::string_view name, Arguments args,
                    Reply reply);
bool invoke_handler(App& app, std::string_view name, Arguments args, Reply reply);

// The shell's rejection of an unknown command.
std::string command_not_found(std::string_view name);

// A call of a plugin's command: wire name "plugin:<plugin>|<command>".
struct PluginCall {
  std::string_view plugin;
  std::string_view command;
};
// None for a name that does not start with "plugin:" (the program's own commands); a name without
// "|" has an empty command.
std::optional<PluginCall> parse_plugin_call(std::string_view name);

// Plugins answer calls named "plugin:<plugin>|<command>". A handler returns false (without
// answering) for a command it does not have.
using PluginHandler =
    std::function<bool(App& app, std::string_view command, Json args, Reply reply)>;
void register_plugin(std::string name, PluginHandler handler);
// Routes a "plugin:..." call to its registered handler; false when nothing takes it.
bool invoke_plugin(App& app, std::string_view full_name, Arguments args, Reply reply);

// Runs one command's body on the calling thread and answers exactly once: argument errors, and
// an answer holding text that JSON cannot carry, as plain text; a failing body as its IPC error
// object; an escaped exception as Internal.
void run_command(App& app, const Command& command, const Json& args, const Reply& reply);

// Families register their commands here.
void register_settings_commands(Registry& registry);
void register_auth_commands(Registry& registry);
void register_google_commands(Registry& registry);
void register_media_commands(Registry& registry);
void register_notes_commands(Registry& registry);
void register_files_commands(Registry& registry);
void register_stats_commands(Registry& registry);
void register_search_commands(Registry& registry);
void register_vocabulary_commands(Registry& registry);
void register_tags_commands(Registry& registry);
void register_groups_commands(Registry& registry);
void register_folders_commands(Registry& registry);
void register_community_commands(Registry& registry);
void register_dictionary_commands(Registry& registry);
void register_translation_commands(Registry& registry);
void register_review_commands(Registry& registry);
void register_speaking_commands(Registry& registry);
void register_partner_commands(Registry& registry);
void register_backup_commands(Registry& registry);

}  // namespace pavendor::commands
