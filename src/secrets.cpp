#include "secrets.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <libsecret/secret.h>

#include "log.hpp"

namespace pavendor::secrets {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.kepra.Pavendor.Setting",
      SECRET_SCHEMA_NONE,
      {
          {"database", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &kSchema;
}

constexpr std::array<std::string_view, 2> kSecretKeys{"auth_token", "gemini_api_key"};
// Whether a store answers at all; no prompt is involved, so this bound is short.
constexpr std::chrono::seconds kProbeTimeout{5};

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const {
    return error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  }
};

// The thread that makes every call to the store, one at a time, each on the thread's own main
// context and cancelled at its time-out (which dismisses an open prompt).
class StoreThread {
 public:
  ~StoreThread() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
      // Queued moves are dropped: their secrets are still in the settings table.
      m_jobs.clear();
      if (m_current != nullptr) g_cancellable_cancel(m_current);
    }
    m_ready.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_jobs.push_back(std::move(job));
      if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
    }
    m_ready.notify_one();
  }

  // Runs `job` on the thread after everything queued before it, and waits for it.
  template <class T>
  T run(std::function<T()> job) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  // One asynchronous libsecret call, started by `start` with the cancellable, the callback and
  // its data; answers its result (owned by the caller).
  GAsyncResult* call(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
                     std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    {
      std::lock_guard lock(m_mutex);
      m_current = cancellable;
      if (m_stopping) g_cancellable_cancel(cancellable);
    }
    GAsyncResult* result = nullptr;
    start(
        cancellable,
        [](GObject*, GAsyncResult* done, gpointer data) {
          *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(done));
        },
        &result);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(data));
          return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, context);
    while (result == nullptr) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    {
      std::lock_guard lock(m_mutex);
      m_current = nullptr;
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  GCancellable* m_current = nullptr;
  bool m_stopping = false;
  std::thread m_thread;
};

StoreThread& store_thread() {
  static StoreThread thread;
  return thread;
}

// What this start knows, read from every thread; the store itself is only ever touched on the
// store's thread.
std::mutex g_mutex;
std::condition_variable g_loaded;
bool g_probed = false;
bool g_probing = false;
std::condition_variable g_probe_done;
Backend g_backend = Backend::SettingsTable;
std::set<std::string> g_requested;  // databases whose secrets were asked for
int g_pending_loads = 0;
std::map<std::pair<std::string, std::string>, std::optional<std::string>, std::less<>> g_known;

// Any failed call ends the use of the store for the session: asking again would only bring the
// same prompt back.
void refuse(std::string_view what, const std::string& why) {
  std::lock_guard lock(g_mutex);
  if (g_backend != Backend::SecretService) return;
  g_backend = Backend::SettingsTable;
  log::warn(kTarget,
            "the secret store refused to {} ({}); secrets stay in the local database until the "
            "program restarts",
            what, why);
}

bool in_use() {
  std::lock_guard lock(g_mutex);
  return g_backend == Backend::SecretService;
}

struct Lookup {
  std::optional<std::string> value;
  std::optional<std::string> failure;
};

// On the store's thread.
Lookup lookup_on_thread(const std::string& database, const std::string& setting,
                        std::chrono::milliseconds timeout) {
  GAsyncResult* result = store_thread().call(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(schema(), cancellable, done, data, "database", database.c_str(),
                               "setting", setting.c_str(), nullptr);
      },
      timeout);
  ErrorText failure;
  gchar* found = secret_password_lookup_finish(result, &failure.error);
  g_object_unref(result);
  Lookup lookup;
  if (failure.error != nullptr) {
    lookup.failure = failure.text();
  } else if (found != nullptr) {
    lookup.value = std::string(found);
  }
  if (found != nullptr) secret_password_free(found);
  return lookup;
}

// A call whose finish function answers a flag; gives the failure's text, if any.
std::optional<std::string> run_flag_call(
    const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
    gboolean (*finish)(GAsyncResult*, GError**), bool false_is_failure) {
  GAsyncResult* result = store_thread().call(start, kCallTimeout);
  ErrorText failure;
  const gboolean done = finish(result, &failure.error);
  g_object_unref(result);
  if (failure.error == nullptr && (done || !false_is_failure)) return std::nullopt;
  return failure.text();
}

std::optional<std::string> store_on_thread(const std::string& database, const std::string& setting,
                                           const std::string& value) {
  const std::string label = "Pavendor " + setting + " for " + database;
  return run_flag_call(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                              cancellable, done, data, "database", database.c_str(), "setting",
                              setting.c_str(), nullptr);
      },
      secret_password_store_finish, true);
}

