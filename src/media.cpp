#include "media.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "file_types.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor {

// A part of an open file, which a body sends.
struct FilePart {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
};

namespace {

constexpr std::string_view kMediaTarget = "pavendor_lib::media";
constexpr std::size_t kChunk = 64 * 1024;
// sendfile holds nothing in our memory, so it can take larger steps; the bound only keeps one
// call from monopolising the socket for long.
constexpr std::size_t kSendfileChunk = 2 * 1024 * 1024;
constexpr std::size_t kReadBuffer = 8 * 1024;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An optional "+" and one or more digits that fit in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class MediaStatus {
  Ok,
  PartialContent,
  BadRequest,
  Forbidden,
  NotFound,
  MethodNotAllowed,
  RangeNotSatisfiable,
  ServiceUnavailable
};

std::string_view status_line(MediaStatus status) {
  switch (status) {
    case MediaStatus::Ok:
      return "200 OK";
    case MediaStatus::PartialContent:
      return "206 Partial Content";
    case MediaStatus::BadRequest:
      return "400 Bad Request";
    case MediaStatus::Forbidden:
      return "403 Forbidden";
    case MediaStatus::NotFound:
      return "404 Not Found";
    case MediaStatus::MethodNotAllowed:
      return "405 Method Not Allowed";
    case MediaStatus::RangeNotSatisfiable:
      return "416 Range Not Satisfiable";
    case MediaStatus::ServiceUnavailable:
      return "503 Service Unavailable";
  }
  return "500 Internal Server Error";
}

struct MediaResponse {
  MediaStatus status = MediaStatus::Ok;
  std::string content_type;
  std::uint64_t content_length = 0;
  bool accept_ranges = false;
  std::optional<std::string> content_range;
  std::variant<std::monostate, std::string, FilePart> body;
};

MediaResponse text_response(MediaStatus status, std::string_view text) {
  MediaResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.content_length = text.size();
  response.body = std::string(text);
  return response;
}

std::string response_head(const MediaResponse& response, const std::string* origin) {
  std::string head = fmt::format("HTTP/1.1 {}\r\n", status_line(response.status));
  if (response.accept_ranges) head += "Accept-Ranges: bytes\r\n";
  if (origin) {
    // A ranged reader (the PDF viewer) reads these from the page's own origin.
    head += fmt::format(
        "Access-Control-Allow-Origin: {}\r\n"
        "Access-Control-Expose-Headers: Accept-Ranges, Content-Length, Content-Range\r\n",
        *origin);
  }
  head += "Cache-Control: no-store\r\nConnection: close\r\n";
  head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", response.content_type,
                      response.content_length);
  if (response.content_range) head += fmt::format("Content-Range: {}\r\n", *response.content_range);
  head += "\r\n";
  return head;
}

// The connection is non-blocking: a send waits here for room, and a client that takes nothing
// for the whole time-out is given up.
int wait_writable(int fd, std::chrono::milliseconds timeout) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    return ready == 0 ? ETIMEDOUT : 0;
  }
}

using Clock = std::chrono::steady_clock;

}  // namespace

// An answer being written, as a request that finds every place taken sees it.
struct MediaAnswer {
  int connection = -1;
  // When its client last took a step of it, in ticks of the steady clock.
  std::atomic<Clock::rep> progress{0};
  bool given_up = false;  // under MediaShared::answers_mutex
};

namespace {

// Lists an answer while it is written; the connection is closed only once it is off the list.
class ListedAnswer {
 public:
  ListedAnswer(MediaShared& shared, int connection) : m_shared(shared) {
    m_answer.connection = connection;
    m_answer.progress = Clock::now().time_since_epoch().count();
    const std::lock_guard lock(shared.answers_mutex);
    m_place = shared.answers.insert(shared.answers.end(), &m_answer);
  }
  ~ListedAnswer() {
    const std::lock_guard lock(m_shared.answers_mutex);
    m_shared.answers.erase(m_place);
  }
  ListedAnswer(const ListedAnswer&) = delete;
  ListedAnswer& operator=(const ListedAnswer&) = delete;

