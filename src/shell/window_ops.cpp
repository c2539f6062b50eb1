/*
 * Carries out window operations that the page asks for by name and replies with JSON text.
 * run_window_op wraps the host, arguments and reply in a WindowCall on its stack, finds the name
 * in a static table and runs that handler, which acts on the GTK window and answers through the
 * call's helpers. It all happens synchronously on GTK's main thread, so a handler answers before
 * it returns and must not keep the call. Lengths reach GTK in logical pixels and go back to the
 * page multiplied by the scale factor.
 */
#include "shell/window_ops.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "shell/page_channel.hpp"

namespace pavendor::shell {
namespace {

// The context of one request. It holds references and a view into the caller's objects, so it must
// not outlive run_window_op. A handler ends each of its paths with exactly one of done, answer,
// bad_args or fail.
class WindowCall {
 public:
  WindowCall(WindowHost& host, std::string_view op, const Json& args, const commands::Reply& reply)
      : host(host), op(op), args(args), m_reply(reply) {}

  GtkWindow* window() { return host.window(); }
  GtkWidget* widget() { return GTK_WIDGET(host.window()); }
  // Null until the widget is realized, so users of it test it first.
  GdkWindow* gdk_window() { return gtk_widget_get_window(widget()); }
  double scale() { return gtk_widget_get_scale_factor(widget()); }

  // Empty when the key is missing or its value is not a JSON boolean: 0 or "true" is refused, not
  // converted, and the handlers turn that into bad_args.
  std::optional<bool> flag(const char* key) const {
    if (!args.contains(key) || !args[key].is_boolean()) return std::nullopt;
    return args[key].get<bool>();
  }
  // A size or position in GTK's logical pixels.
  std::optional<std::pair<int, int>> logical(const char* a, const char* b) {
    if (!args.contains(a) || !args.contains(b) || !args[a].is_number() || !args[b].is_number()) {
      return std::nullopt;
    }
    double x = args[a].get<double>(), y = args[b].get<double>();
    // A missing unit counts as logical here; only "physical" is divided by the scale. At scale 2,
    // a physical 801 by 600 becomes 400.5 by 300, and lround, which takes halves away from zero,
    // makes that 401 by 300.
    if (args.value("unit", std::string("logical")) == "physical") {
      x /= scale();
      y /= scale();
    }
    return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
  }
  // Logical pixels of GTK as the page's physical ones.
  Json physical(const char* a, int x, const char* b, int y) {
    return Json{{a, std::lround(x * scale())}, {b, std::lround(y * scale())}};
  }
  bool has_state(GdkWindowState state) {
    return gdk_window() && (gdk_window_get_state(gdk_window()) & state) != 0;
  }

  void done() { m_reply(true, "null"); }
  // GTK's gboolean is an int, and its conversion to bool outranks the one to Json, so such answers
  // read true or false. For the same reason a number has to be wrapped in Json by the handler, as
  // scale_factor does: a bare 2.0 would be answered as true.
  void answer(bool value) { m_reply(true, value ? "true" : "false"); }
  void answer(const Json& value) { m_reply(true, json_text(value)); }
  void bad_args() { m_reply(false, json_string(fmt::format("invalid args for {}", op))); }
  void fail(std::string_view text) { m_reply(false, json_string(text)); }

  WindowHost& host;
  std::string_view op;
  const Json& args;

