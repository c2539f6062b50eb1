#pragma once

#include <webkit2/webkit2.h>

// The microphone for the live voice coach. Capture is granted only to the app's own top-level
// page, for audio alone. WebKit tells the permission handler neither the frame nor the origin
// that asked, so the app's page is judged by the view's address; cross-origin frames are refused
// by WebKit's permissions policy before any request is made, and a script in every subframe
// refuses the rest.
namespace pavendor::shell {

// Media streams on (WebKit's mock capture devices instead of real ones when a test script
// drives the window, test builds only) and the subframe guard installed.
void enable_media_capture(WebKitSettings* settings, WebKitUserContentManager* content);

// Answers the view's microphone and device-list permission requests.
void guard_media_capture(WebKitWebView* view);

}  // namespace pavendor::shell
