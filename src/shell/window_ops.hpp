#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "commands/mod.hpp"

namespace pavendor::shell {

// What the window service acts on; the main window provides it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual GtkWindow* window() = 0;
  // The minimum size is the web view's size request.
  virtual WebKitWebView* view() = 0;
  // The last button press on the page, which a drag starts from; null when there was none.
  virtual const GdkEvent* last_press() const = 0;
  virtual bool always_on_top() const = 0;
  virtual void set_always_on_top(bool value) = 0;
  // Closes without asking the page.
  virtual void close() = 0;
};

// One operation of the window service (`inner_size`, `set_size`, ...). Sizes and positions come
// and go in physical pixels unless the arguments say `unit` "logical". Answers exactly once.
void run_window_op(WindowHost& host, std::string_view op, const Json& args,
                   const commands::Reply& reply);

}  // namespace pavendor::shell
