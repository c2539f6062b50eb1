/*
 * Exercises the loopback HTTP server that plays local media files, from its pure helpers up to its
 * behaviour under load. A file is first registered, which yields a URL with a random token; the
 * tests cut the path out of that URL, send a handwritten request over a plain socket, read until
 * the server closes the connection and split what came back. The MediaServerTest cases share one
 * server and folder for the whole suite, while the limit tests each start their own with small
 * limits and watch the server's shared counters to know when a state is reached. The head reader
 * is also tested without sockets, so the way the bytes are cut up can be controlled exactly.
 */
#include "media.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_types.hpp"
#include "log.hpp"
#include "support/fixtures.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

using pavendor::testing::repeat;
using pavendor::testing::write_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::uint16_t port_of(const MediaServer& server) {
  return static_cast<std::uint16_t>(
      std::stoi(server.address->substr(server.address->find(':') + 1)));
}

// The caller owns the descriptor and has to close it. A negative value means there is no
// connection, which callers check before they send.
int connect_to(std::uint16_t port) {
  return testing::connect_loopback(port, 5s);
}

// Returns void because the ASSERT macros can only leave a function that returns nothing; a failure
// ends this helper, not the test that called it. MSG_NOSIGNAL turns a write to a connection the
// server has closed into an error here, where SIGPIPE would end the whole test program.
void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Works only because the server closes each connection after its answer; a connection kept open
// would hold the loop. An error, such as a reset, ends it like a normal close and keeps the bytes
// received before it, so a cut-off answer can still be measured.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A default Reply, with status 0 and answered false, stands for a connection closed without a
// complete head.
struct Reply {
  int status = 0;
  std::string head;  // everything before the empty line, lines joined by "\r\n"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool answered = false;

  // Names are compared with their exact case, so a change in how the server spells a header shows
  // up. The first match wins. A missing header reads as "<absent>", which a table can expect like
  // any other value and which differs from a header that is present but empty.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "<absent>";
  }
};

Reply parse_reply(const std::string& raw) {
  Reply reply;
  auto end = raw.find("\r\n\r\n");
  // Without the empty line that ends a head there is nothing to parse, so the default Reply goes
  // back.
  if (end == std::string::npos) return reply;
  reply.answered = true;
  reply.head = raw.substr(0, end);
  // The body is everything up to the close, whatever Content-Length says. A server that sends more
  // or fewer bytes than it announced is therefore caught by the comparison.
  reply.body = raw.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= reply.head.size()) {
    auto eol = reply.head.find("\r\n", pos);
    // The head was cut before its final line break, so its last line has no "\r\n" after it and
    // runs to the end of the string.
    std::string line =
        reply.head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (first) {
      // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
      reply.status = std::stoi(line.substr(9, 3));
      first = false;
    } else {
      auto colon = line.find(": ");
      reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  return reply;
}

// One request per connection, which is all the server offers. The connection check is an EXPECT
// because this function returns a value and cannot use ASSERT.
Reply round_trip(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  send_text(fd, request);
  Reply reply = parse_reply(read_all(fd));
  ::close(fd);
  return reply;
}

std::string host_of(std::uint16_t port) {
  return fmt::format("127.0.0.1:{}", port);
}

// Each header in `extra` must end with its own "\r\n"; the format adds only the empty line after
// them. The correct Host header is always sent, so a request with another host, or with none, has
// to be written out by hand.
std::string get(std::uint16_t port, std::string_view target, std::string_view extra = {},
                std::string_view method = "GET") {
  return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", method, target, host_of(port), extra);
}

// The path of a media URL: everything after the authority.
std::string url_path(const std::string& url) {
  return url.substr(url.find('/', 7));
}

std::string token_of(const std::string& url) {
  std::string path = url_path(url);
  // "/media/" takes seven characters and the token, a UUID in text form, the next 36.
  return path.substr(7, 36);
}

std::string hundred_bytes() {
  std::string bytes(100, '\0');
  // Bytes run from 33 to 122, all printable, and start over after 90: byte 90 equals byte 0.
  // Neighbouring bytes always differ, so a range that is off by one gives a visibly different
  // body.
  for (int i = 0; i < 100; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>('!' + i % 90);
  return bytes;
}

TEST(MediaRangeTest, ParsesTheFormsOfARangeValue) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t size;
    // There are three outcomes: monostate ignores the header and serves the whole file,
    // Unsatisfiable leads to status 416, and a ByteRange has both ends included, so 0 to 99 covers
    // all 100 bytes.
    RangeRequest expected;
  };
  const std::monostate none;
  const Unsatisfiable unsat;
  // A suffix counts from the end: "-30" of 100 bytes starts at 100 - 30 = 70, and a suffix longer
  // than the file covers all of it. An end past the file is cut to the last byte. A start or end
  // that is no number makes the header ignored, yet a suffix that is no number is unsatisfiable.
  // Of several ranges only the first counts, and an empty file has no ranges at all.
  const Case cases[] = {
      {std::nullopt, 100, none},
      {"bytes=0-", 100, ByteRange{0, 99}},
      {"bytes=-30", 100, ByteRange{70, 99}},
      {"bytes=-500", 100, ByteRange{0, 99}},
      {"bytes=-100", 100, ByteRange{0, 99}},
      {"bytes=10-500", 100, ByteRange{10, 99}},
      {"bytes=10-19", 100, ByteRange{10, 19}},
      {"bytes=99-99", 100, ByteRange{99, 99}},
      {"  bytes= 5 - 7 ", 100, none},  // blanks around the numbers are not trimmed
      {" bytes=5-7 ", 100, ByteRange{5, 7}},
      {"bytes=+5-+7", 100, ByteRange{5, 7}},
      {"bytes=0-9,20-29", 100, ByteRange{0, 9}},
      {"bytes=100-", 100, unsat},
      {"bytes=5-2", 100, unsat},
      {"bytes=-0", 100, unsat},
      {"bytes=-x", 100, unsat},
      {"bytes=-", 100, unsat},
      {"bytes=x-5", 100, none},
      {"bytes=5-x", 100, none},
      {"bytes=+-5", 100, none},
      {"Bytes=0-5", 100, none},
      {"bytes 0-5", 100, none},
      {"bytes=7", 100, none},
      {"bytes=18446744073709551616-", 100, none},  // 2^64 overflows
      {"bytes=0-18446744073709551615", 100, ByteRange{0, 99}},
      {"bytes=0-5", 0, none},
      {"bytes=-5", 0, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_range_header(c.value, c.size), c.expected)
        << (c.value ? *c.value : "<none>") << " size " << c.size;
  }
}