  MediaAnswer& answer() { return m_answer; }

 private:
  MediaShared& m_shared;
  MediaAnswer m_answer;
  std::list<MediaAnswer*>::iterator m_place;
};

// Where an answer goes: the connection, how long a send may wait for room, and the listed answer
// that notes each step the client takes (none for the accepting thread's own answers). The
// accepting thread never waits: its sends stop with EAGAIN when the socket has no room.
struct Outlet {
  int fd;
  std::chrono::milliseconds timeout;
  MediaAnswer* answer = nullptr;
  bool wait = true;

  void took() const {
    if (answer) answer->progress.store(Clock::now().time_since_epoch().count());
  }
  // 0 once there is room for more, or why there will be none.
  int await_room() const { return wait ? wait_writable(fd, timeout) : EAGAIN; }
};

}  // namespace

// An answer ready to go out: its head (a text body with it) and the part of a file that follows,
// with how far it has gone, so that a serving thread can take it over where it stopped.
struct MediaOutgoing {
  MediaOutgoing() = default;
  MediaOutgoing(const MediaOutgoing&) = delete;
  MediaOutgoing& operator=(const MediaOutgoing&) = delete;
  ~MediaOutgoing() {
    if (part) ::close(part->fd);
  }

  std::string head;
  std::optional<FilePart> part;  // its file is this answer's
  std::size_t head_sent = 0;
  std::uint64_t body_sent = 0;
  bool copying = false;  // the file system cannot send the file by itself
};

MediaShared::MediaShared() = default;
MediaShared::~MediaShared() = default;

namespace {

// Sends `data` from `sent` on, counting what went; returns 0 or the errno of the failure.
int send_all(const Outlet& out, std::string_view data, std::size_t& sent, int flags = 0) {
  while (sent < data.size()) {
    ssize_t n = ::send(out.fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return errno;
      if (int error = out.await_room()) return error;
      continue;
    }
    out.took();
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies the file part to the socket through the kernel; falls back to reading and writing when
// the file system cannot do that. A file that shrank ends the body early.
int send_file_part(const Outlet& out, MediaOutgoing& answer) {
  const FilePart& part = *answer.part;
  while (!answer.copying && answer.body_sent < part.count) {
    auto offset = static_cast<off_t>(part.offset + answer.body_sent);
    const auto step = std::min<std::uint64_t>(part.count - answer.body_sent, kSendfileChunk);
    ssize_t n = ::sendfile(out.fd, part.fd, &offset, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (int error = out.await_room()) return error;
        continue;
      }
      if ((errno == EINVAL || errno == ENOSYS) && answer.body_sent == 0) {
        answer.copying = true;
        break;
      }
      return errno;
    }
    if (n == 0) return 0;
    out.took();
    answer.body_sent += static_cast<std::uint64_t>(n);
    // A short step filled the socket: a thread that may not wait knows it without asking again.
    if (!out.wait && static_cast<std::uint64_t>(n) < step) return EAGAIN;
  }
  if (!answer.copying) return 0;
  std::vector<char> buffer(kChunk);
  while (answer.body_sent < part.count) {
    ssize_t n = ::pread(part.fd, buffer.data(),
                        std::min<std::uint64_t>(part.count - answer.body_sent, kChunk),
                        static_cast<off_t>(part.offset + answer.body_sent));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    std::size_t sent = 0;
    const int error = send_all(out, {buffer.data(), static_cast<std::size_t>(n)}, sent);
    answer.body_sent += sent;
    if (error) return error;
  }
  return 0;
}

const MediaHeader* find_header(const std::vector<MediaHeader>& headers, std::string_view name) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const MediaHeader& h) { return h.name == name; });
  return it == headers.end() ? nullptr : &*it;
}

// The token of "/media/{token}/…", or empty when the target has another form.
std::string_view media_token(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  auto slash = target.find('/');
  if (target.substr(0, slash) != "media" || slash == std::string_view::npos) return {};
  std::string_view rest = target.substr(slash + 1);
  return rest.substr(0, rest.find('/'));
}

