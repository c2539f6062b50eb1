#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace pavendor {

struct MediaServer;

// The origin of the desktop window's pages.
inline constexpr std::string_view kDesktopOrigin = "pavendor://app";

// The largest command body either channel carries: a 25 MiB recording as base64 with room for
// the other arguments.
inline constexpr std::size_t kMaxCommandBytes = 40 * 1024 * 1024;

// Back-end events fan out to every connected page (the window, browser-mode streams).
class EventHub {
 public:
  using Listener = std::function<void(std::string_view name, const Json& payload)>;

  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  void emit(std::string_view name, const Json& payload);

 private:
  std::mutex m_mutex;
  std::uint64_t m_next = 1;
  std::map<std::uint64_t, Listener> m_listeners;
};

// What the platform layer lends the back end.
struct PlatformServices {
  // Opens a web address in the system browser.
  std::function<Status(const std::string& url)> open_url;
};

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  // Where `resources/dictionary_uz.db` is looked up first (the program's folder).
  std::filesystem::path resource_dir;
  // The running program's own file.
  std::filesystem::path program;
};

// The browser mode is the program of the window's name with this added, beside it.
inline constexpr std::string_view kServeProgramSuffix = "-serve";

// The application handle: what every command can reach.
class App {
 public:
  explicit App(Runtime::Options runtime = {});
  ~App();

  Runtime& runtime() { return m_runtime; }
  EventHub& events() { return m_events; }
  PlatformServices& services() { return m_services; }

  // Null before set-up has registered them.
  AppState* state() { return m_state.get(); }
  MediaServer* media() { return m_media.get(); }

  void manage(std::unique_ptr<AppState> state) { m_state = std::move(state); }
  void manage(std::shared_ptr<MediaServer> media) { m_media = std::move(media); }

  // Finishes running commands, then closes the databases.
  void shutdown();

 private:
  Runtime m_runtime;
  EventHub m_events;
  PlatformServices m_services;
  std::unique_ptr<AppState> m_state;
  std::shared_ptr<MediaServer> m_media;
};

// The data and log folders from the XDG base directories, created with mode 0700.
Result<AppPaths> resolve_app_paths();

// What every start shares before the front door opens: the folders, the log file, the system
// secret store and the plugins.
Result<AppPaths> start_up();

struct SetupOptions {
  // Starts the loopback media server (tests of the command layer may leave it off).
  bool media_server = true;
};

// Opens the account database, the offline dictionary and the media server, and registers
// the state. A database that cannot be opened fails set-up; the caller shows the error box.
Status app_setup(App& app, const AppPaths& paths, SetupOptions options = {});

inline constexpr std::string_view kFatalTitle = "Pavendor could not start";
inline constexpr std::string_view kFatalText =
    "Pavendor could not open its local database, so it cannot start safely.\n\n"
    "Check that you have free disk space and permission to write to your home directory.";

}  // namespace pavendor