 private:
  const commands::Reply& m_reply;
};

using WindowOp = void (*)(WindowCall&);

// GTK passes the request on to the window manager, so the reply means that it was sent;
// is_maximized may still give the old state right afterwards.
void toggle_maximize(WindowCall& call) {
  if (gtk_window_is_maximized(call.window())) {
    gtk_window_unmaximize(call.window());
  } else {
    gtk_window_maximize(call.window());
  }
  call.done();
}

// The frame with the system's title bar and borders; the window's own size at the origin before
// it is shown.
GdkRectangle outer_frame(WindowCall& call) {
  GdkRectangle frame{0, 0, 0, 0};
  gtk_window_get_size(call.window(), &frame.width, &frame.height);
  if (call.gdk_window()) gdk_window_get_frame_extents(call.gdk_window(), &frame);
  return frame;
}

void inner_size(WindowCall& call) {
  int w = 0, h = 0;
  // This is the size in the terms that gtk_window_resize takes, so the page can hand the result
  // back to set_size with the unit "physical".
  gtk_window_get_size(call.window(), &w, &h);
  call.answer(call.physical("width", w, "height", h));
}

void outer_size(WindowCall& call) {
  const GdkRectangle frame = outer_frame(call);
  call.answer(call.physical("width", frame.width, "height", frame.height));
}

void outer_position(WindowCall& call) {
  const GdkRectangle frame = outer_frame(call);
  call.answer(call.physical("x", frame.x, "y", frame.y));
}

void inner_position(WindowCall& call) {
  int x = 0, y = 0;
  // Without a GDK window the answer stays at 0, 0.
  if (call.gdk_window()) gdk_window_get_origin(call.gdk_window(), &x, &y);
  call.answer(call.physical("x", x, "y", y));
}

void current_monitor(WindowCall& call) {
  GdkMonitor* monitor = call.gdk_window() ? gdk_display_get_monitor_at_window(
                                                gdk_display_get_default(), call.gdk_window())
                                          : nullptr;
  // No monitor is not a failure: the page gets a successful reply holding null.
  if (!monitor) return call.answer(Json(nullptr));
  // The monitor's own factor is used for all its figures: at 2, a geometry 1920 wide is reported
  // as 3840.
  const double ms = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const auto px = [ms](int v) { return std::lround(v * ms); };
  const char* model = gdk_monitor_get_model(monitor);
  call.answer(Json{{"name", model ? Json(model) : Json(nullptr)},
                   {"scaleFactor", ms},
                   {"position", {{"x", px(geometry.x)}, {"y", px(geometry.y)}}},
                   {"size", {{"width", px(geometry.width)}, {"height", px(geometry.height)}}},
                   {"workArea",
                    {{"position", {{"x", px(work.x)}, {"y", px(work.y)}}},
                     {"size", {{"width", px(work.width)}, {"height", px(work.height)}}}}}});
}

// Built on the first call and kept. The keys view string literals, and the lambdas capture
// nothing, so they convert to plain function pointers; whatever a handler needs must come through
// the WindowCall.
const std::map<std::string_view, WindowOp, std::less<>>& window_ops() {
  static const std::map<std::string_view, WindowOp, std::less<>> kOps = {
      {"start_dragging",
       [](WindowCall& call) {
         const GdkEvent* press = call.host.last_press();
         if (!press) return call.fail("no mouse button is held down");
         // The window manager takes the drag over from the original press, so it needs that
         // press's button, root coordinates and time, not the pointer's present ones.
         gtk_window_begin_move_drag(call.window(), static_cast<gint>(press->button.button),
                                    static_cast<gint>(press->button.x_root),
                                    static_cast<gint>(press->button.y_root), press->button.time);
         call.done();
       }},
      {"set_decorations",
       [](WindowCall& call) {
         const auto value = call.flag("decorations");
         if (!value) return call.bad_args();
         gtk_window_set_decorated(call.window(), *value);
         call.done();
       }},
      {"toggle_maximize", toggle_maximize},
      {"internal_toggle_maximize", toggle_maximize},
      {"maximize",
       [](WindowCall& call) {
         gtk_window_maximize(call.window());
         call.done();
       }},
      {"unmaximize",
       [](WindowCall& call) {
         gtk_window_unmaximize(call.window());
         call.done();
       }},
      {"minimize",
       [](WindowCall& call) {
         gtk_window_iconify(call.window());
         call.done();
       }},
      {"close",
       [](WindowCall& call) {
         // The reply goes out first, while the page that waits for it is still there.
         call.done();
         call.host.close();
       }},
      {"inner_size", inner_size},
      {"outer_size", outer_size},
      {"inner_position", inner_position},
      {"outer_position", outer_position},
      {"is_maximized",
       [](WindowCall& call) { call.answer(gtk_window_is_maximized(call.window())); }},
      {"is_decorated",
       [](WindowCall& call) { call.answer(gtk_window_get_decorated(call.window())); }},
      {"is_always_on_top", [](WindowCall& call) { call.answer(call.host.always_on_top()); }},
      {"is_focused", [](WindowCall& call) { call.answer(gtk_window_is_active(call.window())); }},
      {"is_visible", [](WindowCall& call) { call.answer(gtk_widget_get_visible(call.widget())); }},
      {"is_resizable",
       [](WindowCall& call) { call.answer(gtk_window_get_resizable(call.window())); }},
      {"is_minimized",
       [](WindowCall& call) { call.answer(call.has_state(GDK_WINDOW_STATE_ICONIFIED)); }},
      {"is_fullscreen",
       [](WindowCall& call) { call.answer(call.has_state(GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"is_maximizable", [](WindowCall& call) { call.answer(true); }},
      {"is_minimizable", [](WindowCall& call) { call.answer(true); }},
      {"is_closable", [](WindowCall& call) { call.answer(true); }},
      {"is_enabled", [](WindowCall& call) { call.answer(true); }},
      {"title", [](WindowCall& call) { call.answer(Json(gtk_window_get_title(call.window()))); }},
      {"scale_factor", [](WindowCall& call) { call.answer(Json(call.scale())); }},
      {"set_min_size",
       [](WindowCall& call) {
         const auto size = call.logical("width", "height");
         if (!size) return call.bad_args();
         // GTK reads -1 as no size request, so the clamp turns zero and negative input into a
         // minimum of 1 pixel.
         gtk_widget_set_size_request(GTK_WIDGET(call.host.view()), std::max(1, size->first),
                                     std::max(1, size->second));
         call.done();
       }},
      {"set_size",
       [](WindowCall& call) {
         const auto size = call.logical("width", "height");
         // Unlike the minimum size, a size below 1 is refused, as gtk_window_resize needs positive
         // values. The test follows rounding: a physical 1 at scale 4 is 0.25, becomes 0 and
         // fails.
         if (!size || size->first < 1 || size->second < 1) return call.bad_args();
         gtk_window_resize(call.window(), size->first, size->second);
         call.done();
       }},
      {"set_position",
       [](WindowCall& call) {
         // Negative positions are let through, since a monitor may lie left of or above the
         // origin.
         const auto position = call.logical("x", "y");
         if (!position) return call.bad_args();
         gtk_window_move(call.window(), position->first, position->second);
         call.done();
       }},
      {"set_always_on_top",
       [](WindowCall& call) {
         const auto value = call.flag("alwaysOnTop");
         if (!value) return call.bad_args();
         // GTK 3 has no getter for keep-above, so the host remembers the value for
         // is_always_on_top.
         call.host.set_always_on_top(*value);
         gtk_window_set_keep_above(call.window(), *value);
         call.done();
       }},
      {"set_focus",
       [](WindowCall& call) {
         gtk_window_present_with_time(call.window(), GDK_CURRENT_TIME);
         call.done();
       }},
      {"current_monitor", current_monitor},
  };
  return kOps;
}

}  // namespace

void run_window_op(WindowHost& host, std::string_view op, const Json& args,
                   const commands::Reply& reply) {
  WindowCall call(host, op, args, reply);
  const auto& ops = window_ops();
  const auto it = ops.find(op);
  if (it == ops.end()) {
    // An unknown name is reported under its full command name, such as "plugin:window|foo" for
    // "foo".
    return call.fail(commands::command_not_found(fmt::format("plugin:window|{}", op)));
  }
  it->second(call);
}

}  // namespace pavendor::shell