TEST(MediaContentTypeTest, FollowsTheExtensionOfTheLastComponent) {
  // Only the part after the last slash is looked at, so the dot in "dir.mp3/notes" gives no type.
  // A name that merely starts with a dot has no extension either. Whatever is unknown gets the
  // generic binary type instead of an error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/Clip.MP4", "video/mp4"},
      {"x.m4v", "video/mp4"},
      {"x.opus", "audio/ogg"},
      {"book.pdf", "application/pdf"},
      {"x.flac", "audio/flac"},
      {"dir.mp3/notes", "application/octet-stream"},
      {".mp3", "application/octet-stream"},
      {"x.", "application/octet-stream"},
      {"x.txt", "application/octet-stream"},
      {"x.mp\xff", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_content_type(path), type) << path;
}

// One table serves the media server, the asset protocol and the embedded files, each asking for
// the kinds it serves.
TEST(FileTypesTest, EachCallerSeesOnlyTheKindsItAsksFor) {
  struct Case {
    std::string_view path;
    // An initializer_list does not own its elements. The arrays behind these braces live as long
    // as the `cases` table does, so a row must not be copied to somewhere that outlives it.
    std::initializer_list<FileKind> kinds;
    std::optional<std::string_view> type;
  };
  // The same path gives a type or nothing depending on the kinds asked for: "a.md" is unknown to a
  // caller that wants media only. Nothing is returned in place of a generic type, so a caller can
  // tell an unserved file from a binary one.
  const Case cases[] = {
      {"a.MP3", {FileKind::Media}, "audio/mpeg"},
      {"a.md", {FileKind::Media}, std::nullopt},
      {"a.md", {FileKind::Media, FileKind::Text}, "text/markdown; charset=utf-8"},
      {"index.html", {FileKind::Media, FileKind::Text}, std::nullopt},
      {"index.html", {FileKind::Web}, "text/html; charset=utf-8"},
      {"en.dic", {FileKind::Web, FileKind::Text}, "text/plain; charset=utf-8"},
      {"clip.mp4", {FileKind::Web, FileKind::Text}, std::nullopt},
      {"archive.zip", {FileKind::Media, FileKind::Text, FileKind::Web}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_of(c.path, c.kinds), c.type) << c.path;
}

// Starting the server once per suite keeps the cases quick, but they share its folder and its
// registrations. A test that adds files should use names of its own and must leave clip.mp3 and
// empty.wav as they are.
class MediaServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testing::TempDir();
    s_server = new MediaServer(start_media_server());
    // Everything after this line needs a running server: registration fails without an address,
    // and port() reads it unchecked.
    ASSERT_TRUE(s_server->address);
    // The cross-origin test depends on this list; an origin that is not in it gets no
    // Access-Control headers.
    s_server->set_allowed_origins({"pavendor://localhost"});
    write_bytes(*s_dir / "clip.mp3", hundred_bytes());
    write_bytes(*s_dir / "empty.wav", "");
    s_url = register_media(*s_server, (*s_dir / "clip.mp3").string()).value();
  }
  static void TearDownTestSuite() {
    // The server itself runs until the process ends.
    delete s_dir;
  }

  static std::uint16_t port() { return port_of(*s_server); }
  static std::string token() { return token_of(s_url); }

  // Pointers, so that nothing is built before the suite is set up. s_server is left undeleted
  // because its threads may still use it while other suites run.
  static inline testing::TempDir* s_dir = nullptr;
  static inline MediaServer* s_server = nullptr;
  static inline std::string s_url;
};

