#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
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
  std::size_t max_head_bytes = 16 * 1024;  // what is read of a head; the rest is never looked at
  // Requests served at once; more get 503, unless an answer has stalled (`stalled_answer`).
  int max_connections = 64;
  // Sockets waiting for their request head; past it the one that has waited longest is closed,
  // so a flood of idle sockets pushes out only its own.
  std::size_t max_waiting = 64;
  std::chrono::milliseconds read_timeout{10'000};  // for the whole request head
  std::chrono::milliseconds send_timeout{30'000};
  // A request that finds every place taken takes the place of the answer whose client has taken
  // nothing of it for longest, once that is this long.
  std::chrono::milliseconds stalled_answer{5'000};
};

struct MediaServerOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  MediaLimits limits{};
};

struct MediaHeader {
  std::string name;  // lower case
  std::string value;
};

struct MediaRequest {
  std::string method;  // upper case
  std::string target;
  std::vector<MediaHeader> headers;  // in arrival order
};

struct MediaAnswer;
struct MediaOutgoing;

// Everything the server's threads and the registration share; it lives until the last of them
// lets go.
struct MediaShared {
  MediaShared();
  ~MediaShared();
  MediaShared(const MediaShared&) = delete;
  MediaShared& operator=(const MediaShared&) = delete;

  MediaLimits limits;
  std::string host;  // "127.0.0.1:{port}", the only Host header answered
  PoisonMutex<std::unordered_map<std::string, std::string>> files;  // token -> path
  std::mutex origins_mutex;
  std::vector<std::string> allowed_origins;
  std::atomic<int> connections = 0;      // answers handed to a serving thread and not yet done
  std::atomic<std::size_t> waiting = 0;  // sockets whose request head has not arrived yet
  // Answers whose client could not take them at once, for the serving threads to finish.
  std::mutex queue_mutex;
  std::condition_variable queue_ready;
  std::deque<std::pair<int, std::unique_ptr<MediaOutgoing>>> queue;
  int threads = 0;       // serving threads started (under queue_mutex)
  int idle_threads = 0;  // serving threads waiting for a request (under queue_mutex)
  // The answers being written, for a request that finds every place taken.
  std::mutex answers_mutex;
  std::list<MediaAnswer*> answers;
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

// The body of the accepting thread: takes connections and reads their request heads, all at once
// without a thread each, and answers every complete head as far as its client takes at once.
[[noreturn]] void media_accept_loop(int listener, std::shared_ptr<MediaShared> shared);

// How reading a head ended, when it has.
enum class MediaHeadEnd { More, Closed, TimedOut };

// Reads a request head line by line as its bytes arrive: the request line, then header lines up to
// an empty line. A head whose request line is too long, not UTF-8 or cut short is dropped
// unanswered; a header line that is, or the end of the stream, ends the head with the headers
// read so far.
class MediaHeadReader {
 public:
  enum class Status { Incomplete, Ready, Drop };

  explicit MediaHeadReader(const MediaLimits& limits) : m_limits(limits) {}

  // Takes the bytes that arrived since the last call; `end` tells whether more may come.
  Status read(std::string_view arrived, MediaHeadEnd end = MediaHeadEnd::More);
  MediaRequest& request() { return m_request; }
  std::size_t size() const { return m_bytes.size(); }

 private:
  Status finish() { return m_have_request_line ? Status::Ready : Status::Drop; }

  const MediaLimits& m_limits;
  std::string m_bytes;
  std::size_t m_pos = 0;      // start of the first line not yet used
  std::size_t m_scanned = 0;  // no line feed before this
  bool m_have_request_line = false;
  MediaRequest m_request;
};

// Answers one request whose head has arrived on `connection` as far as the socket takes it at once
// and closes it; the rest goes to a serving thread, which waits for the client. The file is read
// on the calling thread, which is the only wait it may meet.
void serve_media_request(int connection, const MediaRequest& request,
                         std::shared_ptr<MediaShared> shared);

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
