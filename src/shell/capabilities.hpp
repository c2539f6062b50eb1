#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pavendor::shell {

// The label of the one window; browser mode holds its page to the same grant.
inline constexpr std::string_view kMainWindow = "main";

// Where the calling page comes from: the app's own origin, or anything else.
enum class PageOrigin { Local, Remote };

// Whether the fixed grant lets window `window` call `wire_name` ("plugin:window|set_size").
bool command_allowed(std::string_view wire_name, std::string_view window, PageOrigin origin);

// The rejection text of a refused plugin call.
std::string acl_denied(std::string_view wire_name);

// The number of commands the grant names (for tests of the table's shape).
std::size_t granted_command_count();

// A shell glob: `*` any run of characters, `?` one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace pavendor::shell
