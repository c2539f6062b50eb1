#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "error.hpp"
#include "state.hpp"

namespace pavendor {

// What one client may take from the media server.
struct MediaLimits {
  std::size_t max_line_bytes = 8 * 1024;  // request line and each header line
  std::size_t max_header_lines = 100;
  int max_connections = 64;  // requests served at once; more get 503, idle sockets wait
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds send_timeout{30'000};
};

struct MediaServerOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  MediaLimits limits{};
};

// Everything the server's threads and the registration share; it lives until the last of them
// lets go.
struct MediaShared {
  MediaLimits limits;
  std::string host;  // "127.0.0.1:{port}", the only Host header answered
  PoisonMutex<std::unordered_map<std::string, std::string>> files;  // token -> path
  std::mutex origins_mutex;
  std::vector<std::string> allowed_origins;
  std::atomic<int> connections = 0;   // requests whose head has arrived
  std::atomic<int> threads = 1;       // serving threads, the first included
  std::atomic<int> idle_threads = 0;  // waiting in accept
};

struct MediaServer {
  std::optional<std::string> address;  // "127.0.0.1:{port}"; absent when not running
  std::shared_ptr<MediaShared> shared = std::make_shared<MediaShared>();

  // Origins whose pages may read media cross-origin (exact match, e.g. "http://127.0.0.1:1420").
  void set_allowed_origins(std::vector<std::string> origins);
};

// Binds 127.0.0.1, starts the first server thread and logs the outcome. Never fails: a server that
// could not start comes back without an address.
MediaServer start_media_server(MediaServerOptions options = {});

// The body of every server thread: accepts a connection and serves it, starting another
// thread first when no other one is left waiting.
[[noreturn]] void media_accept_loop(int listener, std::shared_ptr<MediaShared> shared);

// Serves one request on `connection` and closes it. Once its head has arrived the request counts
// as a connection; past the limit it is answered 503.
void serve_media_request(int connection, std::shared_ptr<MediaShared> shared);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};
struct Unsatisfiable {
  bool operator==(const Unsatisfiable&) const = default;
};
using RangeRequest = std::variant<std::monostate, ByteRange, Unsatisfiable>;

RangeRequest parse_range_header(std::optional<std::string_view> value, std::uint64_t size);

// Content type by the extension of the path's last component.
std::string_view media_content_type(std::string_view path);

// Enters `path` (trimmed) in the registry under a fresh token; returns the media URL.
Result<std::string> register_media(MediaServer& server, std::string_view path);

// Whether a path registered in this session resolves to `canonical` (links and ".." resolved).
bool media_registered(MediaShared& shared, const std::string& canonical);

}  // namespace pavendor
