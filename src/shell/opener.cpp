#include "shell/opener.hpp"

#include <gio/gio.h>

#include "text.hpp"

namespace pavendor::shell {

bool openable_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  const std::string head = ascii_lower(url.substr(0, 8));
  return head.starts_with("https://") || head.starts_with("http://") ||
         head.starts_with("mailto:") || head.starts_with("tel:");
}

Status open_in_system(const std::string& url) {
  if (!openable_url(url)) return validation_error("only web, mail and phone links can be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    // Without a registered handler, xdg-open may still know one.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                       nullptr, nullptr, nullptr)) {
      return from_io_error(message);
    }
  }
  return {};
}

}  // namespace pavendor::shell
