#pragma once

#include <cstdint>

#include "lib.hpp"

namespace pavendor::shell {

// The browser mode: the same commands and events over loopback HTTP behind a per-launch
// token. Prints the address line when ready and returns when SIGINT or SIGTERM arrives.
int run_browser_mode(App& app, std::uint16_t port);

}  // namespace pavendor::shell
