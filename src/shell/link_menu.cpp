#include "shell/link_menu.hpp"

#include <string>
#include <string_view>

#include "log.hpp"
#include "shell/opener.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kMenuTarget = "pavendor_lib::shell";

// What becomes of one of WebKit's items, given the address of the link under the pointer (null
// off a link).
enum class MenuChoice { Keep, Remove, OpenInSystem };

MenuChoice link_menu_choice(WebKitContextMenuAction action, const char* link) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return link && openable_url(link) ? MenuChoice::OpenInSystem : MenuChoice::Remove;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuChoice::Remove;
    default:
      return MenuChoice::Keep;
  }
}

void open_link(GSimpleAction*, GVariant* address, gpointer) {
  if (auto status = open_in_system(g_variant_get_string(address, nullptr)); !status) {
    log::warn(kMenuTarget, "could not open a link: {}", status.error().message);
  }
}

// Ours in place of WebKit's, under WebKit's own label (in the learner's language).
WebKitContextMenuItem* open_link_item(WebKitContextMenuItem* stock, const char* link) {
  // Only the deprecated action carries the label of a stock item.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* stock_action = webkit_context_menu_item_get_action(stock);
  const gchar* label = stock_action ? gtk_action_get_label(stock_action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* action = g_simple_action_new("open-link", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(&open_link), nullptr);
  auto* item = webkit_context_menu_item_new_from_gaction(
      G_ACTION(action), label ? label : "_Open Link", g_variant_new_string(link));
  g_object_unref(action);
  return item;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  // Removing an item changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    const auto choice = link_menu_choice(webkit_context_menu_item_get_stock_action(item), link);
    if (choice == MenuChoice::Keep) continue;
    if (choice == MenuChoice::OpenInSystem) {
      const int position = g_list_index(webkit_context_menu_get_items(menu), item);
      webkit_context_menu_insert(menu, open_link_item(item, link), position);
    }
    webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Nothing left to offer: no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void guard_link_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
}

}  // namespace pavendor::shell