MediaResponse part_response(const std::string& path, int fd, std::uint64_t size,
                            const std::vector<MediaHeader>& headers);

MediaResponse file_response(MediaShared& shared, std::string_view token,
                            const std::vector<MediaHeader>& headers) {
  constexpr std::string_view kNoSuchMedia = "No such media.";
  std::string path;
  {
    auto files = shared.files.lock();
    if (!files) return text_response(MediaStatus::NotFound, kNoSuchMedia);
    auto it = (**files).find(std::string(token));
    if (it == (**files).end()) return text_response(MediaStatus::NotFound, kNoSuchMedia);
    path = it->second;
  }
  // Opened before the head is written so that the size and the body come from the same file;
  // non-blocking so that a FIFO put in the file's place cannot stall the thread.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return text_response(MediaStatus::NotFound, kNoSuchMedia);
  }
  try {
    return part_response(path, fd, static_cast<std::uint64_t>(st.st_size), headers);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

MediaResponse part_response(const std::string& path, int fd, std::uint64_t size,
                            const std::vector<MediaHeader>& headers) {
  MediaResponse response;
  response.content_type = std::string(media_content_type(path));
  response.accept_ranges = true;
  const MediaHeader* range = find_header(headers, "range");
  RangeRequest request = parse_range_header(
      range ? std::optional<std::string_view>(range->value) : std::nullopt, size);
  if (auto* r = std::get_if<ByteRange>(&request)) {
    response.status = MediaStatus::PartialContent;
    response.content_range = fmt::format("bytes {}-{}/{}", r->first, r->last, size);
    response.content_length = r->last - r->first + 1;
    response.body = FilePart{fd, r->first, response.content_length};
  } else if (std::holds_alternative<Unsatisfiable>(request)) {
    ::close(fd);
    response.status = MediaStatus::RangeNotSatisfiable;
    response.content_range = fmt::format("bytes */{}", size);
  } else {
    response.content_length = size;
    if (size > 0) {
      response.body = FilePart{fd, 0, size};
    } else {
      ::close(fd);
    }
  }
  return response;
}

// Lets the client read the answer before the connection goes: closing with unread request bytes
// would reset it.
void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  ::close(fd);
}

void block_sigpipe() {
  // sendfile cannot take MSG_NOSIGNAL; a blocked SIGPIPE raised by this thread's own write
  // stays pending on it and goes away with it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> allowed_origin(MediaShared& shared, const MediaRequest& request) {
  const MediaHeader* h = find_header(request.headers, "origin");
  if (!h) return std::nullopt;
  std::lock_guard lock(shared.origins_mutex);
  const auto& allowed = shared.allowed_origins;
  if (std::find(allowed.begin(), allowed.end(), h->value) == allowed.end()) return std::nullopt;
  return h->value;
}

// Takes the response's file, then builds the head.
void prepare(MediaOutgoing& answer, const MediaRequest& request, MediaShared& shared,
             MediaResponse response) {
  const bool head_only = request.method == "HEAD";
  if (auto* part = std::get_if<FilePart>(&response.body)) {
    if (head_only) {
      ::close(part->fd);
    } else {
      answer.part = *part;
    }
  }
  const auto origin = allowed_origin(shared, request);
  answer.head = response_head(response, origin ? &*origin : nullptr);
  // A text answer goes out with its head in one write; a file's head waits for the file's first
  // bytes (MSG_MORE), so that neither half waits for the client's delayed ACK.
  const auto* text = std::get_if<std::string>(&response.body);
  if (text && !head_only) answer.head += *text;
}

// Writes the answer on from where it stopped; returns 0 or the errno of the failure.
int write_answer(const Outlet& out, MediaOutgoing& answer) {
  if (int error = send_all(out, answer.head, answer.head_sent, answer.part ? MSG_MORE : 0)) {
    return error;
  }
  return answer.part ? send_file_part(out, answer) : 0;
}

