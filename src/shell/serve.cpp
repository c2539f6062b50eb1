#include "shell/serve.hpp"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>

#include "commands/mod.hpp"
#include "encoding.hpp"
#include "log.hpp"
#include "media.hpp"
#include "shell/assets.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::shell";

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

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

  void configure() {
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req) || !origin_allowed(req)) {
        plain_status(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    m_server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!bearer_ok(req)) return plain_status(res, 401, "unauthorized");
      handle_ipc(req.matches[1].str(), req.body, res);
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
    Json args = Json::object();
    if (!body.empty()) {
      args = Json::parse(body, nullptr, false);
      if (args.is_discarded()) {
        res.status = 400;
        res.set_content(Json("the request body is not valid JSON").dump(), "application/json");
        return;
      }
    }
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    auto reply = [done](bool ok, std::string json) { done->set_value({ok, std::move(json)}); };
    // Plugin calls go to their plugin; the window's own services have no browser-mode form.
    const bool taken = command.starts_with("plugin:")
                           ? commands::invoke_plugin(m_app, command, std::move(args), reply)
                           : commands::invoke_handler(m_app, command, std::move(args), reply);
    if (!taken) {
      res.status = 400;
      res.set_content(Json(commands::command_not_found(command))
                          .dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json");
      return;
    }
    auto [ok, json] = answer.get();
    res.status = ok ? 200 : 400;
    res.set_content(std::move(json), "application/json");
  }

  void stream_events(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(m_streams_mutex);
      if (m_stopping) return plain_status(res, 503, "shutting down");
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
  // SIGINT and SIGTERM are blocked in every thread (the caller blocks them before any thread
  // starts) and taken here, so a stop lets running commands finish.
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