TEST_F(MediaServerTest, GetWritesTheWholeFileWithTheFullHeadInOrder) {
  Reply reply = round_trip(port(), get(port(), url_path(s_url)));
  // Comparing the head as one string checks the order of the headers and also that there are no
  // others, which looking them up one by one would miss.
  EXPECT_EQ(reply.head,
            "HTTP/1.1 200 OK\r\n"
            "Accept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "Content-Type: audio/mpeg\r\n"
            "Content-Length: 100");
  EXPECT_EQ(reply.body, hundred_bytes());

  Reply head = round_trip(port(), get(port(), url_path(s_url), {}, "HEAD"));
  // HEAD must announce the same length as GET, 100, although no body follows; a player may ask
  // this way for the size before it requests ranges.
  EXPECT_EQ(head.head, reply.head);
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, AnswersRangesWithTheirParts) {
  struct Case {
    // Holds the whole header line, without its line break, so a row can vary the spelling of the
    // name or carry two lines.
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::string all = hundred_bytes();
  const Case cases[] = {
      {"Range: bytes=0-", 206, "bytes 0-99/100", all},
      {"Range: bytes=-30", 206, "bytes 70-99/100", all.substr(70)},
      {"Range: bytes=-500", 206, "bytes 0-99/100", all},
      {"Range: bytes=10-500", 206, "bytes 10-99/100", all.substr(10)},
      {"Range: bytes=0-9,20-29", 206, "bytes 0-9/100", all.substr(0, 10)},
      {"RANGE: bytes=5-6", 206, "bytes 5-6/100", all.substr(5, 2)},
      {"range: bytes=1-1\r\nRange: bytes=2-2", 206, "bytes 1-1/100", all.substr(1, 1)},
      {"Range: bytes=100-", 416, "bytes */100", ""},
      {"Range: bytes=5-2", 416, "bytes */100", ""},
      {"Range: bytes=-0", 416, "bytes */100", ""},
      {"Range: bytes=-x", 416, "bytes */100", ""},
      {"Range: bytes=x-5", 200, "<absent>", all},
      {"Range: bytes=5-x", 200, "<absent>", all},
      {"Range: Bytes=0-5", 200, "<absent>", all},
      {"Range: bytes0-5", 200, "<absent>", all},
      {"Range: bytes=7", 200, "<absent>", all},
  };
  for (const Case& c : cases) {
    Reply reply = round_trip(port(), get(port(), url_path(s_url), c.range + "\r\n"));
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
    // A partial answer announces the length of its part, not of the file: "bytes=20-29" would mean
    // 10. For a 416 it is 0, as that answer has no body.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << c.range;
    EXPECT_EQ(reply.header("Content-Type"), "audio/mpeg") << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
  }
}

TEST_F(MediaServerTest, AnswersTargetsMethodsAndHosts) {
  const std::string path = url_path(s_url);
  const std::string t = token();
  struct Case {
    // The raw request text, since several rows need a malformed or missing line that get() would
    // not write.
    std::string request;
    int status;
    std::string body;
  };
  // The token alone finds the file: the name after it may be anything or missing, and a query or
  // fragment is cut off. Method names match in any case, but the path does not, so "/Media/" is
  // not found. A request without a Host header is refused like one with a foreign host, and a
  // second Host header is refused even if it repeats the first.
  const Case cases[] = {
      {get(port(), "/media/" + t), 200, hundred_bytes()},
      {get(port(), "/media/" + t + "/any-other-name"), 200, hundred_bytes()},
      {get(port(), "//media/" + t + "/x"), 200, hundred_bytes()},
      {get(port(), path + "?t=5"), 200, hundred_bytes()},
      {get(port(), path + "#frag"), 200, hundred_bytes()},
      {get(port(), path, {}, "get"), 200, hundred_bytes()},
      {get(port(), "/media/00000000-0000-4000-8000-000000000000/a.mp3"), 404, "No such media."},
      {get(port(), "/media/"), 404, "No such media."},
      {get(port(), "/media"), 404, "No such media."},
      {get(port(), "/Media/" + t), 404, "No such media."},
      {get(port(), "/other/" + t), 404, "No such media."},
      {get(port(), path, {}, "POST"), 405, "Only GET and HEAD are served."},
      {get(port(), path, {}, "OPTIONS"), 405, "Only GET and HEAD are served."},
      {fmt::format("\r\nHost: {}\r\n\r\n", host_of(port())), 405, "Only GET and HEAD are served."},
      {fmt::format("GET {} HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", path, port()), 403,
       "Only the loopback address is served."},
      {fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", path, port()), 403,
       "Only the loopback address is served."},
      {fmt::format("GET {} HTTP/1.0\r\n\r\n", path), 403, "Only the loopback address is served."},
      // Which of two hosts is meant cannot be told, whichever of them comes first.
      {get(port(), path, fmt::format("Host: {}\r\n", host_of(port()))), 400,
       "Only one Host header is allowed."},
      {get(port(), path, fmt::format("host: evil.example:{}\r\n", port())), 400,
       "Only one Host header is allowed."},
      {fmt::format("GET {} HTTP/1.1\r\nHost: evil.example:{}\r\nHost: {}\r\n\r\n", path, port(),
                   host_of(port())),
       400, "Only one Host header is allowed."},
  };
  for (const Case& c : cases) {
    Reply reply = round_trip(port(), c.request);
    EXPECT_EQ(reply.status, c.status) << c.request;
    EXPECT_EQ(reply.body, c.body) << c.request;
    // Refusals carry a short plain text and must not offer ranges, since a range of an error
    // message would make no sense to a player.
    if (c.status != 200) {
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << c.request;
      EXPECT_EQ(reply.header("Accept-Ranges"), "<absent>") << c.request;
    }
  }

  Reply head = round_trip(port(), get(port(), "/media/unknown/x", {}, "HEAD"));
  EXPECT_EQ(head.status, 404);
  // "No such media." is 14 characters long. HEAD announces that length for an error too, and sends
  // no text.
  EXPECT_EQ(head.header("Content-Length"), "14");
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, AllowsCrossOriginReadsOnlyForTheAppsOrigins) {
  Reply own = round_trip(port(), get(port(), url_path(s_url), "Origin: pavendor://localhost\r\n"));
  EXPECT_EQ(own.header("Access-Control-Allow-Origin"), "pavendor://localhost");
  // The position is part of the check: the header comes second, directly after Accept-Ranges.
  EXPECT_EQ(own.headers[1].first, "Access-Control-Allow-Origin");  // right after Accept-Ranges
  // A ranged reader in the page needs these three.
  EXPECT_EQ(own.header("Access-Control-Expose-Headers"),
            "Accept-Ranges, Content-Length, Content-Range");

  Reply other =
      round_trip(port(), get(port(), url_path(s_url), "Origin: https://evil.example\r\n"));
  // A foreign origin is still answered with 200. What keeps a page there from reading the bytes is
  // the missing header, as the browser enforces that rule on its side.
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "<absent>");
  EXPECT_EQ(other.header("Access-Control-Expose-Headers"), "<absent>");
}