// After an answer: a connection whose answer went out whole is closed gently.
void end_connection(int connection, int error) {
  if (error == 0) {
    close_connection(connection);
  } else {
    ::close(connection);
  }
}

// An answer that does not fit in the socket's buffer at once is cut off.
void answer_busy(int connection, const MediaRequest& request, MediaShared& shared) {
  int error = ENOMEM;
  try {
    MediaOutgoing answer;
    prepare(answer, request, shared,
            text_response(MediaStatus::ServiceUnavailable, "The media server is busy."));
    error = write_answer({connection, std::chrono::milliseconds(0), nullptr, false}, answer);
  } catch (const std::exception&) {
    // Out of memory: the connection goes unanswered.
  }
  end_connection(connection, error);
}

// At the limit: ends the answer whose client has taken nothing of it for longest, once that is the
// stall time. Its thread finds the connection shut at its next step and lets its place go.
bool give_up_stalled_answer(MediaShared& shared) {
  const auto stalled_since = (Clock::now() - shared.limits.stalled_answer).time_since_epoch();
  std::lock_guard lock(shared.answers_mutex);
  MediaAnswer* longest = nullptr;
  for (auto* answer : shared.answers) {
    const auto progress = answer->progress.load();
    if (!answer->given_up && progress <= stalled_since.count() &&
        (!longest || progress < longest->progress.load())) {
      longest = answer;
    }
  }
  if (!longest) return false;
  longest->given_up = true;
  ::shutdown(longest->connection, SHUT_RDWR);
  return true;
}

void serving_loop(const std::shared_ptr<MediaShared>& shared) {
  block_sigpipe();
  for (;;) {
    std::unique_lock lock(shared->queue_mutex);
    ++shared->idle_threads;
    shared->queue_ready.wait(lock, [&] { return !shared->queue.empty(); });
    --shared->idle_threads;
    auto [connection, answer] = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    int error = ENOMEM;
    try {
      ListedAnswer listed(*shared, connection);
      error = write_answer({connection, shared->limits.send_timeout, &listed.answer()}, *answer);
    } catch (const std::exception&) {
      // Out of memory while listing the answer: drop this connection, keep the server.
    }
    answer.reset();
    end_connection(connection, error);
    shared->connections.fetch_sub(1);
  }
}

// Gives an answer whose client could not take it at once to a serving thread, starting one when
// every thread is taken. Threads stay once started, so in steady use no answer waits for one to be
// created.
void hand_over(int connection, std::unique_ptr<MediaOutgoing> answer,
               const std::shared_ptr<MediaShared>& shared) {
  bool start_thread = false;
  {
    std::lock_guard lock(shared->queue_mutex);
    shared->queue.emplace_back(connection, std::move(answer));
    shared->connections.fetch_add(1);
    start_thread = static_cast<int>(shared->queue.size()) > shared->idle_threads;
    if (start_thread) ++shared->threads;
  }
  shared->queue_ready.notify_one();
  if (!start_thread) return;
  try {
    std::thread thread([shared] { serving_loop(shared); });
    pthread_setname_np(thread.native_handle(), "pavendor-medreq");
    thread.detach();
  } catch (const std::exception& e) {
    log::warn(kMediaTarget, "could not start a media connection: {}", e.what());
    std::lock_guard lock(shared->queue_mutex);
    // With no thread at all, nothing would ever take the queue.
    if (--shared->threads == 0) {
      for (const auto& [waiting, unused] : shared->queue) {
        ::close(waiting);
        shared->connections.fetch_sub(1);
      }
      shared->queue.clear();
    }
  }
}

// A socket whose request head has not fully arrived.
struct WaitingSocket {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<MediaHeadReader> reader;
  bool done = false;
};