// Removing an entry that is not there is no failure.
std::optional<std::string> clear_on_thread(const std::string& database,
                                           const std::string& setting) {
  return run_flag_call(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_clear(schema(), cancellable, done, data, "database", database.c_str(),
                              "setting", setting.c_str(), nullptr);
      },
      secret_password_clear_finish, false);
}

// On the store's thread.
void probe_on_thread() {
  // A harmless lookup shows whether a bus and a store answer at all.
  const auto probe = lookup_on_thread("", "probe", std::chrono::milliseconds(kProbeTimeout));
  {
    std::lock_guard lock(g_mutex);
    if (probe.failure) {
      log::warn(kTarget,
                "no system secret store answered ({}); the sign-in token and the AI key stay in "
                "the local database",
                *probe.failure);
      g_backend = Backend::SettingsTable;
    } else {
      g_backend = Backend::SecretService;
    }
    g_probing = false;
  }
  g_probe_done.notify_all();
}

}  // namespace

void start_system_store_probe() {
  {
    std::lock_guard lock(g_mutex);
    if (g_probed) return;
    g_probed = true;
    g_probing = true;
  }
  store_thread().post(probe_on_thread);
}

void await_system_store_probe() {
  std::unique_lock lock(g_mutex);
  g_probe_done.wait(lock, [] { return !g_probing; });
}

Backend open_system_store() {
  start_system_store_probe();
  await_system_store_probe();
  return backend();
}

Backend backend() {
  std::lock_guard lock(g_mutex);
  return g_backend;
}

bool is_secret_setting(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

void load(const std::filesystem::path& database) {
  const std::string name = database.string();
  {
    std::lock_guard lock(g_mutex);
    if (g_backend != Backend::SecretService || !g_requested.insert(name).second) return;
    ++g_pending_loads;
  }
  store_thread().post([name] {
    for (const auto key : kSecretKeys) {
      if (!in_use()) break;
      const std::string setting(key);
      auto found = lookup_on_thread(name, setting, kCallTimeout);
      if (found.failure) {
        refuse("read the saved secrets", *found.failure);
        break;
      }
      std::lock_guard lock(g_mutex);
      // A secret written since the load was asked for is newer than the store's entry.
      g_known.emplace(std::pair{name, setting}, std::move(found.value));
    }
    {
      std::lock_guard lock(g_mutex);
      --g_pending_loads;
    }
    g_loaded.notify_all();
  });
}

void await_loaded() {
  std::unique_lock lock(g_mutex);
  g_loaded.wait_for(lock, 2 * kCallTimeout + std::chrono::seconds(5),
                    [] { return g_pending_loads == 0; });
}

std::optional<std::string> known(const std::filesystem::path& database, std::string_view key) {
  std::lock_guard lock(g_mutex);
  const auto it = g_known.find(std::pair{database.string(), std::string(key)});
  if (it == g_known.end()) return std::nullopt;
  return it->second;
}

void keep(const std::filesystem::path& database, std::string_view key, std::string_view value,
          std::function<void()> moved) {
  const std::string name = database.string();
  const std::string setting(key);
  {
    std::lock_guard lock(g_mutex);
    g_known.insert_or_assign(std::pair{name, setting}, std::string(value));
    if (g_backend != Backend::SecretService) return;
  }
  store_thread().post([name, setting, secret = std::string(value), moved = std::move(moved)] {
    if (!in_use()) return;
    if (const auto failure = store_on_thread(name, setting, secret)) {
      refuse("keep " + setting, *failure);
      return;
    }
    if (moved) moved();
  });
}

void forget(const std::filesystem::path& database, std::string_view key) {
  const std::string name = database.string();
  const std::string setting(key);
  {
    std::lock_guard lock(g_mutex);
    g_known.insert_or_assign(std::pair{name, setting}, std::nullopt);
    if (g_backend != Backend::SecretService) return;
  }
  store_thread().post([name, setting] {
    if (!in_use()) return;
    if (const auto failure = clear_on_thread(name, setting)) refuse("remove " + setting, *failure);
  });
}

void flush() {
  store_thread().run<bool>([] { return true; });
}

std::optional<std::string> lookup(const std::filesystem::path& database, std::string_view key) {
  const std::string name = database.string();
  const std::string setting(key);
  auto found =
      store_thread().run<Lookup>([&] { return lookup_on_thread(name, setting, kCallTimeout); });
  if (found.failure) {
    log::warn(kTarget, "could not read {} from the secret store: {}", setting, *found.failure);
  }
  return found.value;
}

void reset_for_testing() {
  flush();
  std::lock_guard lock(g_mutex);
  g_probed = false;
  g_backend = Backend::SettingsTable;
  g_requested.clear();
  g_pending_loads = 0;
  g_known.clear();
}

}  // namespace pavendor::secrets
