#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace pavendor::shell {

// Web, mail and phone addresses without blanks or control characters.
bool openable_url(std::string_view url);

// Opens an address in the system's browser or mail program (main thread).
Status open_in_system(const std::string& url);

}  // namespace pavendor::shell