// Reads what has arrived of a socket's head, until the head is whole or nothing more is there.
MediaHeadReader::Status read_arrived(WaitingSocket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(socket.fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return MediaHeadReader::Status::Incomplete;
    if (n < 0) return MediaHeadReader::Status::Drop;
    if (n == 0) {
      return socket.reader->size() == 0 ? MediaHeadReader::Status::Drop
                                        : socket.reader->read({}, MediaHeadEnd::Closed);
    }
    const auto status = socket.reader->read({buffer.data(), static_cast<std::size_t>(n)});
    // Less than a buffer full was all there was: the next bytes are the poll's to report.
    if (status != MediaHeadReader::Status::Incomplete ||
        static_cast<std::size_t>(n) < buffer.size()) {
      return status;
    }
  }
}

// A head that has come to an end is answered, or its socket closed; false while it goes on.
bool head_ended(WaitingSocket& socket, MediaHeadReader::Status status,
                const std::shared_ptr<MediaShared>& shared) {
  if (status == MediaHeadReader::Status::Incomplete) return false;
  socket.done = true;
  if (status == MediaHeadReader::Status::Ready) {
    serve_media_request(socket.fd, socket.reader->request(), shared);
  } else {
    ::close(socket.fd);
  }
  return true;
}

}  // namespace

void MediaServer::set_allowed_origins(std::vector<std::string> origins) {
  std::lock_guard lock(shared->origins_mutex);
  shared->allowed_origins = std::move(origins);
}

std::string_view media_content_type(std::string_view path) {
  return content_type_of(path, {FileKind::Media}).value_or("application/octet-stream");
}

RangeRequest parse_range_header(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return std::monostate{};
  std::string_view text = trim(*value);
  constexpr std::string_view kPrefix = "bytes=";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::monostate{};
  text.remove_prefix(kPrefix.size());
  text = trim(text.substr(0, text.find(',')));
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::monostate{};
  std::string_view first_part = text.substr(0, dash);
  std::string_view last_part = text.substr(dash + 1);
  if (size == 0) return std::monostate{};
  if (first_part.empty()) {
    auto n = parse_number(last_part);
    if (!n || *n == 0) return Unsatisfiable{};
    return ByteRange{*n >= size ? 0 : size - *n, size - 1};
  }
  auto first = parse_number(first_part);
  if (!first) return std::monostate{};
  if (*first >= size) return Unsatisfiable{};
  if (last_part.empty()) return ByteRange{*first, size - 1};
  auto last = parse_number(last_part);
  if (!last) return std::monostate{};
  if (*last < *first) return Unsatisfiable{};
  return ByteRange{*first, std::min(*last, size - 1)};
}

MediaHeadReader::Status MediaHeadReader::read(std::string_view arrived, MediaHeadEnd end) {
  const std::size_t room =
      m_limits.max_head_bytes - std::min(m_limits.max_head_bytes, m_bytes.size());
  m_bytes.append(arrived.substr(0, room));
  // Past the cap nothing more is read: what has arrived is all there is.
  const bool capped = m_bytes.size() >= m_limits.max_head_bytes;
  for (;;) {
    const auto newline = m_bytes.find('\n', std::max(m_pos, m_scanned));
    std::string_view line;
    if (newline == std::string::npos) {
      m_scanned = m_bytes.size();
      line = std::string_view(m_bytes).substr(m_pos);
      if (line.size() > m_limits.max_line_bytes) return finish();
      if (end == MediaHeadEnd::More && !capped) return Status::Incomplete;
      // At the end of the stream the last bytes are a line; cut off by the time-out or the cap,
      // they are not.
      if (end != MediaHeadEnd::Closed || line.empty()) return finish();
      m_pos = m_bytes.size();
    } else {
      line = std::string_view(m_bytes).substr(m_pos, newline + 1 - m_pos);
      m_pos = newline + 1;
    }
    if (line.size() > m_limits.max_line_bytes || !is_valid_utf8(line)) return finish();
    if (!m_have_request_line) {
      std::string_view rest = line;
      for (int piece = 0; piece < 2; ++piece) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t stop = 0;
        while (stop < rest.size() && !is_space(rest[stop])) ++stop;
        (piece == 0 ? m_request.method : m_request.target) = std::string(rest.substr(0, stop));
        rest.remove_prefix(stop);
      }
      std::transform(m_request.method.begin(), m_request.method.end(), m_request.method.begin(),
                     ascii_upper);
      m_have_request_line = true;
    } else {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.empty()) return Status::Ready;
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        m_request.headers.push_back(
            {ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        if (m_request.headers.size() >= m_limits.max_header_lines) return Status::Ready;
      }
    }
    if (newline == std::string::npos) return finish();
  }
}

