#include "media.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "file_types.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::media";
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

struct FilePart {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
};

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

// Returns 0 or the errno of the failure.
int send_all(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return errno;
      if (int error = wait_writable(fd, timeout)) return error;
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Copies a file part to the socket through the kernel; falls back to reading and writing when
// the file system cannot do that. A file that shrank ends the body early.
int send_file_part(int socket, const FilePart& part, std::chrono::milliseconds timeout) {
  off_t offset = static_cast<off_t>(part.offset);
  std::uint64_t remaining = part.count;
  while (remaining > 0) {
    ssize_t n =
        ::sendfile(socket, part.fd, &offset, std::min<std::uint64_t>(remaining, kSendfileChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (int error = wait_writable(socket, timeout)) return error;
        continue;
      }
      if ((errno == EINVAL || errno == ENOSYS) && remaining == part.count) break;
      return errno;
    }
    if (n == 0) return 0;
    remaining -= static_cast<std::uint64_t>(n);
  }
  if (remaining == 0) return 0;
  std::vector<char> buffer(kChunk);
  while (remaining > 0) {
    ssize_t n = ::pread(part.fd, buffer.data(), std::min<std::uint64_t>(remaining, kChunk), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int error = send_all(socket, {buffer.data(), static_cast<std::size_t>(n)}, timeout)) {
      return error;
    }
    offset += n;
    remaining -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Reads the request head line by line; the whole head must arrive before one deadline so that a
// client trickling bytes cannot hold a connection for long.
class HeadReader {
 public:
  enum class Outcome { Line, End, TooLong, Failed };

  HeadReader(int fd, std::chrono::steady_clock::time_point deadline, std::size_t max_line)
      : m_fd(fd), m_deadline(deadline), m_max_line(max_line) {}

  Outcome read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (m_pos == m_len) {
        Outcome refill = fill();
        if (refill == Outcome::End) return line.empty() ? Outcome::End : Outcome::Line;
        if (refill != Outcome::Line) return refill;
      }
      const char* start = m_buffer + m_pos;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', m_len - m_pos));
      std::size_t take = newline ? static_cast<std::size_t>(newline - start) + 1 : m_len - m_pos;
      line.append(start, take);
      m_pos += take;
      if (line.size() > m_max_line) return Outcome::TooLong;
      if (newline) return Outcome::Line;
    }
  }

 private:
  Outcome fill() {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          m_deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::Failed;
      pollfd p{m_fd, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Outcome::Failed;
      ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return Outcome::Failed;
      if (n == 0) return Outcome::End;
      m_pos = 0;
      m_len = static_cast<std::size_t>(n);
      return Outcome::Line;
    }
  }

  int m_fd;
  std::chrono::steady_clock::time_point m_deadline;
  std::size_t m_max_line;
  char m_buffer[kReadBuffer];
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
};

struct Header {
  std::string name;  // lower case
  std::string value;
};

const Header* find_header(const std::vector<Header>& headers, std::string_view name) {
  auto it =
      std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return h.name == name; });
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

