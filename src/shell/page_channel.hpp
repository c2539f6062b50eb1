#pragma once

#include <string>
#include <string_view>

#include "commands/mod.hpp"
#include "error.hpp"

// The window's command channel: the page posts "<launch key>{"cmd": ..., "args": {...}}" as text
// and gets back an envelope string from which its bridge builds the answer or the error.
namespace pavendor::shell {

inline constexpr const char* kChannel = "pavendor";

// The script that runs before the page's own ones in the top frame only: the channel signs each
// message with the launch key (frames of other origins never see it), then the object prototype
// is frozen.
std::string start_script(std::string_view key);

// {"ok":true,"value":<json>} or {"ok":false,"error":<json>}; empty JSON stands for null.
std::string envelope(bool ok, std::string_view json);

// JSON text that never fails: invalid UTF-8 is replaced.
std::string json_text(const Json& value);
// A text as a JSON string.
std::string json_string(std::string_view text);

struct PageMessage {
  std::string command;
  commands::Arguments args;
};

// Whether the message starts with the launch key, which only the app's own top-level page holds.
bool signed_with(std::string_view text, std::string_view key);

// Reads a message after its key: a JSON object with a string `cmd` and optional `args`, bounded
// in size and depth like every outside text. A key repeated inside `args` is kept with them for
// the command's rejection; one repeated elsewhere refuses the message. The error's message is
// the text to answer.
Result<PageMessage> read_page_message(std::string_view json);

}  // namespace pavendor::shell