TEST_F(MediaServerTest, ServesPercentEncodedNames) {
  // The plus sign has to be encoded because some readers take a bare "+" for a blank. The last
  // name is not valid UTF-8, so its URL no longer spells the real name; it is served all the same
  // because the lookup goes by token.
  const std::pair<std::string, std::string> cases[] = {
      {"My Lesson.mp3", "My%20Lesson.mp3"},
      {"caf\xc3\xa9.mp3", "caf%C3%A9.mp3"},
      {"a+b&c.mp3", "a%2Bb%26c.mp3"},
      {"bad\xff.mp3", "bad%EF%BF%BD.mp3"},  // a byte that is not UTF-8 becomes U+FFFD
  };
  for (const auto& [name, encoded] : cases) {
    write_bytes(*s_dir / name, "abc");
    auto url = register_media(*s_server, (*s_dir / name).string());
    ASSERT_TRUE(url.ok()) << name;
    EXPECT_EQ(url->substr(url->rfind('/') + 1), encoded);
    // rfind with position 0 can only match at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(url->rfind(fmt::format("http://{}/media/", *s_server->address), 0), 0u);
    Reply reply = round_trip(port(), get(port(), url_path(*url)));
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.body, "abc") << name;
  }
}

TEST_F(MediaServerTest, FilesThatAreGoneOrNotFilesAreNotFound) {
  write_bytes(*s_dir / "gone.mp3", "x");
  std::string gone = register_media(*s_server, (*s_dir / "gone.mp3").string()).value();
  // The registration outlives the file. Each request looks at the disk again, so a file removed in
  // between is a 404 and not an error of the server.
  std::filesystem::remove(*s_dir / "gone.mp3");
  EXPECT_EQ(round_trip(port(), get(port(), url_path(gone))).status, 404);

  // A folder that took a registered file's place.
  std::filesystem::create_directory(*s_dir / "gone.mp3");
  EXPECT_EQ(round_trip(port(), get(port(), url_path(gone))).body, "No such media.");
  // Frees the name again, because the folder is shared with the other tests of this suite.
  std::filesystem::remove(*s_dir / "gone.mp3");

  std::string empty = register_media(*s_server, (*s_dir / "empty.wav").string()).value();
  // An empty file has no byte 0 to serve, so the range is ignored and the answer is a 200 of
  // length 0, not a 416.
  Reply reply = round_trip(port(), get(port(), url_path(empty), "Range: bytes=0-5\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Length"), "0");
  EXPECT_EQ(reply.header("Content-Type"), "audio/wav");
  EXPECT_EQ(reply.body, "");
}

