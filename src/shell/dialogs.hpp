#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "commands/mod.hpp"

namespace pavendor::shell {

// The dialog service of the page: `message` {title?, message, kind?} answers null once dismissed;
// `open` and `save` {title, filters, defaultPath?} answer the chosen path or null. A path the
// learner opens is handed to `opened` before the answer.
void run_dialog(GtkWindow* parent, std::string_view op, const Json& args,
                std::function<void(const std::string& path)> opened, commands::Reply reply);

}  // namespace pavendor::shell
