#pragma once

#include <functional>

namespace pavendor::shell {

// Runs `fn` on the GTK main thread (at once when called there).
void on_main_thread(std::function<void()> fn);

}  // namespace pavendor::shell