TEST_F(MediaServerTest, SurvivesAClientThatLeavesMidBody) {
  const auto big = *s_dir / "big.mp4";
  {
    std::ofstream out(big, std::ios::binary);
    // Writing a single byte at the last position gives a file of 32 MiB, 33,554,432 bytes, without
    // writing the rest; the gap reads as zeros. The inner block closes the stream, so the file has
    // its full size before it is registered.
    out.seekp(32 * 1024 * 1024 - 1);
    out.put('z');
  }
  std::string url = register_media(*s_server, big.string()).value();
  for (int round = 0; round < 3; ++round) {
    int fd = connect_to(port());
    send_text(fd, get(port(), url_path(url)));
    char buffer[4096];
    // Waits for the first bytes of the answer, so the client leaves while the body is being sent
    // and not before the request is handled.
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    if (round == 1) {
      // A linger time of zero makes close() send a reset. Only the middle round does this; the
      // others leave with an ordinary close.
      linger reset{1, 0};  // leave with a reset instead of a close
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
  }
  // Gives the server time to run into the broken connections before it is asked again.
  std::this_thread::sleep_for(100ms);
  Reply reply = round_trip(port(), get(port(), url_path(s_url)));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, hundred_bytes());

  Reply tail = round_trip(port(), get(port(), url_path(url), "Range: bytes=-1\r\n"));
  // The final byte of 33,554,432 has index 33,554,431. Reading the "z" there shows that positions
  // deep in a large file are right, not just its start.
  EXPECT_EQ(tail.header("Content-Range"), "bytes 33554431-33554431/33554432");
  EXPECT_EQ(tail.body, "z");
}

