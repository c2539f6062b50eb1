#include "shell/serve.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "commands/mod.hpp"
#include "encoding.hpp"
#include "http_request.hpp"
#include "json.hpp"
#include "log.hpp"
#include "media.hpp"
#include "shell/assets.hpp"
#include "shell/capabilities.hpp"

namespace pavendor::shell {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "pavendor_lib::shell";
// Open sockets at once. Past it a new connection takes the place of the one that has waited
// longest for a request (one that never carried the token before the page's own, and none whose
// request has arrived unread), else of the answer that has made no progress for longest, once
// that has stalled for kStalledAnswer, else of the file answer to a socket that never carried the
// token that began longest ago, though it still moves: the page's own files go out in moments,
// and only a client reading slowly on purpose holds one for long. A flood of idle, trickling,
// unread or slowly read sockets only ever pushes out its own. With no such place (every socket
// busy with the page's commands and streams), it is let in past the limit for a request that
// carries the token alone.
constexpr std::size_t kMaxConnections = 128;
constexpr auto kStalledAnswer = 5s;
// Event streams open at once for the launch's token; one page holds one.
constexpr std::size_t kMaxEventStreams = 16;
// A new connection must send its whole request head within this time; a kept-alive one may
// first wait the longer time for its next request.
constexpr auto kHeadTimeout = 10s;
constexpr auto kKeptAliveTimeout = 30s;
constexpr auto kBodyTimeout = 30s;
// A client that takes no byte of an answer for this long is given up.
constexpr auto kWriteTimeout = 30s;
// An answer goes out in writes of at most this much, each of them progress the server sees.
constexpr std::size_t kWriteStep = 64 * 1024;
// A comment line on an idle event stream keeps it open and finds closed ones.
constexpr auto kStreamPing = 15s;
// Events waiting for a stream's reader; a reader that falls this far behind is closed.
constexpr std::size_t kMaxStreamBacklog = 4 * 1024 * 1024;
// After a last answer the server reads and drops what the client still sends, for a while,
// so that the answer is not lost to a reset.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kMaxLingerBytes = 16 * 1024 * 1024;
// How long running commands' answers may take to go out once a stop has come.
constexpr auto kStopGrace = 2s;
constexpr std::size_t kReadChunk = 16 * 1024;
// Bodies up to this size are parsed on the network thread; larger ones on the runtime.
constexpr std::size_t kInlineParseBytes = 64 * 1024;
constexpr HttpHeadLimits kHeadLimits{.max_head_bytes = 32 * 1024, .max_headers = 100};

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  // Built for this answer, an unpacked file kept for every answer, or bytes built into the program.
  std::variant<std::string, std::shared_ptr<const std::string>, std::string_view> body;
  bool close = false;  // the connection ends after it

  std::string_view bytes() const {
    if (const auto* own = std::get_if<std::string>(&body)) return *own;
    if (const auto* kept = std::get_if<std::shared_ptr<const std::string>>(&body)) return **kept;
    return std::get<std::string_view>(body);
  }
};

Answer plain_answer(int status, std::string_view text) {
  Answer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  answer.body = std::string(text);
  return answer;
}

Answer json_answer(int status, std::string json) {
  Answer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(json);
  return answer;
}

// An HTTP/1.0 client keeps a connection only when the answer says so; an HTTP/1.1 one unless it
// says otherwise.
std::string_view connection_header(bool close, bool http10) {
  if (close) return "Connection: close\r\n";
  return http10 ? "Connection: keep-alive\r\n" : "";
}

std::string answer_head(const Answer& answer, std::uint64_t length, bool close, bool http10) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
  for (const auto& [name, value] : answer.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += fmt::format("Content-Length: {}\r\n", length);
  head += connection_header(close, http10);
  head += "\r\n";
  return head;
}

std::string event_chunk(std::string_view text) {
  return fmt::format("{:x}\r\n{}\r\n", text.size(), text);
}

