#include "shell/capabilities.hpp"

#include <map>
#include <vector>

#include <fmt/format.h>

namespace pavendor::shell {
namespace {

struct Grant {
  PageOrigin origin;
  std::vector<std::string> windows;
};

// What the main window's page may ask of the shell: the harmless core services, the dialogs,
// opening a link, and the window operations of the title bar and floating mode.
const std::map<std::string, std::vector<Grant>, std::less<>>& capability_table() {
  static const auto table = [] {
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> grants = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {// read-only queries
          "activity_name", "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
          // the title bar and floating mode
          "close", "maximize", "minimize", "set_always_on_top", "set_decorations", "set_focus",
          "set_min_size", "set_position", "set_size", "start_dragging", "toggle_maximize",
          "unmaximize"}},
        {"dialog", {"message", "open", "save"}},
        {"opener", {"open_url"}},
    };
    std::map<std::string, std::vector<Grant>, std::less<>> out;
    for (const auto& [plugin, ops] : grants) {
      for (const auto op : ops) {
        out[fmt::format("plugin:{}|{}", plugin, op)].push_back(
            {PageOrigin::Local, {std::string(kMainWindow)}});
      }
    }
    return out;
  }();
  return table;
}

}  // namespace

bool command_allowed(std::string_view wire_name, std::string_view window, PageOrigin origin) {
  const auto& table = capability_table();
  const auto it = table.find(wire_name);
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant.origin != origin) continue;
    for (const auto& pattern : grant.windows) {
      if (glob_match(pattern, window)) return true;
    }
  }
  return false;
}

std::string acl_denied(std::string_view wire_name) {
  return fmt::format("Command {} not allowed by ACL", wire_name);
}

std::size_t granted_command_count() {
  return capability_table().size();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace pavendor::shell
