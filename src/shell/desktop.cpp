#include "shell/desktop.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "commands/mod.hpp"
#include "encoding.hpp"
#include "google-auth/google_auth.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "media.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/assets.hpp"
#include "shell/capabilities.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::shell";
constexpr const char* kScheme = "pavendor";
constexpr std::string_view kOrigin = "pavendor://app";
constexpr const char* kStartUrl = "pavendor://app/index.html";
constexpr const char* kChannel = "pavendor";
constexpr const char* kCloseRequested = "window-close-requested";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Kepra";
  int width = 1280, height = 840;
  int min_width = 880, min_height = 560;
  GdkRGBA background{14 / 255.0, 17 / 255.0, 22 / 255.0, 1.0};
};

// What the program knows about itself, fixed at build time.
struct AppContext {
  std::string product_name = "Kepra";
  std::string identifier = "app.pavendor.desktop";
  std::string version = PAVENDOR_VERSION;
  WindowConfig window;
  std::vector<std::string_view> asset_keys;
  std::vector<unsigned char> icon_rgba;  // 32 x 32
};

// A plain mark: a rounded square in the accent colour on the window's background.
std::vector<unsigned char> default_icon() {
  constexpr int n = 32;
  std::vector<unsigned char> rgba(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double dx = std::max(0.0, std::abs(x - 15.5) - 10.0);
      const double dy = std::max(0.0, std::abs(y - 15.5) - 10.0);
      const double d = std::sqrt(dx * dx + dy * dy);
      const double alpha = std::clamp(6.0 - d, 0.0, 1.0);
      const bool stroke =
          (x >= 10 && x <= 13 && y >= 8 && y <= 23) ||
          (std::abs((x - 13) - (15 - y)) <= 1 && x >= 13 && x <= 21 && y >= 8 && y <= 15) ||
          (std::abs((x - 13) - (y - 16)) <= 1 && x >= 13 && x <= 21 && y >= 16 && y <= 23);
      auto* px = &rgba[(y * n + x) * 4];
      px[0] = stroke ? 0xf4 : 0x4f;
      px[1] = stroke ? 0xf6 : 0x7c;
      px[2] = stroke ? 0xfa : 0xff;
      px[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}

AppContext build_app_context() {
  AppContext context;
  context.asset_keys = asset_paths();
  context.icon_rgba = default_icon();
  return context;
}

// Builds the context on a thread with an 8 MiB stack; a failure there ends the process.
AppContext context_on_big_stack() {
  struct Job {
    AppContext context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        try {
          job->context = build_app_context();
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the application context panicked during creation\n");
    std::exit(101);
  }
  return std::move(job.context);
}

std::string envelope(bool ok, std::string_view json) {
  if (json.empty()) json = "null";
  return fmt::format("{{\"ok\":{},\"{}\":{}}}", ok ? "true" : "false", ok ? "value" : "error",
                     json);
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_text(std::string_view text) {
  return dump(Json(text));
}

// Runs `fn` on the GTK main thread (at once when called there).
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool openable_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  const auto lower = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return lower("https://") || lower("http://") || lower("mailto:") || lower("tel:");
}

// Opens an address in the system's browser or mail program (main thread).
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

// Runs before the page's own scripts in the top frame only: the channel signs each message with
// the launch key (frames of other origins never see it), then the object prototype is frozen.
std::string start_script(const std::string& key) {
  return fmt::format(R"JS((() => {{
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.{0};
  if (channel) {{
    const post = channel.postMessage.bind(channel);
    Object.defineProperty(channel, 'postMessage', {{
      value: (message) => post('{1}' + String(message)),
      writable: false, configurable: false, enumerable: true,
    }});
  }}
  Object.freeze(Object.prototype);
}})();)JS",
                     kChannel, key);
}

// Reads at most a fixed number of bytes of a file from where its descriptor stands, so that a
// byte range streams without the whole file in memory and a growing file never overruns it.
struct BoundedStream {
  GInputStream parent;
  int fd;
  guint64 remaining;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

void bounded_stream_init(BoundedStream* self) {
  self->fd = -1;
  self->remaining = 0;
}

gssize bounded_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                           GError** error) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  const auto wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0 || self->fd < 0) return 0;
  ssize_t n;
  do {
    n = ::read(self->fd, buffer, wanted);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  self->remaining -= static_cast<guint64>(n);
  return n;
}