void serve_media_request(int connection, const MediaRequest& request,
                         std::shared_ptr<MediaShared> shared) {
  if (shared->connections.load() >= shared->limits.max_connections &&
      !give_up_stalled_answer(*shared)) {
    return answer_busy(connection, request, *shared);
  }
  // Failures of the connection itself are not answered and not logged: the program's log level
  // leaves out such detail.
  int error = 0;
  try {
    auto answer = std::make_unique<MediaOutgoing>();
    MediaResponse response;
    const MediaHeader* host = find_header(request.headers, "host");
    const auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                     [](const MediaHeader& h) { return h.name == "host"; });
    if (hosts > 1) {
      // Which of them is meant cannot be told; HTTP/1.1 refuses such a request.
      response = text_response(MediaStatus::BadRequest, "Only one Host header is allowed.");
    } else if (!host || host->value != shared->host) {
      // Another host name pointing at the loopback (DNS rebinding) must not reach the files.
      response = text_response(MediaStatus::Forbidden, "Only the loopback address is served.");
    } else if (request.method != "GET" && request.method != "HEAD") {
      response = text_response(MediaStatus::MethodNotAllowed, "Only GET and HEAD are served.");
    } else if (std::string_view token = media_token(request.target); token.empty()) {
      response = text_response(MediaStatus::NotFound, "No such media.");
    } else {
      response = file_response(*shared, token, request.headers);
    }
    // Most answers fit in the socket's buffer at once: written here, on the thread that read the
    // request, they cost no hand-over and no waking of another thread.
    prepare(*answer, request, *shared, std::move(response));
    error = write_answer({connection, shared->limits.send_timeout, nullptr, false}, *answer);
    if (error == EAGAIN) return hand_over(connection, std::move(answer), shared);
  } catch (const std::exception&) {
    // Out of memory while building an answer: drop this connection, keep the server.
    error = ENOMEM;
  }
  end_connection(connection, error);
}

