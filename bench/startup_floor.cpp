// The floor of the window's start-up: a bare WebKitGTK program that shows a tiny page from a
// custom scheme and answers one script message. scripts/bench_startup.sh runs it beside the real
// program. Prints "FLOOR_ANSWERED <epoch ms>" once the page has its answer and stays open until
// SIGTERM. --sandbox runs the page's process in WebKit's sandbox; compositing is off unless
// PAVENDOR_ACCELERATED_COMPOSITING=1, as in the program.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Loading the script as a module is what allows the top-level await in kScript, and it makes the
// engine fetch a second resource through serve().
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<script type=module src=floor://app/page.js></script></head><body>floor</body></html>";
// The second message goes out only after the first has its reply. answeredAt must stay the first
// key, because on_message reads the digits after the first colon.
constexpr const char* kScript =
    "const answer = await window.webkit.messageHandlers.floor.postMessage("
    "JSON.stringify({ cmd: 'ping' }));\n"
    "window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ answeredAt: Date.now(), "
    "answer }));\n";

// Paths other than /page.js all get the page. The stream reads the constants in place, so no
// function to free them is passed.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const bool script = path == "/page.js";
  const char* body = script ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  const char* type = script ? "text/javascript" : "text/html";
  webkit_uri_scheme_response_set_content_type(response, type);
  // The response takes over the headers, which is why they aren't released below with the response
  // and the stream.
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  gchar* text = jsc_value_to_string(value);
  const std::string_view message = text ? text : "";
  if (message.find("answeredAt") != std::string_view::npos) {
    // For {"answeredAt":1700000000000,"answer":...} the view starts at the digit 1, and the first
    // character that isn't a digit is at 13, so 13 digits are printed.
    const auto at = message.substr(message.find(':') + 1);
    std::printf("FLOOR_ANSWERED %.*s\n", static_cast<int>(at.find_first_not_of("0123456789")),
                at.data());
    // Into a pipe, stdout is buffered, and this program stays open; without the flush a waiting
    // script wouldn't see the line.
    std::fflush(stdout);
  }
  g_free(text);
  auto* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sandbox = argc > 1 && std::string_view(argv[1]) == "--sandbox";
  // GLib runs these handlers from the main loop, not inside the signal itself, so they may call
  // gtk_main_quit.
  for (int signal : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  gtk_init(&argc, &argv);

  auto* context = webkit_web_context_new();
  // WebKit wants this set before a web process starts, so it comes before the view.
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor");
  auto* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The detail after
  // :: has to match the registered name.
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  auto* settings = webkit_settings_new();
  const char* compositing = std::getenv("PAVENDOR_ACCELERATED_COMPOSITING");
  const bool accelerated = compositing && std::string_view(compositing) == "1";
  webkit_settings_set_hardware_acceleration_policy(
      settings, accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The context and content manager can only be given while the view is being constructed. The
  // view keeps its own references, so ours are dropped right after.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "floor://app/index.html");
  gtk_main();
  return 0;
}