TEST_F(MediaServerTest, TwoRegistrationsOfOneFileBothServe) {
  // The blanks and the newline around the path must be trimmed, or no such file would be found.
  auto path = "  " + (*s_dir / "clip.mp3").string() + " \n";
  std::string a = register_media(*s_server, path).value();
  std::string b = register_media(*s_server, path).value();
  // Registering a file again hands out a new token and leaves the old one working, so a URL
  // already in use by a page does not break.
  EXPECT_NE(token_of(a), token_of(b));
  // The pattern is that of a random UUID: the 4 is its version, and the digit after the third
  // dash, one of 8, 9, a or b, is its variant.
  EXPECT_THAT(token_of(a),
              ::testing::MatchesRegex(
                  "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(a.substr(a.rfind('/') + 1), "clip.mp3");
  for (const auto& url : {a, b})
    EXPECT_EQ(round_trip(port(), get(port(), url_path(url))).status, 200);
}

TEST(MediaRegisterTest, RejectsWhatThePageCannotPlay) {
  testing::TempDir dir;
  // Uses a server of its own, not the suite's, so that the list of registered files can be checked
  // for emptiness at the end.
  MediaServer server = start_media_server();
  ASSERT_TRUE(server.address);
  write_bytes(dir / "notes.txt", "hello");
  std::filesystem::create_directory(dir / "folder.mp3");
  // Opening a named pipe for reading normally waits for a writer, and this one never gets any.
  // Registration must refuse it without getting stuck.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  MediaServer stopped;  // as set-up leaves it when the server could not start
  write_bytes(dir / "ok.mp3", "x");
  // A relative path names no file the learner chose, even with one of that name where the
  // program runs.
  const testing::ScopedWorkingFolder here(dir.path());

  struct Case {
    MediaServer* server;
    std::string path;
    ErrorKind kind;
    std::string message;
  };
  // Whether the file can be opened comes first: a missing path is an Io error, while a folder, a
  // pipe or a text file exists and fails as the wrong kind. The row with a zero byte ends in
  // ".mp3" for a C++ string but in "notes.txt" for a system call that stops at the zero, so it
  // must be refused before the two readings can disagree.
  const Case cases[] = {
      {&server, (dir / "missing.mp3").string(), ErrorKind::Io,
       "that media file could not be opened"},
      {&server, "", ErrorKind::Io, "that media file could not be opened"},
      {&server, "ok.mp3", ErrorKind::Io, "that media file could not be opened"},
      {&server, "./ok.mp3", ErrorKind::Io, "that media file could not be opened"},
      {&server, (dir / "notes.txt").string() + std::string(1, '\0') + ".mp3", ErrorKind::Io,
       "that media file could not be opened"},
      {&server, (dir / "folder.mp3").string(), ErrorKind::Validation, "that is not a media file"},
      {&server, (dir / "pipe.mp3").string(), ErrorKind::Validation, "that is not a media file"},
      {&server, (dir / "notes.txt").string(), ErrorKind::Validation, "that is not a media file"},
      {&stopped, (dir / "ok.mp3").string(), ErrorKind::Internal,
       "the local media server is not available"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so the count below covers only the records of this call.
    log::Capture capture;
    auto result = register_media(*c.server, c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), (AppError{c.kind, c.message})) << c.path;
    // The log line names the path and the reason, while the message handed back names neither.
    // Failures of the other kinds log nothing.
    if (c.kind == ErrorKind::Io) {
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
      EXPECT_EQ(capture.records()[0].target, "pavendor_lib::media");
      EXPECT_THAT(capture.messages()[0], HasSubstr("could not open media file " + c.path + ": "));
    } else {
      EXPECT_TRUE(capture.records().empty()) << c.path;
    }
  }
  // A blank path is an empty one once trimmed: no file to open.
  const auto blank = register_media(server, " \t\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), (AppError{ErrorKind::Io, "that media file could not be opened"}));
  // None of the refused paths may leave an entry behind, because an entry would mean a token that
  // serves it.
  auto files = server.shared->files.lock();
  EXPECT_TRUE((**files).empty());
}

TEST(MediaStartTest, LogsTheAddressAndNamesItsThread) {
  // Has to exist before the server starts, as the address is logged during the start.
  log::Capture capture;
  MediaServer server = start_media_server();
  ASSERT_TRUE(server.address);
  EXPECT_THAT(*server.address, ::testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Info);
  EXPECT_EQ(capture.records()[0].target, "pavendor_lib::media");
  EXPECT_EQ(capture.messages()[0], "local media server listening on http://" + *server.address);

  bool named = false;
  // On Linux each thread of the process has a folder here, and its comm file holds the thread's
  // name. The kernel keeps at most 15 characters of a name; "pavendor-media" has 14 and so is not
  // cut.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "pavendor-media";
  }
  EXPECT_TRUE(named);
}

TEST(MediaStartTest, APortThatCannotBeBoundLeavesTheServerWithoutAddress) {
  MediaServer first = start_media_server();
  ASSERT_TRUE(first.address);
  log::Capture capture;
  // The first server still holds this port, so binding it again must fail. That failure is no
  // exception and no crash: the caller gets a server without an address and one error in the log.
  MediaServer second = start_media_server({.port = port_of(first)});
  EXPECT_FALSE(second.address);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Error);
  EXPECT_THAT(capture.messages()[0],
              ::testing::MatchesRegex("local media server could not start \\(.+\\); local files "
                                      "will fall back to the asset protocol"));
  // The missing address is noticed before the path is judged, so even a path that is no media file
  // gives Internal here and not Validation.
  EXPECT_EQ(register_media(second, "/dev/null").error().kind, ErrorKind::Internal);
}

// Each test gets its own folder and starts its own server, because the limits under test are fixed
// when a server starts.
class MediaLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir / "clip.mp3", hundred_bytes());
    {
      // 64 MiB is far more than the socket buffers take, so sending it to a client that does not
      // read must block the server part way. As only the last byte is written, setting it up is
      // quick.
      std::ofstream out(dir / "big.mp4", std::ios::binary);
      out.seekp(64 * 1024 * 1024 - 1);
      out.put('z');
    }
  }

  // Must be called before `clip` and `big` are used. It fills both with paths whose tokens belong
  // to this server, so they mean nothing to another one. Limits the caller leaves out keep their
  // defaults.
  MediaServer start(MediaLimits limits) {
    MediaServer server = start_media_server({.limits = limits});
    EXPECT_TRUE(server.address);
    clip = url_path(register_media(server, (dir / "clip.mp3").string()).value());
    big = url_path(register_media(server, (dir / "big.mp4").string()).value());
    return server;
  }

  testing::TempDir dir;
  std::string clip, big;
};

// Polls `condition` for a while: timing on a loaded machine is no basis for a test.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the deadline: on a stalled machine the last sleep may have run past it
  // while the condition came true.
  return condition();
}

TEST_F(MediaLimitsTest, ClosesOverlongLinesAndSilentClientsUnanswered) {
  MediaServer server = start({.max_line_bytes = 256, .read_timeout = 300ms});
  std::uint16_t port = port_of(server);

  // With 300 more letters the request line is 365 bytes long, over the limit of 256, and the
  // connection is closed without a word. With 100 more it is 165 bytes and is served, since the
  // letters only lengthen the name after the token.
  EXPECT_FALSE(round_trip(port, get(port, clip + std::string(300, 'a'))).answered);
  EXPECT_EQ(round_trip(port, get(port, clip + std::string(100, 'a'))).status, 200);

  auto started = std::chrono::steady_clock::now();
  int silent = connect_to(port);
  EXPECT_EQ(read_all(silent), "");
  // The 300 ms read time-out closed it, not the ten-second head limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  ::close(silent);

  // Stalled in the middle of its headers: answered with what it sent.
  int stalled = connect_to(port);
  // The empty line that ends a head is left out on purpose, so the server must go by its read
  // time-out. The range line is complete and still has to be honoured.
  send_text(stalled, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nRange: bytes=0-1\r\n", clip,
                                 host_of(port)));
  Reply reply = parse_reply(read_all(stalled));
  ::close(stalled);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, hundred_bytes().substr(0, 2));
}

