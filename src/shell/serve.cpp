#include "shell/serve.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "commands/mod.hpp"
#include "encoding.hpp"
#include "json.hpp"
#include "log.hpp"
#include "media.hpp"
#include "shell/assets.hpp"
#include "shell/capabilities.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::shell";
// Threads that serve commands and pages; event streams get threads of their own on top, so a
// page's open streams can never take the ones its commands need.
constexpr std::size_t kCommandThreads = 8;
// Event streams open at once for the launch's token; one page holds one.
constexpr std::size_t kMaxEventStreams = 16;

// One event stream's queue; woken by new events and by shutdown.
struct EventQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> items;
  bool closed = false;

  void push(std::string item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
};

class BrowserServer {
 public:
  BrowserServer(App& app, std::string token) : m_app(app), m_token(std::move(token)) {}

  bool bind(std::uint16_t port) {
    m_server.new_task_queue = [] {
      return new httplib::ThreadPool(kCommandThreads + kMaxEventStreams);
    };
    m_server.set_payload_max_length(kMaxCommandBytes);
    configure();
    if (port == 0) {
      const int chosen = m_server.bind_to_any_port("127.0.0.1");
      if (chosen <= 0) return false;
      m_port = static_cast<std::uint16_t>(chosen);
      return true;
    }
    if (!m_server.bind_to_port("127.0.0.1", port)) return false;
    m_port = port;
    return true;
  }

  std::uint16_t port() const { return m_port; }
  void listen() { m_server.listen_after_bind(); }
  bool running() const { return m_server.is_running(); }

  void stop() {
    {
      std::lock_guard lock(m_streams_mutex);
      m_stopping = true;
      for (auto& queue : m_streams) queue->close();
    }
    m_server.stop();
  }

 private:
  bool host_allowed(const httplib::Request& req) const {
    const auto host = req.get_header_value("Host");
    const auto port = std::to_string(m_port);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const auto origin = req.get_header_value("Origin");
    const auto port = std::to_string(m_port);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
  }

  bool bearer_ok(const httplib::Request& req) const {
    const auto header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    return header.starts_with(prefix) &&
           same_secret(std::string_view(header).substr(prefix.size()), m_token);
  }

  static void plain_status(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
  }

  // A refusal before the body was read: the client is told to close the connection, and the
  // server reads nothing more of that request.
  static void refuse(httplib::Response& res, int status, std::string_view text) {
    plain_status(res, status, text);
    res.set_header("Connection", "close");
  }

  static bool body_too_large(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return false;
    const auto text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    return ec != std::errc() || end != text.data() + text.size() || length > kMaxCommandBytes;
  }