MediaResponse file_response(std::shared_ptr<MediaShared>& shared, std::string_view token,
                            const std::vector<Header>& headers) {
  constexpr std::string_view kNoSuchMedia = "No such media.";
  std::string path;
  {
    auto files = shared->files.lock();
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
  auto size = static_cast<std::uint64_t>(st.st_size);
  MediaResponse response;
  response.content_type = std::string(media_content_type(path));
  response.accept_ranges = true;
  const Header* range = find_header(headers, "range");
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

// A connection counts against the limit from the moment its request head has arrived, so that
// idle sockets cannot lock the page out; they are dropped at the read time-out.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(MediaShared& shared)
      : m_shared(shared),
        m_overloaded(shared.connections.fetch_add(1) + 1 > shared.limits.max_connections) {}
  ~ConnectionSlot() { m_shared.connections.fetch_sub(1); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  bool overloaded() const { return m_overloaded; }

 private:
  MediaShared& m_shared;
  bool m_overloaded;
};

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

void serve_media_request(int connection, std::shared_ptr<MediaShared> shared) {
  const MediaLimits& limits = shared->limits;
  HeadReader reader(connection, std::chrono::steady_clock::now() + limits.read_timeout,
                    limits.max_line_bytes);

  // Failures of the connection itself are not answered and not logged: the program's log level
  // leaves out such detail.
  std::string line;
  if (reader.read_line(line) != HeadReader::Outcome::Line || !is_valid_utf8(line)) {
    ::close(connection);
    return;
  }
  std::string_view request_line = line;
  std::string method, target;
  for (int piece = 0; piece < 2; ++piece) {
    while (!request_line.empty() && is_space(request_line.front())) request_line.remove_prefix(1);
    std::size_t end = 0;
    while (end < request_line.size() && !is_space(request_line[end])) ++end;
    (piece == 0 ? method : target) = std::string(request_line.substr(0, end));
    request_line.remove_prefix(end);
  }
  std::transform(method.begin(), method.end(), method.begin(), ascii_upper);

  std::vector<Header> headers;
  std::string header_line;
  while (headers.size() < limits.max_header_lines) {
    if (reader.read_line(header_line) != HeadReader::Outcome::Line || !is_valid_utf8(header_line))
      break;
    std::string_view h = header_line;
    while (!h.empty() && (h.back() == '\r' || h.back() == '\n')) h.remove_suffix(1);
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        {ascii_lower(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1)))});
  }

  const ConnectionSlot slot(*shared);
  const bool overloaded = slot.overloaded();
  std::optional<std::string> origin;
  if (const Header* h = find_header(headers, "origin")) {
    std::lock_guard lock(shared->origins_mutex);
    const auto& allowed = shared->allowed_origins;
    if (std::find(allowed.begin(), allowed.end(), h->value) != allowed.end()) origin = h->value;
  }

  MediaResponse response;
  const Header* host = find_header(headers, "host");
  if (overloaded) {
    response = text_response(MediaStatus::ServiceUnavailable, "The media server is busy.");
  } else if (!host || host->value != shared->host) {
    // Another host name pointing at the loopback (DNS rebinding) must not reach the files.
    response = text_response(MediaStatus::Forbidden, "Only the loopback address is served.");
  } else if (method != "GET" && method != "HEAD") {
    response = text_response(MediaStatus::MethodNotAllowed, "Only GET and HEAD are served.");
  } else if (std::string_view token = media_token(target); token.empty()) {
    response = text_response(MediaStatus::NotFound, "No such media.");
  } else {
    response = file_response(shared, token, headers);
  }

  int error = send_all(connection, response_head(response, origin ? &*origin : nullptr),
                       limits.send_timeout);
  if (error == 0 && method != "HEAD") {
    if (auto* text = std::get_if<std::string>(&response.body)) {
      error = send_all(connection, *text, limits.send_timeout);
    } else if (auto* part = std::get_if<FilePart>(&response.body)) {
      error = send_file_part(connection, *part, limits.send_timeout);
    }
  }
  if (auto* part = std::get_if<FilePart>(&response.body)) ::close(part->fd);
  if (error == 0) {
    close_connection(connection);
  } else {
    ::close(connection);
  }
}

namespace {

// Keeps one more thread waiting in accept while the caller serves, up to the limit. Threads
// stay once started, so in steady use no connection waits for a thread to be created: handing
// each connection to a new thread cost milliseconds of start-up latency per request.
void add_media_thread(int listener, const std::shared_ptr<MediaShared>& shared) {
  // Threads waiting for a head are not counted as connections: room for as many idle sockets as
  // served ones before the rest wait in the backlog.
  const int cap = 2 * shared->limits.max_connections + 4;
  int threads = shared->threads.load();
  do {
    if (threads >= cap) return;
  } while (!shared->threads.compare_exchange_weak(threads, threads + 1));
  try {
    std::thread thread([listener, shared] { media_accept_loop(listener, shared); });
    pthread_setname_np(thread.native_handle(), "pavendor-medreq");
    thread.detach();
  } catch (const std::exception& e) {
    shared->threads.fetch_sub(1);
    log::warn(kTarget, "could not start a media connection: {}", e.what());
  }
}

}  // namespace

void media_accept_loop(int listener, std::shared_ptr<MediaShared> shared) {
  for (;;) {
    shared->idle_threads.fetch_add(1);
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    int idle = shared->idle_threads.fetch_sub(1) - 1;
    if (connection < 0) {
      int error = errno;
      if (error == EINTR) continue;
      log::warn(kTarget, "media server refused a connection: {}", errno_text(error));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (idle == 0) add_media_thread(listener, shared);
    // Past the limit the extra threads read the request and answer 503.
    try {
      serve_media_request(connection, shared);
    } catch (const std::exception&) {
      // Out of memory while building an answer: drop this connection, keep the server.
      ::close(connection);
    }
  }
}

MediaServer start_media_server(MediaServerOptions options) {
  MediaServer server;
  server.shared->limits = options.limits;
  int listener = -1;
  auto fail = [&](const std::string& why) {
    log::error(kTarget,
               "local media server could not start ({}); local files will fall back to the asset "
               "protocol",
               why);
    if (listener >= 0) ::close(listener);
    server.shared->host.clear();
    return server;
  };

  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(errno_text(errno));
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
  log::info(kTarget, "local media server listening on http://{}", address);
  server.address = std::move(address);
  return server;
}

Result<std::string> register_media(MediaServer& server, std::string_view path) {
  if (!server.address) return internal_error("the local media server is not available");
  std::string file(trim(path));
  struct stat st {};
  // A NUL inside would make the system look at a shorter path than the one checked here.
  bool has_nul = file.find('\0') != std::string::npos;
  if (has_nul || ::stat(file.c_str(), &st) != 0) {
    log::warn(kTarget, "could not open media file {}: {}", utf8_lossy(file),
              has_nul ? "the path contains a NUL byte" : errno_text(errno));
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