void media_accept_loop(int listener, std::shared_ptr<MediaShared> shared) {
  const MediaLimits& limits = shared->limits;
  std::deque<WaitingSocket> waiting;  // oldest first
  std::vector<pollfd> polled;
  // Accepting waits until then after the system refused a connection.
  Clock::time_point accept_paused_until = Clock::time_point::min();
  char buffer[kReadBuffer];
  for (;;) {
    auto now = Clock::now();
    const bool paused = now < accept_paused_until;
    polled.clear();
    polled.push_back({paused ? -1 : listener, POLLIN, 0});
    auto wake = paused ? accept_paused_until : Clock::time_point::max();
    for (const auto& socket : waiting) {
      polled.push_back({socket.fd, POLLIN, 0});
      wake = std::min(wake, socket.deadline);
    }
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      log::warn(kMediaTarget, "media server could not wait for connections: {}", errno_text(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    now = Clock::now();

    // The heads that arrived, ended or ran out of time.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      auto& socket = waiting[i];
      auto status = MediaHeadReader::Status::Incomplete;
      if (polled[i + 1].revents != 0) status = read_arrived(socket, buffer);
      if (status == MediaHeadReader::Status::Incomplete && socket.deadline <= now) {
        status = socket.reader->read({}, MediaHeadEnd::TimedOut);
      }
      head_ended(socket, status, shared);
    }
    std::erase_if(waiting, [](const WaitingSocket& socket) { return socket.done; });

    // One connection for each wake: a further accept would mostly find none, and the poll reports
    // those that wait.
    if (!paused && polled[0].revents != 0) {
      int connection;
      do {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      } while (connection < 0 && (errno == EINTR || errno == ECONNABORTED));
      if (connection < 0 && errno != EAGAIN) {
        log::warn(kMediaTarget, "media server refused a connection: {}", errno_text(errno));
        accept_paused_until = now + std::chrono::milliseconds(50);
      } else if (connection >= 0) {
        WaitingSocket socket{connection, now + limits.read_timeout,
                             std::make_unique<MediaHeadReader>(limits)};
        // The request mostly comes right behind the connection: read at once, it is answered
        // without a poll in between.
        if (!head_ended(socket, read_arrived(socket, buffer), shared)) {
          if (waiting.size() >= limits.max_waiting) {
            ::close(waiting.front().fd);
            waiting.pop_front();
          }
          waiting.push_back(std::move(socket));
        }
      }
    }
    shared->waiting.store(waiting.size());
  }
}

MediaServer start_media_server(MediaServerOptions options) {
  MediaServer server;
  server.shared->limits = options.limits;
  int listener = -1;
  auto fail = [&](const std::string& why) {
    log::error(kMediaTarget,
               "local media server could not start ({}); local files will fall back to the asset "
               "protocol",
               why);
    if (listener >= 0) ::close(listener);
    server.shared->host.clear();
    return server;
  };

  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(errno_text(errno));
  {
    // The connections inherit the cork: an answer goes out in full segments whatever the steps it
    // is written in, and the end of the connection, which follows every answer, sends the rest.
    const int on = 1;
    ::setsockopt(listener, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    return fail(errno_text(errno));
  }
  socklen_t length = sizeof addr;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return fail(errno_text(errno));
  }
  std::string address = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
  server.shared->host = address;
  try {
    std::thread thread([listener, shared = server.shared] {
      block_sigpipe();
      media_accept_loop(listener, shared);
    });
    // Named before start-up goes on, so the name is there for anyone who looks.
    pthread_setname_np(thread.native_handle(), "pavendor-media");
    thread.detach();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  log::info(kMediaTarget, "local media server listening on http://{}", address);
  server.address = std::move(address);
  return server;
}

Result<std::string> register_media(MediaServer& server, std::string_view path) {
  if (!server.address) return internal_error("the local media server is not available");
  std::string file(trim(path));
  struct stat st {};
  // A NUL inside would make the system look at a shorter path than the one checked here.
  bool has_nul = file.find('\0') != std::string::npos;
  // Only the browser mode's typed prompt (or a stubborn caller) sends a relative path; served from
  // the folder the program runs in, it would be a file other than the one the learner meant.
  const bool relative = !file.empty() && !has_nul && !std::filesystem::path(file).is_absolute();
  if (has_nul || relative || ::stat(file.c_str(), &st) != 0) {
    log::warn(kMediaTarget, "could not open media file {}: {}", utf8_lossy(file),
              has_nul    ? "the path contains a NUL byte"
              : relative ? "not a full path"
                         : errno_text(errno));
    return AppError{ErrorKind::Io, "that media file could not be opened"};
  }
  // Only what the page plays: a regular file of an audio, video or PDF type.
  if (!S_ISREG(st.st_mode) || media_content_type(file) == "application/octet-stream") {
    return validation_error("that is not a media file");
  }
  std::string name = utf8_lossy(last_component(file));
  if (name.empty() || name == "." || name == "..") name = "media";

  std::string token;
  try {
    token = new_id();
  } catch (const std::exception& e) {
    return internal_error(e.what());
  }
  {
    auto files = server.shared->files.lock();
    if (!files) return files.error();
    (**files).emplace(token, file);
  }
  return fmt::format("http://{}/media/{}/{}", *server.address, token, percent_encode(name));
}

bool media_registered(MediaShared& shared, const std::string& canonical) {
  auto files = shared.files.lock();
  if (!files) return false;
  for (const auto& [token, path] : **files) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (!ec && resolved == canonical) return true;
  }
  return false;
}

}  // namespace pavendor