  void configure() {
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req) || !origin_allowed(req)) {
        plain_status(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    // The token and the declared size are checked before a byte of the body is read.
    m_server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read_body) {
      if (!bearer_ok(req)) return refuse(res, 401, "unauthorized");
      if (body_too_large(req)) return refuse(res, 413, "the request body is too large");
      std::string body;
      bool too_large = false;
      const bool complete = read_body([&](const char* data, std::size_t size) {
        too_large = body.size() + size > kMaxCommandBytes;
        if (!too_large) body.append(data, size);
        return !too_large;
      });
      // A chunked body may outgrow the limit while it arrives (the reader marks that 413 too).
      if (!complete && (too_large || res.status == 413)) {
        return refuse(res, 413, "the request body is too large");
      }
      if (!complete) return refuse(res, 400, "the request body could not be read");
      handle_ipc(req.matches[1].str(), body, res);
    });

    m_server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      const bool authorized =
          bearer_ok(req) ||
          (req.has_param("token") && same_secret(req.get_param_value("token"), m_token));
      if (!authorized) return plain_status(res, 401, "unauthorized");
      stream_events(res);
    });

    m_server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      serve_asset(req, res);
    });
  }

  void handle_ipc(const std::string& command, const std::string& body, httplib::Response& res) {
    const auto reject = [&res](std::string_view text) {
      res.status = 400;
      res.set_content(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json");
    };
    commands::Arguments args;
    if (!body.empty()) {
      auto parsed = json::parse_noting_duplicates(body, {.max_bytes = kMaxCommandBytes});
      if (!parsed) {
        return reject(
            fmt::format("the request body is not valid JSON: {}", parsed.error().message));
      }
      args = commands::Arguments(std::move(parsed->value), std::move(parsed->duplicate));
    }
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    auto reply = [done](bool ok, std::string json) { done->set_value({ok, std::move(json)}); };
    // Plugin calls pass the window's capability check; the window's own services have no
    // browser-mode form.
    const bool plugin = commands::parse_plugin_call(command).has_value();
    if (plugin && !command_allowed(command, kMainWindow, PageOrigin::Local)) {
      return reject(acl_denied(command));
    }
    const bool taken = plugin ? commands::invoke_plugin(m_app, command, std::move(args), reply)
                              : commands::invoke_handler(m_app, command, std::move(args), reply);
    if (!taken) return reject(commands::command_not_found(command));
    auto [ok, json] = answer.get();
    res.status = ok ? 200 : 400;
    res.set_content(std::move(json), "application/json");
  }

  void stream_events(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(m_streams_mutex);
      if (m_stopping) return plain_status(res, 503, "shutting down");
      if (m_streams.size() >= kMaxEventStreams) {
        return plain_status(res, 429, "too many event streams are open");
      }
      m_streams.push_back(queue);
    }
    const auto id = m_app.events().subscribe([queue](std::string_view name, const Json& payload) {
      queue->push(fmt::format("event: {}\ndata: {}\n\n", name,
                              payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
    });
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(queue->mutex);
          queue->ready.wait_for(lock, std::chrono::seconds(15),
                                [&] { return queue->closed || !queue->items.empty(); });
          if (queue->closed) {
            sink.done();
            return true;
          }
          // A comment line keeps idle connections alive and notices closed ones.
          std::string chunk = queue->items.empty() ? ": keep-alive\n\n" : "";
          while (!queue->items.empty()) {
            chunk += queue->items.front();
            queue->items.pop_front();
          }
          lock.unlock();
          return sink.write(chunk.data(), chunk.size());
        },
        [this, queue, id](bool) {
          m_app.events().unsubscribe(id);
          std::lock_guard lock(m_streams_mutex);
          std::erase(m_streams, queue);
        });
  }

  static void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = find_asset(req.path);
    if (!asset) return plain_status(res, 404, "not found");
    for (const auto& [name, value] : asset_headers(*asset)) {
      if (name != "Content-Type") res.set_header(name, value);
    }
    // The body goes out unpacked: the server compresses for clients that accept it.
    auto body = asset_body(*asset);
    if (!body) return plain_status(res, 500, "the file could not be read");
    res.set_content(std::move(*body), std::string(asset->mime));
  }

  App& m_app;
  std::string m_token;
  httplib::Server m_server;
  std::uint16_t m_port = 0;
  std::mutex m_streams_mutex;
  std::vector<std::shared_ptr<EventQueue>> m_streams;
  bool m_stopping = false;
};

}  // namespace

int run_browser_mode(App& app, std::uint16_t port) {
  // SIGINT and SIGTERM are blocked in every thread of the program (the caller blocks them before
  // its first thread starts and passes on those that reach a library's thread) and taken here,
  // so a stop lets running commands finish.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto token = random_hex_token();
  BrowserServer server(app, token);
  if (!server.bind(port)) {
    log::error(kTarget, "the browser mode could not listen on 127.0.0.1:{}", port);
    return 1;
  }
  if (auto* media = app.media()) {
    const auto port_text = std::to_string(server.port());
    media->set_allowed_origins({std::string(kDesktopOrigin), "http://127.0.0.1:" + port_text,
                                "http://localhost:" + port_text});
  }
  std::thread listener([&server] { server.listen(); });
  // A stop that came before the server runs would not reach it, and the listener would wait
  // for connections forever.
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("serving http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(server.port()),
              token.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  log::info(kTarget, "stopping on signal {}", received);
  server.stop();
  listener.join();
  app.shutdown();
  return 0;
}

}  // namespace pavendor::shell