gboolean bounded_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void bounded_stream_finalize(GObject* object) {
  bounded_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(bounded_stream_parent_class)->finalize(object);
}

void bounded_stream_class_init(BoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bounded_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_stream_close;
}

// Takes over `fd`.
GInputStream* bounded_stream_new(int fd, guint64 length) {
  auto* self = static_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), nullptr));
  self->fd = fd;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

class Shell {
 public:
  Shell(App& app, AppContext context, std::filesystem::path data_dir)
      : m_app(app),
        m_context(std::move(context)),
        m_data_dir(std::move(data_dir)),
        m_key(random_hex_token()) {}

  void create_window();
  bool setup(const AppPaths& paths);
  int exit_code() const { return m_exit_code; }

  // Closes without asking the page; the main loop ends with the window.
  void close_window() {
    if (!m_window) return;
    m_closing = true;
    auto* window = GTK_WIDGET(m_window);
    m_window = nullptr;
    m_view = nullptr;
    gtk_widget_destroy(window);
  }

 private:
  using Reply = std::function<void(bool ok, std::string json)>;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  void handle_message(std::string_view text, Reply reply);
  void call_plugin(const std::string& name, PluginCall call, Json args, Reply reply);
  void window_op(std::string_view op, const Json& args, Reply& reply);
  void dialog_op(std::string_view op, const Json& args, Reply reply);
  void emit_to_page(std::string_view name, const std::string& payload_json);
  double scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }
  void run_test_hook();

  App& m_app;
  AppContext m_context;
  std::filesystem::path m_data_dir;
  std::string m_key;
  AssetScope m_assets;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  GdkEvent* m_last_press = nullptr;
  bool m_always_on_top = false;
  bool m_closing = false;
  bool m_ready = false;
  bool m_test_started = false;
  int m_exit_code = 0;
  std::uint64_t m_next_listener = 1;
  std::set<std::uint64_t> m_close_listeners;
};

