/*
 * Reads environment variables that steer a test build: they ask for the inspector, add a page
 * script, hold set-up back, or name a script whose result goes to standard output. run_script
 * pairs a timer that emits events with an asynchronous script call. The two share one heap record,
 * and the script's completion marks it done so that the timer can free it.
 */
#include "shell/test_hook.hpp"

#ifdef PAVENDOR_TEST_HOOKS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/page_channel.hpp"

namespace pavendor::shell::test_hook {

bool devtools_requested() {
  return std::getenv("PAVENDOR_DEVTOOLS") != nullptr;
}

bool script_requested() {
  return std::getenv("PAVENDOR_TEST_SCRIPT") != nullptr;
}

void add_start_script(WebKitUserContentManager* content) {
  const char* path = std::getenv("PAVENDOR_TEST_START_SCRIPT");
  if (!path) return;
  std::ifstream file(path);
  std::stringstream body;
  body << file.rdbuf();
  auto* script =
      webkit_user_script_new(body.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The content manager takes its own reference, so the one from webkit_user_script_new is
  // released afterwards.
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void wait_for_setup_gate() {
  const char* gate = std::getenv("PAVENDOR_TEST_SETUP_GATE");
  if (!gate) return;
  // A gate file that never appears delays set-up by two minutes at most. The steady clock keeps
  // that limit unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void run_script(App& app, WebKitWebView* view, std::function<void()> close) {
  std::ifstream file(std::getenv("PAVENDOR_TEST_SCRIPT"));
  std::stringstream body;
  body << file.rdbuf();
  struct Run {
    App& app;
    std::function<void()> close;
    int ticks = 0;
    bool done = false;
  };
  auto* run = new Run{app, std::move(close)};
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        // Only the timer frees the record. The script's callback just sets `done`, because
        // deleting there would leave the timer's next tick with a dangling pointer.
        if (run->done) {
          delete run;
          return G_SOURCE_REMOVE;
        }
        run->app.events().emit("pavendor-test-event", Json{{"tick", ++run->ticks}});
        return G_SOURCE_CONTINUE;
      },
      run);
  webkit_web_view_call_async_javascript_function(
      view, body.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Run*>(data);
        run->done = true;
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
          // A script that throws gives no value but an error; it is reported as JSON too, so the
          // reader still gets its result line.
          json = json_text(Json{{"hookError", error ? error->message : "unknown"}});
          g_clear_error(&error);
        }
        std::printf("PAVENDOR_TEST_RESULT %s\n", json.c_str());
        // Output to a pipe is buffered, so the line is pushed out before `close` may end the
        // program.
        std::fflush(stdout);
        if (std::getenv("PAVENDOR_TEST_EXIT")) run->close();
      },
      run);
}

}  // namespace pavendor::shell::test_hook

#endif
