#include "shell/media_capture.hpp"

#include <string>
#include <string_view>

#include "lib.hpp"
#include "log.hpp"
#include "shell/test_hook.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kCaptureTarget = "pavendor_lib::shell";

// In a subframe, asking for the microphone or the device list fails as a refusal would.
constexpr const char* kSubframeGuard = R"js((() => {
  if (window.top === window || !window.MediaDevices) return;
  const refuse = () => Promise.reject(new DOMException('Media capture is not allowed in frames.', 'NotAllowedError'));
  for (const name of ['getUserMedia', 'getDisplayMedia', 'enumerateDevices']) {
    if (name in MediaDevices.prototype) {
      Object.defineProperty(MediaDevices.prototype, name, { value: refuse, configurable: false, writable: false });
    }
  }
})();)js";

bool own_top_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kDesktopOrigin) + "/");
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool devices = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (!media && !devices) return FALSE;
  bool allow = own_top_page(view);
  if (media) {
    auto* capture = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = allow && webkit_user_media_permission_is_for_audio_device(capture) &&
            !webkit_user_media_permission_is_for_video_device(capture) &&
            !webkit_user_media_permission_is_for_display_device(capture);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    log::warn(kCaptureTarget, "refused a {} request from outside the app's own page",
              media ? "media capture" : "device list");
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void enable_media_capture(WebKitSettings* settings, WebKitUserContentManager* content) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
#ifdef PAVENDOR_TEST_HOOKS
  if (test_hook::script_requested())
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
  auto* guard =
      webkit_user_script_new(kSubframeGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, guard);
  webkit_user_script_unref(guard);
}

void guard_media_capture(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), nullptr);
}

}  // namespace pavendor::shell