TEST_F(MediaLimitsTest, AnswersBusyPastTheConnectionLimitAndDropsStalledReaders) {
  MediaServer server = start({.max_connections = 1, .send_timeout = 300ms});
  std::uint16_t port = port_of(server);

  // A client that asks for a large file and never reads holds the only slot until the send
  // time-out lets it go.
  int hog = connect_to(port);
  send_text(hog, get(port, big));
  // The next request may only go out once the large answer holds the single slot; otherwise it
  // could take the slot itself and be served.
  ASSERT_TRUE(eventually([&] { return server.shared->connections.load() == 1; }));

  Reply busy = round_trip(port, get(port, clip));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "The media server is busy.");

  // The count falls to zero only when the server drops the client that never reads, since this
  // side has not closed its socket.
  ASSERT_TRUE(eventually([&] { return server.shared->connections.load() == 0; }));
  Reply served = round_trip(port, get(port, clip));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, hundred_bytes());

  // The stalled reader got only part of the file before the server gave up on it.
  std::size_t received = read_all(hog).size();
  EXPECT_LT(received, 64u * 1024 * 1024);
  ::close(hog);
}

// Clients that ask for a large file and never read hold the serving places. Below the limit such
// a client is left alone; at it, the answer that has made no progress for longest, once that is
// the stall time, gives up its place to the next request, long before the send time-out.
TEST_F(MediaLimitsTest, AnswersNobodyReadsGiveUpTheirPlaceAtTheLimit) {
  MediaServer server = start({.max_connections = 2, .stalled_answer = 300ms});
  const std::uint16_t port = port_of(server);
  const auto unread = [&] {
    const int fd = testing::connect_loopback(port, 5s, 4096);
    EXPECT_GE(fd, 0);
    send_text(fd, get(port, big));
    return fd;
  };
  const auto served = [&] { return round_trip(port, get(port, clip)).status == 200; };
  // Asks without waiting whether the other side has closed. Unread data does not count, because
  // POLLIN is not requested, so an answer that is merely waiting to be read does not look like a
  // close.
  const auto closed_by_server = [](int fd) {
    pollfd hangup{fd, POLLRDHUP, 0};
    return ::poll(&hangup, 1, 0) > 0;
  };

  const int first = unread();
  ASSERT_TRUE(eventually([&] { return server.shared->connections.load() == 1; }));
  // Twice the stall time. The first answer is now old enough to lose its place, but with one of
  // the two places still free, nobody may take it.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(served());
  EXPECT_FALSE(closed_by_server(first));

  const int second = unread();
  ASSERT_TRUE(eventually([&] { return server.shared->connections.load() == 2; }));
  // Repeated because a request that comes before any answer has been stalled for 300 ms is still
  // turned away.
  EXPECT_TRUE(eventually(served));
  // The first, stalled longer, gave its place up; the second still gets the whole file.
  EXPECT_LT(read_all(first).size(), 64u * 1024 * 1024);
  // More than 64 MiB because the head is counted along with the body; a complete answer is always
  // a little larger than the file.
  EXPECT_GT(read_all(second).size(), 64u * 1024 * 1024);
  ::close(first);
  ::close(second);
}

// Sockets that send a head a byte at a time, or nothing at all, hold no thread and no place among
// the served requests: the page's range request is answered while they wait to be dropped.
TEST_F(MediaLimitsTest, FloodsOfTricklingAndIdleSocketsDoNotLockThePageOut) {
  ASSERT_TRUE(testing::raise_open_files(1300)) << "the test needs 1,100 open files";
  MediaServer server = start({});
  const std::uint16_t port = port_of(server);
  // Checks one small range request and returns how long it took, so the same call can be timed
  // under the lighter and the heavier load.
  const auto page_request = [&] {
    const auto started = std::chrono::steady_clock::now();
    Reply reply = round_trip(port, get(port, clip, "Range: bytes=10-19\r\n"));
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, hundred_bytes().substr(10, 10));
    return std::chrono::steady_clock::now() - started;
  };

  std::vector<int> trickling;
  for (int i = 0; i < 30; ++i) {
    trickling.push_back(connect_to(port));
    ASSERT_GE(trickling.back(), 0);
    // The last header is opened and never finished, so every byte sent later lengthens this one
    // line and the head stays incomplete.
    send_text(trickling.back(),
              fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nX-Slow: ", clip, host_of(port)));
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      // MSG_DONTWAIT keeps one full socket from holding up the others. Errors are ignored because
      // the server is expected to drop these connections while the loop runs.
      for (int fd : trickling) (void)::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Below the ten seconds each of them may take for its head, with room for a busy machine.
  EXPECT_LT(page_request(), 8s) << "with 30 trickling sockets";

  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back(), 0) << "connection " << i;
  }
  EXPECT_LT(page_request(), 8s) << "with 1,000 idle sockets more";
  // The server keeps a bounded number of them; the rest it has closed, oldest first.
  EXPECT_LE(server.shared->waiting.load(), MediaLimits{}.max_waiting);

  // The thread must be finished before the sockets are closed. A descriptor number can be given
  // out again, and a late send would then reach an unrelated file or socket.
  done = true;
  trickle.join();
  for (int fd : trickling) ::close(fd);
  for (int fd : idle) ::close(fd);
}