class BrowserServer;

// One accepted socket. Every member is touched only on the network thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Phase { Waiting, Body, Running, Writing, Stream, Lingering, Closed };

  Connection(BrowserServer& server, tcp::socket socket)
      : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()) {}

  void start() { wait_for_request(); }
  void close();
  // A stop has come: idle sockets and streams go now, the others after their answer.
  void stop();
  void push_event(std::string text);

  // Idle sockets are pushed out first, longest waiting first: one whose request has arrived and
  // is still unread is not idle, and sockets that never carried the token go before the page's
  // own kept-alive ones.
  bool evictable() const {
    if (m_phase == Phase::Lingering) return true;
    if (m_phase != Phase::Waiting) return false;
    std::error_code error;
    return m_socket.available(error) == 0 || error;
  }
  bool trusted() const { return m_trusted; }
  Clock::time_point waiting_since() const { return m_waiting_since; }
  // Then answers whose client has taken nothing of them for a while, stalled longest first.
  bool stalled(Clock::time_point now) const {
    return m_phase == Phase::Writing && now - m_progress_at >= kStalledAnswer;
  }
  Clock::time_point progress_at() const { return m_progress_at; }
  // Last, an answer still moving to a socket that never carried the token, begun longest ago.
  bool untrusted_answer() const { return m_phase == Phase::Writing && !m_trusted; }
  Clock::time_point answer_began() const { return m_answer_began; }
  // Let in past the limit: only a request with the token is served.
  void admit_past_limit() { m_past_limit = true; }
  std::list<std::shared_ptr<Connection>>::iterator place;

 private:
  // Reads what has arrived into m_chunk, then calls `then` with its size; the connection closes
  // on a failure or the end of the stream, and a handler that finds its phase over does nothing.
  template <class Then>
  void read_more(Then then) {
    m_socket.async_read_some(asio::buffer(m_chunk),
                             [self = shared_from_this(), phase = m_phase, then = std::move(then)](
                                 const std::error_code& error, std::size_t size) mutable {
                               if (self->m_phase != phase) return;
                               if (error) return self->close();
                               then(size);
                             });
  }
  void wait_for_request();
  void read_head();
  void on_head_bytes(bool kept_alive_wait);
  void handle(HttpRequest request);
  void read_body(std::string command);
  void continue_body(std::string command);
  void dispatch(std::string command, std::string body);
  void send(Answer answer);
  void after_answer(bool close);
  void linger();
  void drain();
  void open_stream();
  void write_stream();
  void arm(Clock::time_point deadline);
  void disarm() { m_timer.expires_at(Clock::time_point::max()); }
  void on_timer();

  BrowserServer& m_server;
  tcp::socket m_socket;
  asio::steady_timer m_timer;
  Phase m_phase = Phase::Waiting;
  Clock::time_point m_waiting_since = Clock::now();
  Clock::time_point m_answer_began;  // of the answer being written
  Clock::time_point m_progress_at;
  bool m_past_limit = false;
  bool m_trusted = false;  // a request with the token came through it
  std::string m_buffer;    // bytes read and not yet used
  std::array<char, kReadChunk> m_chunk{};
  std::size_t m_requests = 0;
  HttpRequest m_request;
  bool m_keep_alive = true;
  BodyFraming m_framing;
  ChunkedDecoder m_chunked;
  std::string m_body;
  std::size_t m_lingered = 0;
  // An event stream's state.
  std::optional<std::uint64_t> m_subscription;
  std::deque<std::string> m_events;
  std::size_t m_event_bytes = 0;
  bool m_writing = false;
  bool m_chunked_stream = true;
};

class BrowserServer {
 public:
  BrowserServer(App& app, std::string token)
      : m_app(app), m_token(std::move(token)), m_acceptor(m_io), m_retry(m_io) {}