void Shell::create_window() {
  auto* manager = webkit_website_data_manager_new(
      "base-data-directory", (m_data_dir / "webview").c_str(), "base-cache-directory",
      (m_data_dir / "webview" / "cache").c_str(), nullptr);
  auto* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web_context, kScheme, &Shell::on_scheme_request, this,
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, asset_scheme.c_str(),
                                         &Shell::on_asset_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());

  auto* content = webkit_user_content_manager_new();
  auto* script =
      webkit_user_script_new(start_script(m_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(&Shell::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);

  auto* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings,
                                              std::getenv("PAVENDOR_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (std::getenv("PAVENDOR_TEST_SCRIPT")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  m_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  const auto& config = m_context.window;
  webkit_web_view_set_background_color(m_view, &config.background);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);

  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(m_window, config.title.c_str());
  gtk_window_set_default_size(m_window, config.width, config.height);
  // The web view's size request is the minimum GTK enforces, with or without a window manager.
  gtk_widget_set_size_request(GTK_WIDGET(m_view), config.min_width, config.min_height);
  gtk_window_set_decorated(m_window, FALSE);
  gtk_window_set_resizable(m_window, TRUE);
  gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  gtk_window_set_role(m_window, config.label.c_str());
  auto* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0e1116; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto* icon = gdk_pixbuf_new_from_data(m_context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32,
                                        32, 32 * 4, nullptr, nullptr);
  gtk_window_set_icon(m_window, icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  g_signal_connect(m_window, "delete-event", G_CALLBACK(&Shell::on_delete), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  g_signal_connect(m_window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     static_cast<Shell*>(self)->m_always_on_top =
                         (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0 ||
                         static_cast<Shell*>(self)->m_always_on_top;
                     return FALSE;
                   }),
                   this);
  // A stop signal closes the window like the close button, so running commands can finish.
  for (int signal : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->close_window();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  gtk_widget_show_all(GTK_WIDGET(m_window));
  gtk_window_present(m_window);

  // Back-end events come from worker threads; the page hears them on the main thread.
  m_app.events().subscribe([this](std::string_view name, const Json& payload) {
    on_main_thread(
        [this, name = std::string(name), json = dump(payload)] { emit_to_page(name, json); });
  });
  webkit_web_view_load_uri(m_view, kStartUrl);
}

bool Shell::setup(const AppPaths& paths) {
  if (auto status = app_setup(m_app, paths); !status) {
    // Nothing may reach the half-set-up back end while the box is open.
    webkit_web_view_stop_loading(m_view);
    webkit_web_view_load_html(m_view, "", "about:blank");
    auto* box = gtk_message_dialog_new(m_window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                       GTK_BUTTONS_OK, "%s", std::string(kFatalText).c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(kFatalTitle).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    m_exit_code = 1;
    close_window();
    return false;
  }
  if (auto* media = m_app.media()) m_assets.set_media(media->shared);
  m_ready = true;
  return true;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset =
      uri.starts_with(std::string(kOrigin) + "/") && path ? find_asset(path) : nullptr;
  auto fail = [&](int code, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!asset) return fail(G_IO_ERROR_NOT_FOUND, "not found");
  auto body = asset_body(*asset);
  if (!body) return fail(G_IO_ERROR_FAILED, "the file could not be read");

  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset_headers(*asset)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Shell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  auto* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range =
      request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto answer =
      answer_asset_request({.uri = webkit_uri_scheme_request_get_uri(request),
                            .method = method ? method : "GET",
                            .range = range ? std::optional<std::string_view>(range) : std::nullopt,
                            .page_origin = kOrigin},
                           shell->m_assets);

  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (answer.file.get() >= 0) {
    length = static_cast<gint64>(answer.length);
    stream = bounded_stream_new(answer.file.release(), answer.length);
  } else {
    auto* text = new std::string(std::move(answer.text));
    length = static_cast<gint64>(text->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  auto* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.reason.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // Kept until the answer goes back, which may be after this handler returned.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answer = [reply, context](bool ok, std::string json) {
    on_main_thread([reply, context, text = envelope(ok, json)] {
      auto* result = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  if (!jsc_value_is_string(value)) {
    answer(false, error_text("the message is not text"));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  shell->handle_message(message, std::move(answer));
}

void Shell::handle_message(std::string_view text, Reply reply) {
  if (!m_view) return reply(false, error_text("the window is closing"));
  // Only the app's own top-level page holds the key; frames and other pages are refused.
  const char* uri = webkit_web_view_get_uri(m_view);
  const bool own_page = uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
  const bool signed_by_page =
      text.size() >= m_key.size() && CRYPTO_memcmp(text.data(), m_key.data(), m_key.size()) == 0;
  if (!own_page || !signed_by_page) {
    log::warn(kTarget, "refused a command from outside the app's own page");
    return reply(false, error_text("commands are accepted only from the app's own page"));
  }
  if (!m_ready) return reply(false, error_text("the application is not ready"));
  const Json message = Json::parse(text.substr(m_key.size()), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return reply(false, error_text("the message is not a command"));
  }
  const std::string name = message["cmd"].get<std::string>();
  Json args =
      message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();
  if (const auto plugin = parse_plugin_command(name)) {
    if (!command_allowed(name, m_context.window.label, PageOrigin::Local)) {
      return reply(false, error_text(acl_denied(name)));
    }
    return call_plugin(name, *plugin, std::move(args), std::move(reply));
  }
  const bool taken = commands::invoke_handler(m_app, name, std::move(args), reply);
  if (!taken) reply(false, error_text(commands::command_not_found(name)));
}

void Shell::call_plugin(const std::string& name, PluginCall call, Json args, Reply reply) {
  if (call.plugin == "window") return window_op(call.op, args, reply);
  if (call.plugin == "dialog") return dialog_op(call.op, args, std::move(reply));
  if (call.plugin == "event") {
    const auto event = args.value("event", std::string());
    if (call.op == "listen") {
      const auto id = m_next_listener++;
      if (event == kCloseRequested) m_close_listeners.insert(id);
      return reply(true, std::to_string(id));
    }
    if (call.op == "unlisten") {
      if (args.contains("id") && args["id"].is_number_unsigned()) {
        m_close_listeners.erase(args["id"].get<std::uint64_t>());
      }
      return reply(true, "null");
    }
  }
  if (call.plugin == "opener" && call.op == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) {
      return reply(false, error_text("invalid args `url` for command `open_url`"));
    }
    const auto status = open_in_system(args["url"].get<std::string>());
    if (!status) return reply(false, error_text(status.error().message));
    return reply(true, "null");
  }
  if (commands::invoke_plugin(m_app, name, std::move(args), reply)) return;
  reply(false, error_text(commands::command_not_found(name)));
}

void Shell::window_op(std::string_view op, const Json& args, Reply& reply) {
  if (!m_window) return reply(false, error_text("the window is closing"));
  auto* widget = GTK_WIDGET(m_window);
  const auto flag = [&](const char* key) -> std::optional<bool> {
    if (!args.contains(key) || !args[key].is_boolean()) return std::nullopt;
    return args[key].get<bool>();
  };
  // A size or position in GTK's logical pixels.
  const auto logical = [&](const char* a, const char* b) -> std::optional<std::pair<int, int>> {
    if (!args.contains(a) || !args.contains(b) || !args[a].is_number() || !args[b].is_number()) {
      return std::nullopt;
    }
    double x = args[a].get<double>(), y = args[b].get<double>();
    if (args.value("unit", std::string("logical")) == "physical") {
      x /= scale();
      y /= scale();
    }
    return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
  };
  const auto bad_args = [&] { reply(false, error_text(fmt::format("invalid args for {}", op))); };
  const auto done = [&] { reply(true, "null"); };
  const auto boolean = [&](bool value) { reply(true, value ? "true" : "false"); };
  const double s = scale();

  if (op == "start_dragging") {
    if (!m_last_press) return reply(false, error_text("no mouse button is held down"));
    const auto& press = m_last_press->button;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
    return done();
  }
  if (op == "set_decorations") {
    const auto value = flag("decorations");
    if (!value) return bad_args();
    gtk_window_set_decorated(m_window, *value);
    return done();
  }
  if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(m_window)) {
      gtk_window_unmaximize(m_window);
    } else {
      gtk_window_maximize(m_window);
    }
    return done();
  }
  if (op == "maximize") return gtk_window_maximize(m_window), done();
  if (op == "unmaximize") return gtk_window_unmaximize(m_window), done();
  if (op == "minimize") return gtk_window_iconify(m_window), done();
  if (op == "close") {
    done();
    close_window();
    return;
  }
  if (op == "inner_size" || op == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(m_window, &w, &h);
    if (op == "outer_size" && gtk_widget_get_window(widget)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
      w = frame.width;
      h = frame.height;
    }
    return reply(true, dump(Json{{"width", std::lround(w * s)}, {"height", std::lround(h * s)}}));
  }
  if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    if (auto* gdk_window = gtk_widget_get_window(widget)) {
      if (op == "outer_position") {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        x = frame.x;
        y = frame.y;
      } else {
        gdk_window_get_origin(gdk_window, &x, &y);
      }
    }
    return reply(true, dump(Json{{"x", std::lround(x * s)}, {"y", std::lround(y * s)}}));
  }
  if (op == "is_maximized") return boolean(gtk_window_is_maximized(m_window));
  if (op == "is_decorated") return boolean(gtk_window_get_decorated(m_window));
  if (op == "is_always_on_top") return boolean(m_always_on_top);
  if (op == "is_focused") return boolean(gtk_window_is_active(m_window));
  if (op == "is_visible") return boolean(gtk_widget_get_visible(widget));
  if (op == "is_resizable") return boolean(gtk_window_get_resizable(m_window));
  if (op == "is_minimized") {
    auto* gdk_window = gtk_widget_get_window(widget);
    return boolean(gdk_window &&
                   (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  if (op == "is_fullscreen") {
    auto* gdk_window = gtk_widget_get_window(widget);
    return boolean(gdk_window &&
                   (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }
  if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" ||
      op == "is_enabled") {
    return boolean(true);
  }
  if (op == "title") return reply(true, dump(Json(gtk_window_get_title(m_window))));
  if (op == "scale_factor") return reply(true, dump(Json(s)));
  if (op == "set_min_size") {
    const auto size = logical("width", "height");
    if (!size) return bad_args();
    gtk_widget_set_size_request(GTK_WIDGET(m_view), std::max(1, size->first),
                                std::max(1, size->second));
    return done();
  }
  if (op == "set_size") {
    const auto size = logical("width", "height");
    if (!size || size->first < 1 || size->second < 1) return bad_args();
    gtk_window_resize(m_window, size->first, size->second);
    return done();
  }
  if (op == "set_position") {
    const auto position = logical("x", "y");
    if (!position) return bad_args();
    gtk_window_move(m_window, position->first, position->second);
    return done();
  }
  if (op == "set_always_on_top") {
    const auto value = flag("alwaysOnTop");
    if (!value) return bad_args();
    m_always_on_top = *value;
    gtk_window_set_keep_above(m_window, *value);
    return done();
  }
  if (op == "set_focus") {
    gtk_window_present_with_time(m_window, GDK_CURRENT_TIME);
    return done();
  }
  if (op == "current_monitor") {
    auto* gdk_window = gtk_widget_get_window(widget);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window)
                   : nullptr;
    if (!monitor) return reply(true, "null");
    const double ms = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const auto physical = [ms](int v) { return std::lround(v * ms); };
    const char* model = gdk_monitor_get_model(monitor);
    return reply(
        true,
        dump(Json{
            {"name", model ? Json(model) : Json(nullptr)},
            {"scaleFactor", ms},
            {"position", {{"x", physical(geometry.x)}, {"y", physical(geometry.y)}}},
            {"size", {{"width", physical(geometry.width)}, {"height", physical(geometry.height)}}},
            {"workArea",
             {{"position", {{"x", physical(work.x)}, {"y", physical(work.y)}}},
              {"size", {{"width", physical(work.width)}, {"height", physical(work.height)}}}}}}));
  }
  reply(false, error_text(commands::command_not_found(fmt::format("plugin:window|{}", op))));
}

void Shell::dialog_op(std::string_view op, const Json& args, Reply reply) {
  const auto text = [&](const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                       : std::string();
  };
  if (op == "message") {
    const auto kind = text("kind");
    const auto type = kind == "error"     ? GTK_MESSAGE_ERROR
                      : kind == "warning" ? GTK_MESSAGE_WARNING
                                          : GTK_MESSAGE_INFO;
    auto* box = gtk_message_dialog_new(m_window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                       text("message").c_str());
    gtk_window_set_title(GTK_WINDOW(box), text("title").c_str());
    auto* held = new Reply(std::move(reply));
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
          (*static_cast<Reply*>(data))(true, "null");
          gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags{});
    gtk_widget_show(box);
    return;
  }
  if (op != "open" && op != "save") {
    return reply(false,
                 error_text(commands::command_not_found(fmt::format("plugin:dialog|{}", op))));
  }
  const bool save = op == "save";
  if (!save) {
    // What the learner opens here may be read back through the asset protocol.
    reply = [this, reply = std::move(reply)](bool ok, std::string json) {
      const Json chosen = Json::parse(json, nullptr, false);
      if (ok && chosen.is_string()) m_assets.allow_picked(chosen.get<std::string>());
      reply(ok, std::move(json));
    };
  }
  auto* chooser = gtk_file_chooser_native_new(
      text("title").c_str(), m_window,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& entry : args["filters"]) {
      if (!entry.is_object()) continue;
      auto* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry.value("name", std::string()).c_str());
      if (entry.contains("extensions") && entry["extensions"].is_array()) {
        for (const auto& ext : entry["extensions"]) {
          if (!ext.is_string()) continue;
          // GTK patterns are case-sensitive; match "MP3" as well as "mp3".
          std::string pattern = "*.";
          for (unsigned char c : ext.get<std::string>()) {
            if (std::isalpha(c)) {
              pattern += '[';
              pattern += static_cast<char>(std::tolower(c));
              pattern += static_cast<char>(std::toupper(c));
              pattern += ']';
            } else if (c == '*') {
              pattern += '*';
            } else if (c != '[' && c != ']' && c != '?') {
              pattern += static_cast<char>(c);
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      gtk_file_chooser_add_filter(file_chooser, filter);
    }
  }
  if (const auto given = text("defaultPath"); !given.empty()) {
    const std::filesystem::path path = given;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(file_chooser, path.c_str());
    } else if (save) {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(file_chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(file_chooser, path.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(file_chooser, path.c_str());
    }
  }
  auto* held = new Reply(std::move(reply));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto& answer = *static_cast<Reply*>(data);
        std::string result = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          if (name) result = dump(Json(name));
          g_free(name);
        }
        answer(true, result);
        g_object_unref(dialog);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Shell::emit_to_page(std::string_view name, const std::string& payload_json) {
  if (!m_view) return;
  const auto script = fmt::format("window.__PAVENDOR__ && window.__PAVENDOR__.emit({}, {});",
                                  dump(Json(name)), payload_json);
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool app_page = uri.starts_with(std::string(kOrigin) + "/") || uri == "about:blank";
  const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (app_page || !main_frame)) {
    // Frames are held to the policy's frame sources by the page's own CSP.
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  // A link out of the app goes to the system browser; a dropped file opens nothing.
  if (openable_url(uri) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto status = open_in_system(uri); !status) {
      log::warn(kTarget, "could not open a link: {}", status.error().message);
    }
  }
  return TRUE;
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (shell->m_last_press) gdk_event_free(shell->m_last_press);
  shell->m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->m_closing || shell->m_close_listeners.empty() || !shell->m_ready) return FALSE;
  // The page decides: it keeps the window or closes it with `close`.
  shell->emit_to_page(kCloseRequested, "null");
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event == WEBKIT_LOAD_FINISHED && shell->m_ready && !shell->m_test_started &&
      std::getenv("PAVENDOR_TEST_SCRIPT")) {
    shell->m_test_started = true;
    shell->run_test_hook();
  }
}

// Test hook: runs the script file named by PAVENDOR_TEST_SCRIPT as an async function body in the
// page, prints "PAVENDOR_TEST_RESULT <json>" and, with PAVENDOR_TEST_EXIT set, closes the window.
// While it runs, the back end emits "pavendor-test-event" every 100 ms so that the script can
// watch events arrive.
void Shell::run_test_hook() {
  std::ifstream file(std::getenv("PAVENDOR_TEST_SCRIPT"));
  std::stringstream body;
  body << file.rdbuf();
  struct Ticker {
    Shell* shell;
    int count = 0;
    bool done = false;
  };
  auto* ticker = new Ticker{this};
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticker*>(data);
        if (t->done) {
          delete t;
          return G_SOURCE_REMOVE;
        }
        t->shell->m_app.events().emit("pavendor-test-event", Json{{"tick", ++t->count}});
        return G_SOURCE_CONTINUE;
      },
      ticker);
  webkit_web_view_call_async_javascript_function(
      m_view, body.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Ticker*>(data);
        t->done = true;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::string json;
        if (value) {
          gchar* text = jsc_value_to_json(value, 0);
          json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          json = dump(Json{{"hookError", error ? error->message : "unknown"}});
          g_clear_error(&error);
        }
        std::printf("PAVENDOR_TEST_RESULT %s\n", json.c_str());
        std::fflush(stdout);
        if (std::getenv("PAVENDOR_TEST_EXIT")) t->shell->close_window();
      },
      ticker);
}

}  // namespace

int run() {
  auto paths = start_up();
  if (!paths) {
    std::fprintf(stderr, "Failed to setup app: %s\n", app_error_display(paths.error()).c_str());
    return 1;
  }

  App app;
  app.services().open_url = [](const std::string& url) -> Status {
    auto shared = std::make_shared<std::promise<Status>>();
    auto result = shared->get_future();
    on_main_thread([shared, url] { shared->set_value(open_in_system(url)); });
    // The main loop may already have ended while a command still runs.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return from_io_error("the system browser could not be reached");
    }
    return result.get();
  };

  plugins::google_auth_setup(app);

  AppContext context = context_on_big_stack();
  gtk_init(nullptr, nullptr);

  Shell shell(app, std::move(context), paths->data_dir);
  struct Start {
    Shell* shell;
    AppPaths* paths;
  } start{&shell, &*paths};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        s->shell->create_window();
        s->shell->setup(*s->paths);
        return G_SOURCE_REMOVE;
      },
      &start);
  gtk_main();
  app.shutdown();
  return shell.exit_code();
}

}  // namespace pavendor::shell