// However the bytes of a head arrive, it reads the same request, and a head that never ends is
// judged by how it ended.
TEST(MediaHeadReaderTest, ReadsTheSameHeadInAnyPieces) {
  using Status = MediaHeadReader::Status;
  struct Case {
    std::string bytes;
    // How the stream stands once all bytes are in: More means nothing further is known, TimedOut
    // that the client went quiet, Closed that it ended its side.
    MediaHeadEnd end;
    Status status;
    std::string method, target;
    std::vector<std::string> headers;  // "name=value"
  };
  const std::string long_line(300, 'a');
  // Methods come out in upper case, header names in lower case, and values trimmed. The request
  // line is decisive: too long, not UTF-8 or cut off by a time-out, it drops the connection.
  // Trouble in a later line only ends the headers: after an overlong one, the Range behind it is
  // no longer read, but the request is still answered.
  const Case cases[] = {
      {"get /m/t HTTP/1.1\r\nHost: h\r\nRANGE : bytes=0-1 \r\n\r\n",
       MediaHeadEnd::More,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h", "range=bytes=0-1"}},
      {"GET /m/t HTTP/1.1\r\nno colon\r\nHost: h\r\n\r\n",
       MediaHeadEnd::More,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h"}},
      {"GET /m/t HTTP/1.1\r\nHost: h\r\n", MediaHeadEnd::More, Status::Incomplete, "", "", {}},
      // Stalled in its headers: answered with what arrived; the cut line is dropped.
      {"GET /m/t HTTP/1.1\r\nHost: h\r\nRange: by",
       MediaHeadEnd::TimedOut,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h"}},
      // At the end of the stream the last bytes count as a line.
      {"GET /m/t HTTP/1.1\r\nHost: h",
       MediaHeadEnd::Closed,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h"}},
      {"GET /m/t", MediaHeadEnd::Closed, Status::Ready, "GET", "/m/t", {}},
      {"GET /m/t", MediaHeadEnd::TimedOut, Status::Drop, "", "", {}},
      {"GET /" + long_line + " HTTP/1.1\r\n\r\n", MediaHeadEnd::More, Status::Drop, "", "", {}},
      {"GET /\xff HTTP/1.1\r\n\r\n", MediaHeadEnd::More, Status::Drop, "", "", {}},
      {"GET /m/t HTTP/1.1\r\nHost: h\r\nX: " + long_line + "\r\nRange: x\r\n\r\n",
       MediaHeadEnd::More,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h"}},
      {"GET /m/t HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n",
       MediaHeadEnd::More,
       Status::Ready,
       "GET",
       "/m/t",
       {"a=1", "b=2", "c=3"}},
      // Past the size cap the head is what arrived before it.
      {"GET /m/t HTTP/1.1\r\nHost: h\r\n" + repeat("x\r\n", 200),
       MediaHeadEnd::More,
       Status::Ready,
       "GET",
       "/m/t",
       {"host=h"}},
  };
  // Small enough for short rows to reach each limit. The last row, for example, has 28 bytes of
  // request line and Host and then 200 times 3 bytes, 628 in all, against a cap of 512.
  const MediaLimits limits{.max_line_bytes = 256, .max_header_lines = 3, .max_head_bytes = 512};
  for (const auto& c : cases) {
    // Whole, byte by byte, and in fives. Single bytes also part each "\r" from its "\n", the place
    // where a reader that looks at one piece at a time goes wrong.
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{5}}) {
      MediaHeadReader reader(limits);
      auto status = Status::Incomplete;
      // Stops as soon as the reader has decided, so the rest of the bytes is never fed to a reader
      // that is already finished.
      for (std::size_t at = 0; at < c.bytes.size() && status == Status::Incomplete; at += step) {
        status = reader.read(std::string_view(c.bytes).substr(at, step));
      }
      // The end is reported on its own, with no bytes, and only if the head is still open. A row
      // marked More skips this and must stay Incomplete if its bytes did not settle it.
      if (status == Status::Incomplete && c.end != MediaHeadEnd::More) {
        status = reader.read({}, c.end);
      }
      const auto shown = c.bytes.substr(0, 40) + " in pieces of " + std::to_string(step);
      ASSERT_EQ(status, c.status) << shown;
      // The request is only compared when the reader says Ready; in the other states a row expects
      // none.
      if (status != Status::Ready) continue;
      EXPECT_EQ(reader.request().method, c.method) << shown;
      EXPECT_EQ(reader.request().target, c.target) << shown;
      std::vector<std::string> headers;
      for (const auto& h : reader.request().headers) headers.push_back(h.name + "=" + h.value);
      EXPECT_EQ(headers, c.headers) << shown;
    }
  }
}

}  // namespace
}  // namespace pavendor
