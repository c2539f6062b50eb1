#pragma once

#include <webkit2/webkit2.h>

// WebKit's own menu, which the page keeps inside editable text. Its link items go nowhere in this
// window: navigation never leaves the app, a second window is never made, and a download would
// land in a folder without a word to the learner.
namespace pavendor::shell {

// Edits the view's menus before they show: "Open Link" opens web, mail and phone addresses as a
// click on a note's link does, the items that open a window or download are gone, the rest stays.
void guard_link_menu(WebKitWebView* view);

}  // namespace pavendor::shell