  bool bind(std::uint16_t port) {
    std::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) m_acceptor.bind(endpoint, error);
    if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;
    m_port = m_acceptor.local_endpoint().port();
    return true;
  }

  std::uint16_t port() const { return m_port; }

  // Serves on a thread of its own until `finish`.
  void start() {
    accept();
    m_thread = std::thread([this] {
      for (;;) {
        try {
          m_io.run();
          return;
        } catch (const std::exception& e) {
          // Out of memory in one answer: that connection is lost, the server goes on.
          log::error(kTarget, "the browser mode's server recovered from a failure: {}", e.what());
        }
      }
    });
    pthread_setname_np(m_thread.native_handle(), "pavendor-http");
  }

  // Stops taking requests; the answers of running commands still go out.
  void stop() {
    asio::post(m_io, [this] {
      m_stopping = true;
      std::error_code ignored;
      m_acceptor.close(ignored);
      m_retry.cancel();
      const std::vector<std::shared_ptr<Connection>> open(m_connections.begin(),
                                                          m_connections.end());
      for (const auto& connection : open) connection->stop();
    });
  }

  // After the commands have finished: lets their answers go, then ends the thread.
  void finish() {
    asio::post(m_io, [this] {
      m_work.reset();
      m_finishing = true;
      if (m_connections.empty()) return m_io.stop();
      m_retry.expires_after(kStopGrace);
      m_retry.async_wait([this](const std::error_code&) { m_io.stop(); });
    });
    m_thread.join();
    // Whatever the thread left: no event listener may outlive the server.
    const std::vector<std::shared_ptr<Connection>> left(m_connections.begin(), m_connections.end());
    for (const auto& connection : left) connection->close();
  }

  App& app() { return m_app; }
  asio::io_context& io() { return m_io; }
  bool stopping() const { return m_stopping; }

  bool host_allowed(const HttpRequest& request) const {
    const auto* host = request.header("host");
    const auto port = std::to_string(m_port);
    return host && (*host == "127.0.0.1:" + port || *host == "localhost:" + port);
  }

  bool origin_allowed(const HttpRequest& request) const {
    const auto* origin = request.header("origin");
    if (!origin) return true;
    const auto port = std::to_string(m_port);
    return *origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port;
  }

  bool bearer_ok(const HttpRequest& request) const {
    const auto* header = request.header("authorization");
    constexpr std::string_view prefix = "Bearer ";
    return header && header->starts_with(prefix) &&
           same_secret(std::string_view(*header).substr(prefix.size()), m_token);
  }

  bool token_ok(const HttpRequest& request) const {
    if (bearer_ok(request)) return true;
    const auto token = request.query("token");
    return token && same_secret(*token, m_token);
  }

  Answer asset_answer(const HttpRequest& request, const std::string& path) {
    const Asset* asset = find_asset(path);
    if (!asset) return plain_answer(404, "not found");
    Answer answer;
    answer.headers = asset_headers(*asset);
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    // The files are stored packed: a client that unpacks them gets the stored bytes as they are.
    if (request.accepts_encoding("br")) {
      answer.headers.emplace_back("Content-Encoding", "br");
      answer.body = asset->brotli;
      return answer;
    }
    auto& unpacked = m_unpacked[asset];
    if (!unpacked) {
      auto body = asset_body(*asset);
      if (!body) return plain_answer(500, "the file could not be read");
      unpacked = std::make_shared<const std::string>(std::move(*body));
    }
    answer.body = unpacked;
    return answer;
  }

  bool add_stream() {
    if (m_streams >= kMaxEventStreams) return false;
    ++m_streams;
    return true;
  }
  void remove_stream() { --m_streams; }

  void forget(Connection& connection) {
    m_connections.erase(connection.place);
    if (m_finishing && m_connections.empty()) m_io.stop();
  }

 private:
  void accept() {
    m_acceptor.async_accept([this](const std::error_code& error, tcp::socket socket) {
      if (m_stopping || error == asio::error::operation_aborted) return;
      if (error) {
        // Out of descriptors, most likely: try again shortly rather than spin.
        log::warn(kTarget, "the browser mode refused a connection: {}", error.message());
        m_retry.expires_after(50ms);
        m_retry.async_wait([this](const std::error_code& waited) {
          if (!waited) accept();
        });
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  // The connection whose place a newcomer takes at the limit, if any may lose it.
  std::shared_ptr<Connection> place_to_free() const {
    const auto now = Clock::now();
    std::shared_ptr<Connection> idle;
    std::shared_ptr<Connection> stalled;
    std::shared_ptr<Connection> slow;
    const auto before = [](const Connection& a, const Connection& b) {
      return std::pair(a.trusted(), a.waiting_since()) < std::pair(b.trusted(), b.waiting_since());
    };
    for (const auto& connection : m_connections) {
      if (connection->evictable()) {
        if (!idle || before(*connection, *idle)) idle = connection;
      } else if (connection->stalled(now)) {
        if (!stalled || connection->progress_at() < stalled->progress_at()) stalled = connection;
      } else if (connection->untrusted_answer()) {
        if (!slow || connection->answer_began() < slow->answer_began()) slow = connection;
      }
    }
    if (idle) return idle;
    return stalled ? stalled : slow;
  }

  void admit(tcp::socket socket) {
    bool past_limit = false;
    if (m_connections.size() >= kMaxConnections) {
      if (const auto taken = place_to_free()) {
        taken->close();
      } else {
        // Every socket is busy with the page's commands, streams or answers: the newcomer is
        // heard, and served only if it is the page.
        past_limit = true;
      }
    }
    std::error_code ignored;
    // Each answer goes out in one write; nothing is gained by holding it back.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    if (past_limit) connection->admit_past_limit();
    connection->place = m_connections.insert(m_connections.end(), connection);
    connection->start();
  }

  App& m_app;
  std::string m_token;
  asio::io_context m_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
  tcp::acceptor m_acceptor;
  asio::steady_timer m_retry;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::list<std::shared_ptr<Connection>> m_connections;
  std::unordered_map<const Asset*, std::shared_ptr<const std::string>> m_unpacked;
  std::size_t m_streams = 0;
  bool m_stopping = false;
  bool m_finishing = false;  // commands have finished; the last connection to close ends the thread
};

void Connection::close() {
  if (m_phase == Phase::Closed) return;
  if (m_phase == Phase::Stream) {
    if (m_subscription) m_server.app().events().unsubscribe(*m_subscription);
    m_server.remove_stream();
  }
  m_phase = Phase::Closed;
  std::error_code ignored;
  m_socket.close(ignored);
  m_timer.cancel();
  m_events.clear();
  m_server.forget(*this);
}

void Connection::stop() {
  if (m_phase == Phase::Waiting || m_phase == Phase::Body || m_phase == Phase::Stream ||
      m_phase == Phase::Lingering) {
    close();
  }
}

void Connection::arm(Clock::time_point deadline) {
  m_timer.expires_at(deadline);
  m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
    // A wait that was replaced by a later deadline has nothing to do.
    if (error || self->m_timer.expiry() > Clock::now()) return;
    self->on_timer();
  });
}

void Connection::on_timer() {
  if (m_phase == Phase::Stream && !m_writing) {
    push_event(": keep-alive\n\n");
    return;
  }
  // An answer that the client is still taking has its time counted from its last progress.
  if (m_phase == Phase::Writing && Clock::now() - m_progress_at < kWriteTimeout) {
    return arm(m_progress_at + kWriteTimeout);
  }
  close();
}

void Connection::wait_for_request() {
  m_phase = Phase::Waiting;
  m_waiting_since = Clock::now();
  arm(m_waiting_since + (m_requests == 0 ? kHeadTimeout : kKeptAliveTimeout));
  // A request sent right behind the last one may be here already.
  if (!m_buffer.empty()) return on_head_bytes(m_requests > 0);
  read_head();
}

void Connection::read_head() {
  read_more([this](std::size_t size) {
    const bool was_idle = m_buffer.empty();
    m_buffer.append(m_chunk.data(), size);
    on_head_bytes(was_idle && m_requests > 0);
  });
}

void Connection::on_head_bytes(bool kept_alive_wait) {
  auto head = parse_request_head(m_buffer, kHeadLimits);
  switch (head.status) {
    case HttpHead::Status::Incomplete:
      // The next request has begun: from now on its head has the short time.
      if (kept_alive_wait) arm(Clock::now() + kHeadTimeout);
      return read_head();
    case HttpHead::Status::Malformed:
      m_keep_alive = false;
      return send(plain_answer(400, "the request could not be read"));
    case HttpHead::Status::TooLarge:
      m_keep_alive = false;
      return send(plain_answer(431, "the request head is too large"));
    case HttpHead::Status::Complete:
      m_buffer.erase(0, head.length);
      return handle(std::move(head.request));
  }
}

void Connection::handle(HttpRequest request) {
  m_request = std::move(request);
  m_keep_alive = m_request.keep_alive();
  m_framing = body_framing(m_request);
  // A refusal before the body is read ends the connection: its bytes would be taken for the
  // next request.
  const bool body_follows = m_framing.kind != BodyFraming::Kind::None;
  const auto refuse = [&](int status, std::string_view text) {
    if (body_follows) m_keep_alive = false;
    send(plain_answer(status, text));
  };
  if (m_framing.kind == BodyFraming::Kind::Invalid) {
    m_keep_alive = false;
    return send(plain_answer(400, "the request body could not be read"));
  }
  // HTTP/1.0 knows no chunked framing: the body is read as sent, but whatever follows it cannot
  // be trusted to begin a request.
  if (m_framing.kind == BodyFraming::Kind::Chunked && m_request.minor_version == 0) {
    m_keep_alive = false;
  }
  if (!m_server.host_allowed(m_request) || !m_server.origin_allowed(m_request)) {
    return refuse(403, "forbidden");
  }
  if (m_past_limit && !m_server.token_ok(m_request)) {
    m_keep_alive = false;
    return send(plain_answer(503, "too many connections are open"));
  }
  const auto path = m_request.path();
  if (!path) return refuse(400, "the request could not be read");
  const auto& method = m_request.method;

  constexpr std::string_view kIpc = "/ipc/";
  if (method == "POST" && path->starts_with(kIpc) && path->size() > kIpc.size()) {
    // The token and the declared size are checked before a byte of the body is read.
    if (!m_server.bearer_ok(m_request)) return refuse(401, "unauthorized");
    m_trusted = true;
    if (m_framing.kind == BodyFraming::Kind::Length && m_framing.length > kMaxCommandBytes) {
      return refuse(413, "the request body is too large");
    }
    return read_body(path->substr(kIpc.size()));
  }
  if (method == "GET" && *path == "/events") {
    if (!m_server.token_ok(m_request)) return refuse(401, "unauthorized");
    if (body_follows) return refuse(400, "the request body could not be read");
    if (m_server.stopping()) return refuse(503, "shutting down");
    if (!m_server.add_stream()) return refuse(429, "too many event streams are open");
    return open_stream();
  }
  if (method == "GET" || method == "HEAD") {
    if (body_follows) return refuse(400, "the request body could not be read");
    return send(m_server.asset_answer(m_request, *path));
  }
  refuse(method == "POST" ? 404 : 405, method == "POST" ? "not found" : "method not allowed");
}

void Connection::read_body(std::string command) {
  m_phase = Phase::Body;
  m_body.clear();
  m_chunked = ChunkedDecoder();
  if (m_framing.kind == BodyFraming::Kind::Length) {
    m_body.reserve(static_cast<std::size_t>(m_framing.length));
  }
  arm(Clock::now() + kBodyTimeout);
  // An HTTP/1.0 client knows no interim answer.
  if (m_request.minor_version >= 1 && m_request.header_lists("expect", "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    return asio::async_write(m_socket, asio::buffer(kContinue),
                             [self = shared_from_this(), command = std::move(command)](
                                 const std::error_code& error, std::size_t) mutable {
                               if (self->m_phase != Phase::Body) return;
                               if (error) return self->close();
                               self->continue_body(std::move(command));
                             });
  }
  continue_body(std::move(command));
}

void Connection::continue_body(std::string command) {
  const auto too_large = [&] {
    m_keep_alive = false;
    send(plain_answer(413, "the request body is too large"));
  };
  if (m_framing.kind == BodyFraming::Kind::Length) {
    const auto missing = static_cast<std::size_t>(m_framing.length) - m_body.size();
    const auto take = std::min(missing, m_buffer.size());
    m_body.append(m_buffer, 0, take);
    m_buffer.erase(0, take);
    if (m_body.size() == m_framing.length) return dispatch(std::move(command), std::move(m_body));
  } else if (m_framing.kind == BodyFraming::Kind::Chunked) {
    std::string_view input = m_buffer;
    const auto status = m_chunked.feed(input, m_body);
    m_buffer.erase(0, m_buffer.size() - input.size());
    // A chunked body may outgrow the limit while it arrives.
    if (m_body.size() > kMaxCommandBytes) return too_large();
    if (status == ChunkedDecoder::Status::Malformed) {
      m_keep_alive = false;
      return send(plain_answer(400, "the request body could not be read"));
    }
    if (status == ChunkedDecoder::Status::Done) {
      return dispatch(std::move(command), std::move(m_body));
    }
  } else {
    return dispatch(std::move(command), {});
  }
  read_more([this, command = std::move(command)](std::size_t size) mutable {
    m_buffer.append(m_chunk.data(), size);
    continue_body(std::move(command));
  });
}

void Connection::dispatch(std::string command, std::string body) {
  m_phase = Phase::Running;
  disarm();
  App& app = m_server.app();
  // Answers come back on any thread; the connection takes them on its own.
  auto answer = [self = shared_from_this(), &io = m_server.io()](int status, std::string json) {
    asio::post(io, [self, status, json = std::move(json)]() mutable {
      if (self->m_phase != Phase::Running) return;
      self->send(json_answer(status, std::move(json)));
    });
  };
  auto run = [&app, answer, command = std::move(command), body = std::move(body)]() mutable {
    const auto reject = [&](std::string_view text) {
      answer(400, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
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
    std::string().swap(body);
    auto reply = [answer](bool ok, std::string json) { answer(ok ? 200 : 400, std::move(json)); };
    // Plugin calls pass the window's capability check; the window's own services have no
    // browser-mode form.
    const bool plugin = commands::parse_plugin_call(command).has_value();
    if (plugin && !command_allowed(command, kMainWindow, PageOrigin::Local)) {
      return reject(acl_denied(command));
    }
    const bool taken = plugin ? commands::invoke_plugin(app, command, std::move(args), reply)
                              : commands::invoke_handler(app, command, std::move(args), reply);
    if (!taken) reject(commands::command_not_found(command));
  };
  if (body.size() > kInlineParseBytes) {
    app.runtime().spawn(std::move(run));
  } else {
    run();
  }
}

void Connection::send(Answer answer) {
  m_phase = Phase::Writing;
  const bool close = !m_keep_alive || m_server.stopping() || answer.close;
  auto body = std::make_shared<Answer>(std::move(answer));
  const auto bytes = body->bytes();
  auto head = std::make_shared<std::string>(
      answer_head(*body, bytes.size(), close, m_request.minor_version == 0));
  const bool head_only = m_request.method == "HEAD";
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(*head), asio::buffer(bytes.data(), head_only ? 0 : bytes.size())};
  m_answer_began = m_progress_at = Clock::now();
  arm(m_progress_at + kWriteTimeout);
  // Each step that the client takes bytes of is progress.
  auto progress = [this, sent = std::size_t{0}](const std::error_code& error,
                                                std::size_t transferred) mutable -> std::size_t {
    if (transferred > sent) {
      sent = transferred;
      m_progress_at = Clock::now();
    }
    return error ? 0 : kWriteStep;
  };
  // Head and body in one write: split, the second part would wait for the client's delayed ACK.
  asio::async_write(
      m_socket, buffers, std::move(progress),
      [self = shared_from_this(), head, body, close](const std::error_code& error, std::size_t) {
        if (self->m_phase != Phase::Writing) return;
        if (error) return self->close();
        self->after_answer(close);
      });
}

void Connection::after_answer(bool close) {
  m_request = HttpRequest();
  if (close) return linger();
  ++m_requests;
  wait_for_request();
}

void Connection::linger() {
  m_phase = Phase::Lingering;
  m_waiting_since = Clock::now();
  std::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_send, ignored);
  arm(m_waiting_since + kLingerTime);
  drain();
}

void Connection::drain() {
  read_more([this](std::size_t size) {
    m_lingered += size;
    if (m_lingered > kMaxLingerBytes) return close();
    drain();
  });
}

void Connection::open_stream() {
  m_phase = Phase::Stream;
  std::weak_ptr<Connection> weak = weak_from_this();
  auto& io = m_server.io();
  m_subscription =
      m_server.app().events().subscribe([weak, &io](std::string_view name, const Json& payload) {
        auto text = fmt::format("event: {}\ndata: {}\n\n", name,
                                payload.dump(-1, ' ', false, Json::error_handler_t::replace));
        asio::post(io, [weak, text = std::move(text)]() mutable {
          if (auto self = weak.lock()) self->push_event(std::move(text));
        });
      });
  // An HTTP/1.0 client cannot take chunks: its stream's end is the connection's.
  m_chunked_stream = m_request.minor_version >= 1;
  m_events.push_back(fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n{}\r\n",
      m_chunked_stream ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n"));
  write_stream();
  // The client sends nothing more; a read finds out when it goes.
  m_socket.async_read_some(asio::buffer(m_chunk),
                           [self = shared_from_this()](const std::error_code&, std::size_t) {
                             // Anything but silence ends the stream: a page never writes to it.
                             if (self->m_phase == Phase::Stream) self->close();
                           });
}

void Connection::push_event(std::string text) {
  if (m_phase != Phase::Stream) return;
  auto chunk = m_chunked_stream ? event_chunk(text) : std::move(text);
  m_event_bytes += chunk.size();
  if (m_event_bytes > kMaxStreamBacklog) return close();
  m_events.push_back(std::move(chunk));
  if (!m_writing) write_stream();
}

void Connection::write_stream() {
  if (m_events.empty()) {
    m_writing = false;
    arm(Clock::now() + kStreamPing);
    return;
  }
  m_writing = true;
  arm(Clock::now() + kWriteTimeout);
  auto text = std::make_shared<std::string>(std::move(m_events.front()));
  m_events.pop_front();
  asio::async_write(m_socket, asio::buffer(*text),
                    [self = shared_from_this(), text](const std::error_code& error, std::size_t) {
                      if (self->m_phase != Phase::Stream) return;
                      if (error) return self->close();
                      self->m_event_bytes -= std::min(self->m_event_bytes, text->size());
                      self->write_stream();
                    });
}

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
  // The socket listens already: a page that connects before the thread runs waits in the queue.
  server.start();
  std::printf("serving http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(server.port()),
              token.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  log::info(kTarget, "stopping on signal {}", received);
  server.stop();
  // Running commands finish, and their answers are written while the server thread still runs.
  app.shutdown();
  server.finish();
  return 0;
}

}  // namespace pavendor::shell
