// Starts the real program in browser mode and talks to it over loopback HTTP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <httplib.h>

#include "encoding.hpp"
#include "error.hpp"
#include "shell/assets.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using pavendor::testing::connect_loopback;
using pavendor::testing::raise_open_files;
using pavendor::testing::TempDir;
using namespace std::chrono_literals;

class BrowserMode : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("HOME", m_home.path().string());
    env.emplace_back("XDG_DATA_HOME", (m_home / "data").string());
    env.emplace_back("XDG_STATE_HOME", (m_home / "state").string());
    env.emplace_back("XDG_CONFIG_HOME", (m_home / "config").string());
    // No desktop session: secrets stay in the database.
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "");
    // The environment is built here and the program started with posix_spawn: between fork
    // and exec a multi-threaded test (the fake back end serves on threads) may only make
    // async-signal-safe calls, which setenv is not.
    std::vector<std::string> entries;
    for (char** var = environ; *var; ++var) {
      const std::string_view entry = *var;
      const auto name = entry.substr(0, entry.find('='));
      const bool replaced =
          std::any_of(env.begin(), env.end(), [&](const auto& pair) { return pair.first == name; });
      if (!replaced) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char* argv[] = {const_cast<char*>(PAVENDOR_BINARY), const_cast<char*>("--serve"), nullptr};
    const int spawned = posix_spawn(&m_pid, PAVENDOR_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    close(out[1]);
    m_out = fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, m_out), nullptr) << "the program printed nothing";
    const std::string text = line;
    const std::string prefix = "serving http://127.0.0.1:";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    const auto slash = text.find("/?token=");
    ASSERT_NE(slash, std::string::npos) << text;
    m_port = std::stoi(text.substr(prefix.size(), slash - prefix.size()));
    m_token = text.substr(slash + 8);
    while (!m_token.empty() && (m_token.back() == '\n' || m_token.back() == '\r')) {
      m_token.pop_back();
    }
    ASSERT_GE(m_token.size(), 32u);
  }

  void TearDown() override {
    stop();
    if (m_out) fclose(m_out);
  }

  // SIGTERM, then the program must end by itself with status 0.
  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    EXPECT_TRUE(WIFEXITED(status)) << "the program did not end cleanly";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(10, 0);
    return c;
  }

  httplib::Result ipc(const std::string& command, const Json& args = Json::object(),
                      httplib::Headers extra = {}) {
    auto c = client();
    httplib::Headers headers{{"Authorization", "Bearer " + m_token}};
    headers.insert(extra.begin(), extra.end());
    return c.Post(("/ipc/" + command).c_str(), headers, args.dump(), "application/json");
  }

  TempDir m_home;
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  int m_port = 0;
  std::string m_token;
};

TEST_F(BrowserMode, SettingsCommandsOverHttp) {
  auto got = ipc("settings_get");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200) << got->body;
  const auto settings = Json::parse(got->body);
  ASSERT_EQ(settings.size(), 28u);
  EXPECT_EQ(settings.begin().key(), "theme");
  EXPECT_EQ((--settings.end()).key(), "learnerGoal");

  auto updated = ipc("settings_update", {{"patch", {{"editorFontSize", 3}, {"theme", "dark"}}}});
  ASSERT_EQ(updated->status, 200) << updated->body;
  const auto after = Json::parse(updated->body);
  EXPECT_EQ(after["theme"], "dark");
  EXPECT_EQ(after["editorFontSize"], 14);  // moved to the nearest bound

  auto reset = ipc("settings_reset");
  ASSERT_EQ(reset->status, 200);
  EXPECT_EQ(Json::parse(reset->body)["theme"], settings["theme"]);

  auto storage = ipc("settings_storage_info");
  ASSERT_EQ(storage->status, 200) << storage->body;
  const auto info = Json::parse(storage->body);
  EXPECT_EQ(info["appVersion"], "1.0.3");
  EXPECT_NE(info["databasePath"].get<std::string>().find("app.pavendor.desktop"),
            std::string::npos);
}

TEST_F(BrowserMode, NotesCommandsOverHttp) {
  auto created =
      ipc("notes_create", {{"input", {{"title", "First"}, {"contentHtml", "<p>a</p>"}}}});
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  const auto note = Json::parse(created->body);

  auto saved = ipc(
      "notes_save",
      {{"id", note["id"]}, {"patch", {{"contentHtml", "<p>a b c</p>"}}}, {"day", "2024-05-01"}});
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(Json::parse(saved->body)["wordsToday"], 2);

  auto listed = ipc("notes_list", {{"query", {{"sort", "title"}}}});
  ASSERT_EQ(listed->status, 200) << listed->body;
  const auto rows = Json::parse(listed->body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["excerpt"], "a b c");

  EXPECT_EQ(ipc("notes_delete", {{"id", note["id"]}})->body, "null");
  auto gone = ipc("notes_get", {{"id", note["id"]}});
  EXPECT_EQ(gone->status, 400);
  EXPECT_EQ(Json::parse(gone->body)["code"], "NOT_FOUND");
}

TEST_F(BrowserMode, RejectionsAndAccessChecks) {
  auto unknown = ipc("notes_List");
  ASSERT_EQ(unknown->status, 400);
  EXPECT_EQ(Json::parse(unknown->body), "Command notes_List not found");

  auto bad_args = ipc("settings_update", Json::object());
  ASSERT_EQ(bad_args->status, 400);
  EXPECT_EQ(Json::parse(bad_args->body),
            "invalid args `patch` for command `settings_update`: command settings_update missing "
            "required key patch");

  auto c = client();
  auto no_token = c.Post("/ipc/settings_get", "{}", "application/json");
  EXPECT_EQ(no_token->status, 401);
  auto wrong_token =
      c.Post("/ipc/settings_get", {{"Authorization", "Bearer " + std::string(32, '0')}}, "{}",
             "application/json");
  EXPECT_EQ(wrong_token->status, 401);
  auto wrong_host = ipc("settings_get", Json::object(), {{"Host", "evil.example:80"}});
  EXPECT_EQ(wrong_host->status, 403);
  auto wrong_origin = ipc("settings_get", Json::object(), {{"Origin", "http://evil.example"}});
  EXPECT_EQ(wrong_origin->status, 403);
  auto own_origin = ipc("settings_get", Json::object(),
                        {{"Origin", "http://127.0.0.1:" + std::to_string(m_port)}});
  EXPECT_EQ(own_origin->status, 200);

  auto events = c.Get("/events");
  EXPECT_EQ(events->status, 401);
  auto page = c.Get("/");
  ASSERT_EQ(page->status, 200);
  EXPECT_TRUE(page->has_header("Content-Security-Policy"));
}

TEST_F(BrowserMode, EventStreamOpensAndAStopEndsIt) {
  // The stream stays open until the program stops; SIGTERM must still end it cleanly.
  std::promise<std::string> content_type;
  auto headers_seen = content_type.get_future();
  std::thread reader([&] {
    auto c = client();
    c.set_read_timeout(30, 0);
    c.Get(("/events?token=" + m_token).c_str(),
          [&](const httplib::Response& res) {
            content_type.set_value(std::to_string(res.status) + " " +
                                   res.get_header_value("Content-Type"));
            return true;
          },
          [](const char*, std::size_t) { return true; });
  });
  ASSERT_EQ(headers_seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(headers_seen.get(), "200 text/event-stream");
  stop();
  reader.join();
}

TEST_F(BrowserMode, RegisteredMediaIsServedToTheAppsOwnOrigin) {
  const auto file = m_home / "clip one.mp3";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("ID3-not-really-audio", out);
    std::fclose(out);
  }
  auto registered = ipc("media_register", {{"path", file.string()}});
  ASSERT_EQ(registered->status, 200) << registered->body;
  const auto url = Json::parse(registered->body).get<std::string>();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  ASSERT_TRUE(url.ends_with("/clip%20one.mp3")) << url;

  const auto host_end = url.find('/', 7);
  const auto host = url.substr(7, host_end - 7);
  httplib::Client media("127.0.0.1", std::stoi(host.substr(host.find(':') + 1)));
  const std::string own = "http://127.0.0.1:" + std::to_string(m_port);
  auto got = media.Get(url.substr(host_end).c_str(), {{"Origin", own}, {"Range", "bytes=0-2"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 206);
  EXPECT_EQ(got->body, "ID3");
  EXPECT_EQ(got->get_header_value("Access-Control-Allow-Origin"), own);

  auto folder = ipc("media_register", {{"path", m_home.path().string()}});
  EXPECT_EQ(folder->status, 400);
  EXPECT_EQ(Json::parse(folder->body)["code"], "VALIDATION");
}

// A body nested far deeper than any command takes: refused, and the program goes on answering.
TEST_F(BrowserMode, DeeplyNestedBodiesAreRefusedWithoutCrashing) {
  const std::string deep = R"({"email":)" + std::string(200'000, '[') + std::string(200'000, ']') +
                           R"(,"password":"x"})";
  auto c = client();
  auto refused =
      c.Post("/ipc/auth_login", {{"Authorization", "Bearer " + m_token}}, deep, "application/json");
  ASSERT_TRUE(refused) << "the program did not answer";
  EXPECT_EQ(refused->status, 400);
  EXPECT_THAT(Json::parse(refused->body).get<std::string>(), ::testing::HasSubstr("nested deeper"));
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

// One raw request on its own connection: the head, then up to `body` in 1 MiB pieces until the
// program answers or stops reading; gives the head of the program's answer.
std::string raw_request(int port, const std::string& head, const std::string& body = {}) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  for (std::size_t sent = 0; sent < body.size();) {
    pollfd answered{fd, POLLIN, 0};
    if (::poll(&answered, 1, 0) > 0) break;
    const auto piece = std::min<std::size_t>(body.size() - sent, 1 << 20);
    const ssize_t n = ::send(fd, body.data() + sent, piece, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The head is enough: the connection may stay open for a while after it.
  std::string answer;
  char buffer[4096];
  for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos &&
                  (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The peak resident memory of a process, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(BrowserMode, OversizedAndUnauthorisedBodiesAreRefusedBeforeTheyAreRead) {
  // Under AddressSanitizer freed blocks wait in a quarantine before they are reused, so the
  // peak would add up every refused buffer; without it the peak shows what is held at once.
  // The option is set whether or not the run set others: a build without the sanitizer ignores it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  stop();
  fclose(std::exchange(m_out, nullptr));
  start({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
  const auto head = [&](const std::string& token, std::uint64_t length) {
    return "POST /ipc/settings_get HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const long before = peak_kib(m_pid);
  ASSERT_GT(before, 0);

  // Answered from the head alone: no body byte has been sent yet.
  EXPECT_THAT(raw_request(m_port, head(m_token, 800'000'000)),
              ::testing::StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(raw_request(m_port, head(std::string(m_token.size(), '0'), 800'000'000)),
              ::testing::StartsWith("HTTP/1.1 401"));
  // A client that pushes its body anyway is cut off, and the program does not keep it.
  EXPECT_THAT(raw_request(m_port, head(m_token, 800'000'000), std::string(256u << 20, 'x')),
              ::testing::StartsWith("HTTP/1.1 413"));
  // A chunked body is counted as it arrives.
  const std::string chunked = "POST /ipc/settings_get HTTP/1.1\r\n" + host +
                              "Authorization: Bearer " + m_token +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunks;
  const std::string piece(1 << 20, 'x');
  for (int i = 0; i < 48; ++i) chunks += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  EXPECT_THAT(raw_request(m_port, chunked, chunks), ::testing::StartsWith("HTTP/1.1 413"));

  // What a refused body may cost: the bounded body itself, never what the client sent.
  EXPECT_LT(peak_kib(m_pid) - before, 96 * 1024);
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

TEST_F(BrowserMode, EventStreamsAreBoundedAndNeverStarveCommands) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  std::vector<std::promise<int>> opened(17);
  for (std::size_t i = 0; i < opened.size(); ++i) {
    readers.emplace_back([&, i] {
      auto c = client();
      c.set_read_timeout(30, 0);
      bool reported = false;
      c.Get(("/events?token=" + m_token).c_str(),
            [&](const httplib::Response& res) {
              opened[i].set_value(res.status);
              reported = true;
              return res.status == 200;
            },
            [&](const char*, std::size_t) { return !stop.load(); });
      if (!reported) opened[i].set_value(0);
    });
  }
  std::vector<int> statuses;
  for (auto& promise : opened) {
    auto status = promise.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    statuses.push_back(status.get());
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 16);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 1);

  // With every stream open, commands still answer at once.
  for (int i = 0; i < 8; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto got = ipc("settings_get");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // Not held until a stream closes, which none does before the end of the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  stop = true;
  this->stop();
  for (auto& reader : readers) reader.join();
}

struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;

  std::string header(std::string_view name) const {
    const auto at = head.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return "<absent>";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Reads one answer from a connection that may carry more: the head, then Content-Length bytes
// (none for a HEAD request). `pending` keeps what arrived of the next answer.
RawAnswer read_answer(int fd, std::string& pending, bool head_only = false) {
  RawAnswer answer;
  char buffer[65536];
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  answer.head = pending.substr(0, end);
  pending.erase(0, end + 4);
  answer.status = std::stoi(answer.head.substr(9, 3));
  const auto length_text = answer.header("Content-Length");
  const std::size_t length = head_only || length_text == "<absent>" ? 0 : std::stoul(length_text);
  while (pending.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  answer.body = pending.substr(0, length);
  pending.erase(0, length);
  return answer;
}

RawAnswer raw_round_trip(int port, const std::string& request, bool head_only = false) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string pending;
  auto answer = read_answer(fd, pending, head_only);
  ::close(fd);
  return answer;
}

// The same request for the largest page file, `times` times over, as one client would send them.
std::string asks_for_the_largest_file(const std::string& host, int times) {
  const shell::Asset* largest = nullptr;
  for (const auto path : shell::asset_paths()) {
    const auto* asset = shell::find_asset_exact(path);
    if (!largest || asset->size > largest->size) largest = asset;
  }
  std::string asks;
  for (int i = 0; i < times; ++i)
    asks += "GET " + std::string(largest->path) + " HTTP/1.1\r\n" + host + "\r\n";
  return asks;
}

// A request with two Host headers is refused whichever of them comes first, with the page's
// token too, and the connection ends.
TEST_F(BrowserMode, ARequestWithTwoHostHeadersIsRefused) {
  const std::string own = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
  const std::string other = "Host: evil.example\r\n";
  const std::string command = "POST /ipc/settings_get HTTP/1.1\r\nAuthorization: Bearer " +
                              m_token + "\r\nContent-Length: 2\r\n";
  for (const auto& hosts : {own + own, own + other, other + own}) {
    for (const auto& [start, body] :
         {std::pair<std::string, std::string>{"GET / HTTP/1.1\r\n", ""}, {command, "{}"}}) {
      const int fd = connect_loopback(m_port);
      ASSERT_GE(fd, 0);
      const std::string request = start + hosts + "\r\n" + body;
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string pending;
      const auto answer = read_answer(fd, pending);
      EXPECT_EQ(answer.status, 400) << request;
      EXPECT_EQ(answer.header("Connection"), "close") << request;
      ::close(fd);
    }
  }
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

// Whether the server has ended the connection: the next read finds the end of the stream, not
// more bytes and not the read's own time-out.
bool ends_after(int fd, const std::string& pending) {
  char byte;
  return pending.empty() && ::recv(fd, &byte, 1, 0) == 0;
}

// Every answer says what becomes of its connection in terms the client's version knows, and the
// server does what it said: an HTTP/1.0 client waits for the end of the stream unless the answer
// says keep-alive, so an answer that keeps it without saying so holds the client until a time-out.
TEST_F(BrowserMode, EachHttpVersionIsToldWhetherItsConnectionStaysOpen) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
  const auto command = [&](std::string_view version, std::string_view connection) {
    return fmt::format(
        "POST /ipc/settings_get {}\r\n{}Authorization: Bearer {}\r\n{}Content-Length: "
        "2\r\n\r\n{{}}",
        version, host, m_token, connection);
  };
  const auto page = [&](std::string_view version, std::string_view connection) {
    return fmt::format("GET / {}\r\n{}{}\r\n", version, host, connection);
  };
  const auto unauthorised = [&](std::string_view version, std::string_view connection) {
    return fmt::format("GET /events {}\r\n{}{}\r\n", version, host, connection);
  };
  // HTTP/1.0 has no chunked framing: such a body is read, and the connection ends after it, as
  // the framing cannot be trusted to have ended where the next request begins.
  const auto chunked = [&](std::string_view version, std::string_view connection) {
    return fmt::format(
        "POST /ipc/settings_get {}\r\n{}Authorization: Bearer {}\r\n{}Transfer-Encoding: "
        "chunked\r\n\r\n2\r\n{{}}\r\n0\r\n\r\n",
        version, host, m_token, connection);
  };
  struct Case {
    std::string request;
    int status;
    std::string connection;  // the answer's Connection header
  };
  const Case cases[] = {
      {command("HTTP/1.0", ""), 200, "close"},
      {command("HTTP/1.0", "Connection: keep-alive\r\n"), 200, "keep-alive"},
      {command("HTTP/1.0", "Connection: Keep-Alive\r\n"), 200, "keep-alive"},
      {command("HTTP/1.1", ""), 200, "<absent>"},
      {command("HTTP/1.1", "Connection: close\r\n"), 200, "close"},
      {page("HTTP/1.0", ""), 200, "close"},
      {page("HTTP/1.0", "Connection: keep-alive\r\n"), 200, "keep-alive"},
      {unauthorised("HTTP/1.0", "Connection: keep-alive\r\n"), 401, "keep-alive"},
      {unauthorised("HTTP/1.0", ""), 401, "close"},
      {chunked("HTTP/1.0", "Connection: keep-alive\r\n"), 200, "close"},
      {chunked("HTTP/1.1", ""), 200, "<absent>"},
  };
  for (const auto& c : cases) {
    const int fd = connect_loopback(m_port);
    ASSERT_GE(fd, 0);
    std::string pending;
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.request.size()));
    const auto first = read_answer(fd, pending);
    EXPECT_EQ(first.status, c.status) << c.request << first.head;
    EXPECT_EQ(first.header("Connection"), c.connection) << c.request << first.head;
    if (c.connection == "close") {
      EXPECT_TRUE(ends_after(fd, pending)) << c.request;
    } else {
      // A kept connection answers the next request too.
      ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.request.size()));
      const auto second = read_answer(fd, pending);
      EXPECT_EQ(second.status, c.status) << c.request << second.head;
      EXPECT_EQ(second.header("Connection"), c.connection) << c.request << second.head;
    }
    ::close(fd);
  }

  // An event stream to an HTTP/1.0 client is not chunked, and ends with its connection.
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  const std::string stream = "GET /events?token=" + m_token + " HTTP/1.0\r\n" + host + "\r\n";
  ASSERT_EQ(::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(stream.size()));
  std::string pending;
  const auto opened = read_answer(fd, pending, true);
  EXPECT_EQ(opened.status, 200) << opened.head;
  EXPECT_EQ(opened.header("Transfer-Encoding"), "<absent>") << opened.head;
  EXPECT_EQ(opened.header("Connection"), "close") << opened.head;
  ::close(fd);

  // The media server ends every connection after its answer, and says so to either version.
  const auto file = m_home / "clip.mp3";
  std::ofstream(file, std::ios::binary) << "0123456789";
  auto registered = ipc("media_register", {{"path", file.string()}});
  ASSERT_EQ(registered->status, 200) << registered->body;
  const auto url = Json::parse(registered->body).get<std::string>();
  const auto path_at = url.find('/', 7);
  const int media_port = std::stoi(url.substr(url.rfind(':', path_at) + 1));
  for (const std::string_view version : {"HTTP/1.0", "HTTP/1.1"}) {
    const int media = connect_loopback(media_port);
    ASSERT_GE(media, 0);
    const auto request = fmt::format(
        "GET {} {}\r\nHost: 127.0.0.1:{}\r\nConnection: keep-alive\r\nRange: bytes=2-4\r\n\r\n",
        url.substr(path_at), version, media_port);
    ASSERT_EQ(::send(media, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string rest;
    const auto answer = read_answer(media, rest);
    EXPECT_EQ(answer.status, 206) << version << answer.head;
    EXPECT_EQ(answer.body, "234") << version;
    EXPECT_EQ(answer.header("Connection"), "close") << version << answer.head;
    EXPECT_TRUE(ends_after(media, rest)) << version;
    ::close(media);
  }
}

TEST_F(BrowserMode, KeptAliveCommandsAnswerWithoutTheDelayedAckStall) {
  const std::string call =
      "POST /ipc/settings_get HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
      "\r\nAuthorization: Bearer " + m_token +
      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  std::string pending;
  // Two requests in one write come back as two answers, in order, on the same connection.
  ASSERT_EQ(::send(fd, (call + call).data(), 2 * call.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(2 * call.size()));
  for (int i = 0; i < 2; ++i) {
    const auto answer = read_answer(fd, pending);
    ASSERT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(Json::parse(answer.body).size(), 28u);
  }

  // The same calls on fresh connections, in alternating blocks so that both see the same load:
  // an answer held back until the client's delayed ACK costs 40 ms a call on the kept
  // connection alone, twenty times what a call costs here on a quiet machine.
  constexpr int kBlocks = 10;
  constexpr int kCallsPerBlock = 10;
  std::chrono::steady_clock::duration kept{};
  std::chrono::steady_clock::duration fresh{};
  for (int block = 0; block < kBlocks; ++block) {
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBlock; ++i) {
      ASSERT_EQ(::send(fd, call.data(), call.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(call.size()));
      const auto answer = read_answer(fd, pending);
      ASSERT_EQ(answer.status, 200) << "block " << block << ", call " << i << ": " << answer.head;
    }
    kept += std::chrono::steady_clock::now() - started;
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBlock; ++i) {
      const auto answer = raw_round_trip(m_port, call);
      ASSERT_EQ(answer.status, 200) << "block " << block << ", call " << i << ": " << answer.head;
    }
    fresh += std::chrono::steady_clock::now() - started;
  }
  ::close(fd);
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
  EXPECT_LT(kept, 2 * fresh + 500ms)
      << kBlocks * kCallsPerBlock << " calls: " << ms(kept).count() << " ms kept alive, "
      << ms(fresh).count() << " ms on new connections";
}

// A request head that trickles in a byte at a time has ten seconds in all, not ten seconds a byte:
// the server ends the connection then, long before the minute a client could keep it up for.
TEST_F(BrowserMode, AHeadThatTricklesInIsCutOffAtItsTimeOut) {
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  const auto started = std::chrono::steady_clock::now();
  const std::string start =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\nX-Slow: ";
  (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < 60s) {
    (void)::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    pollfd readable{fd, POLLIN, 0};
    char byte;
    closed = ::poll(&readable, 1, 500) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(closed) << "still open after a minute";
  // Its time starts when the server takes the connection, which may be a moment before `started`.
  EXPECT_GE(took, 9s);
}

TEST_F(BrowserMode, FloodsOfTricklingAndIdleSocketsDoNotStopThePage) {
  ASSERT_TRUE(raise_open_files(2300)) << "the test needs 2,100 open files";
  const auto file = m_home / "clip.mp3";
  {
    std::ofstream out(file, std::ios::binary);
    out << "0123456789abcdefghij";
  }
  auto registered = ipc("media_register", {{"path", file.string()}});
  ASSERT_EQ(registered->status, 200) << registered->body;
  const auto url = Json::parse(registered->body).get<std::string>();
  const auto path_at = url.find('/', 7);
  const int media_port = std::stoi(url.substr(url.rfind(':', path_at) + 1));
  const std::string media_path = url.substr(path_at);

  // The page's own calls on fresh connections: a command and a ranged media read.
  const auto page_calls = [&](const char* while_what) {
    const auto started = std::chrono::steady_clock::now();
    auto got = ipc("settings_get");
    ASSERT_TRUE(got) << while_what;
    EXPECT_EQ(got->status, 200) << while_what;
    const auto media = raw_round_trip(
        media_port, "GET " + media_path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(media_port) + "\r\nRange: bytes=10-13\r\n\r\n");
    EXPECT_EQ(media.status, 206) << while_what;
    EXPECT_EQ(media.body, "abcd") << while_what;
    // Below the ten seconds any one of the flood's sockets may take for its head, with room
    // for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << while_what;
  };

  std::vector<int> trickling;
  for (const int port : {m_port, media_port}) {
    for (int i = 0; i < 30; ++i) {
      const int fd = connect_loopback(port);
      ASSERT_GE(fd, 0);
      const std::string start =
          "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
      (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      trickling.push_back(fd);
    }
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (const int fd : trickling) (void)::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(100ms);
    }
  });
  page_calls("with 30 trickling sockets on each server");

  std::vector<int> idle;
  for (const int port : {m_port, media_port}) {
    for (int i = 0; i < 1000; ++i) {
      idle.push_back(connect_loopback(port));
      ASSERT_GE(idle.back(), 0) << "connection " << i << " to " << port;
    }
  }
  page_calls("with 1,000 idle sockets more on each server");

  done = true;
  trickle.join();
  for (const int fd : trickling) ::close(fd);
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

// The page's kept-alive connection outlasts a flood of sockets that never carry the token: at
// the limit they push out only their own, and its next command is answered on it.
TEST_F(BrowserMode, AFloodOfIdleSocketsLeavesThePagesKeptAliveConnectionOpen) {
  ASSERT_TRUE(raise_open_files(600)) << "the test needs 400 open files";
  const std::string request =
      "POST /ipc/settings_get HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
      "\r\nAuthorization: Bearer " + m_token + "\r\nContent-Length: 2\r\n\r\n{}";
  const int page = connect_loopback(m_port);
  ASSERT_GE(page, 0);
  std::string pending;
  (void)::send(page, request.data(), request.size(), MSG_NOSIGNAL);
  ASSERT_EQ(read_answer(page, pending).status, 200);

  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(connect_loopback(m_port));
    ASSERT_GE(idle.back(), 0) << "idle connection " << i;
  }
  // Each of them reached the server, which had to make room for the last 172.
  EXPECT_EQ(ipc("settings_get")->status, 200);

  (void)::send(page, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_answer(page, pending).status, 200);
  ::close(page);
  for (const int fd : idle) ::close(fd);
}

// Clients that each ask for the largest page file ten times and read nothing take every place
// the server keeps. The page's commands, which carry the token, are answered all the same, and
// the clients make room for page files as well, long before the server would give them up.
TEST_F(BrowserMode, ClientsThatAskAndNeverReadDoNotLockThePageOut) {
  ASSERT_TRUE(raise_open_files(600)) << "the test needs 300 open files";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
  const std::string asks = asks_for_the_largest_file(host, 10);

  std::vector<int> silent;
  for (int i = 0; i < 130; ++i) {
    const int fd = connect_loopback(m_port, 10s, 4096);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, asks.data(), asks.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(asks.size()));
    silent.push_back(fd);
  }
  // Until each of them has been answered in part, or closed.
  const auto settled = [&] {
    for (const int fd : silent) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN) return false;
    }
    return true;
  };
  const auto settling = std::chrono::steady_clock::now() + 60s;
  while (!settled() && std::chrono::steady_clock::now() < settling)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(settled());

  for (int i = 0; i < 5; ++i) {
    auto got = ipc("settings_get");
    ASSERT_TRUE(got) << "command " << i << ": " << httplib::to_string(got.error());
    EXPECT_EQ(got->status, 200) << "command " << i;
  }
  // More page files than the flood left idle sockets to take the place of, far sooner than the
  // thirty seconds after which the server gives up on an answer altogether.
  const std::string page = "GET / HTTP/1.1\r\n" + host + "\r\n";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int served = 0;
  while (served < 5 && std::chrono::steady_clock::now() < deadline) {
    if (raw_round_trip(m_port, page).status == 200) {
      ++served;
    } else {
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_EQ(served, 5);
  for (const int fd : silent) ::close(fd);
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

// Clients that ask for the largest page file over and over and read it slowly but steadily, so
// that no answer ever stalls, hold every place the server keeps for as long as they like. The
// page's own files, which carry no token, still find room: a newcomer at the limit takes the
// place of the file answer to a tokenless socket that began longest ago.
TEST_F(BrowserMode, ClientsThatReadSlowlyOnPurposeDoNotLockThePageOut) {
  ASSERT_TRUE(raise_open_files(600)) << "the test needs 300 open files";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
  const std::string asks = asks_for_the_largest_file(host, 30);

  std::vector<int> slow;
  for (int i = 0; i < 130; ++i) {
    const int fd = connect_loopback(m_port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, asks.data(), asks.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(asks.size()));
    slow.push_back(fd);
  }
  // Each socket takes 64 KB ten times a second: steady progress, well within the server's
  // patience for an answer that makes none, and far slower than its answers could go (a minute
  // for each socket's asks).
  std::vector<std::size_t> received(slow.size());
  std::atomic<bool> done = false;
  std::thread reader([&] {
    std::vector<char> buffer(64 * 1024);
    while (!done) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        const ssize_t n = ::recv(slow[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) received[i] += static_cast<std::size_t>(n);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  // Until the server has taken up the flood: most of its sockets are being answered.
  std::this_thread::sleep_for(3s);

  auto got = ipc("settings_get");
  ASSERT_TRUE(got) << httplib::to_string(got.error());
  EXPECT_EQ(got->status, 200);
  // Five page files, within a time far below what the flood's answers would take to finish.
  const std::string page = "GET / HTTP/1.1\r\n" + host + "\r\n";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int served = 0;
  int refused = 0;
  while (served < 5 && std::chrono::steady_clock::now() < deadline) {
    if (raw_round_trip(m_port, page).status == 200) {
      ++served;
    } else {
      ++refused;
      std::this_thread::sleep_for(200ms);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(served, 5) << refused << " refused";
  const auto reading =
      std::count_if(received.begin(), received.end(), [](std::size_t bytes) { return bytes > 0; });
  EXPECT_GE(reading, 100) << "the flood was not being answered; the test proves nothing";
  for (const int fd : slow) ::close(fd);
  EXPECT_EQ(ipc("settings_get")->status, 200);
}

// The server gives up on an answer that the client has taken nothing of for thirty seconds, not
// on one that the client is still taking after thirty seconds: a long answer read slowly but
// steadily arrives whole.
TEST_F(BrowserMode, ALongAnswerReadSlowlyButSteadilyArrivesWhole) {
  // Control characters go out six times as long: an answer of some 48 MB, far more than the
  // sockets' buffers hold.
  // Storing it takes seconds under the sanitizers on a busy machine, longer than the ten that
  // commands are given elsewhere here; this call is only the set-up.
  auto c = client();
  c.set_read_timeout(300, 0);
  c.set_write_timeout(300, 0);
  auto created = c.Post("/ipc/notes_create", {{"Authorization", "Bearer " + m_token}},
                        Json{{"input", {{"contentHtml", std::string(4'000'000, '\x01')}}}}.dump(),
                        "application/json");
  ASSERT_TRUE(created) << httplib::to_string(created.error());
  ASSERT_EQ(created->status, 200);
  const auto id = Json::parse(created->body)["id"].get<std::string>();

  const int fd = connect_loopback(m_port, 30s, 4096);
  ASSERT_GE(fd, 0);
  const std::string body = Json{{"id", id}}.dump();
  const std::string request =
      "POST /ipc/notes_get HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
      "\r\nAuthorization: Bearer " + m_token +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // A little at a time, never pausing for more than a moment, until well past the thirty
  // seconds; then the rest as fast as it comes.
  std::string received;
  char buffer[16 * 1024];
  std::optional<std::chrono::steady_clock::time_point> first_byte;
  bool ended = false;
  while (!first_byte || std::chrono::steady_clock::now() - *first_byte < 35s) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended = true;
      break;
    }
    if (!first_byte) first_byte = std::chrono::steady_clock::now();
    received.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(ended) << "the answer ended after " << received.size() << " bytes";
  const auto head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const auto length_at = received.find("Content-Length: ");
  ASSERT_LT(length_at, head_end);
  const auto length = std::stoull(received.substr(length_at + 16));
  while (received.size() < head_end + 4 + length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ASSERT_EQ(received.size(), head_end + 4 + length) << "the answer was cut off";
  const auto note = Json::parse(received.substr(head_end + 4));
  EXPECT_EQ(note["id"], id);
  EXPECT_EQ(note["contentHtml"].get<std::string>().size(), 4'000'000u);
}

TEST_F(BrowserMode, FilesGoOutAsStoredToClientsThatUnpackThemAndCommandsNeverPacked) {
  // The largest script: what a page load waits for longest.
  const shell::Asset* script = nullptr;
  for (const auto path : shell::asset_paths()) {
    const auto* asset = shell::find_asset_exact(path);
    if (path.ends_with(".js") && (!script || asset->size > script->size)) script = asset;
  }
  ASSERT_NE(script, nullptr);
  const auto plain = shell::asset_body(*script);
  ASSERT_TRUE(plain);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";

  struct Case {
    std::string accept;
    bool packed;
  };
  const Case cases[] = {
      {"", false},
      {"Accept-Encoding: gzip, deflate, br, zstd\r\n", true},
      {"Accept-Encoding: gzip\r\n", false},
      {"Accept-Encoding: br;q=0, gzip\r\n", false},
  };
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      const auto answer = raw_round_trip(
          m_port,
          method + " " + std::string(script->path) + " HTTP/1.1\r\n" + host + c.accept + "\r\n",
          method == "HEAD");
      const auto shown = method + " with " + (c.accept.empty() ? "no Accept-Encoding" : c.accept);
      ASSERT_EQ(answer.status, 200) << shown;
      EXPECT_EQ(answer.header("Content-Encoding"), c.packed ? "br" : "<absent>") << shown;
      EXPECT_EQ(answer.header("Vary"), "Accept-Encoding") << shown;
      EXPECT_EQ(answer.header("Content-Type"), script->mime) << shown;
      const std::string_view expected = c.packed ? script->brotli : std::string_view(*plain);
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(expected.size())) << shown;
      if (method == "GET") {
        EXPECT_TRUE(answer.body == expected) << shown;
      }
    }
  }

  const auto command = raw_round_trip(
      m_port, "POST /ipc/settings_get HTTP/1.1\r\n" + host + "Authorization: Bearer " + m_token +
                  "\r\nAccept-Encoding: br, gzip\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_EQ(command.status, 200);
  EXPECT_EQ(command.header("Content-Encoding"), "<absent>");
  EXPECT_EQ(Json::parse(command.body).size(), 28u);
}

TEST_F(BrowserMode, PluginCallsPassTheWindowsCapabilityCheck) {
  auto refused = ipc("plugin:google-auth|sign_in", {{"payload", {{"serverClientId", "x"}}}});
  ASSERT_EQ(refused->status, 400);
  EXPECT_EQ(Json::parse(refused->body), "Command plugin:google-auth|sign_in not allowed by ACL");
  auto log = ipc("plugin:log|log", {{"level", 1}, {"message", "x"}});
  ASSERT_EQ(log->status, 400);
  EXPECT_EQ(Json::parse(log->body), "Command plugin:log|log not allowed by ACL");
}

// Two programs started at the same moment on a fresh data folder both get through set-up: the
// second must not trip over the first one's migrations and end in the fatal path.
TEST(BrowserModeStarts, PairedStartsOnAFreshFolderBothServe) {
  for (int pair = 0; pair < 20; ++pair) {
    TempDir home;
    std::vector<std::string> entries;
    for (char** var = environ; *var; ++var) {
      const std::string_view entry = *var;
      const auto name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "XDG_DATA_HOME" && name != "XDG_STATE_HOME" &&
          name != "DBUS_SESSION_BUS_ADDRESS") {
        entries.emplace_back(entry);
      }
    }
    entries.push_back("HOME=" + home.path().string());
    entries.push_back("XDG_DATA_HOME=" + (home / "data").string());
    entries.push_back("XDG_STATE_HOME=" + (home / "state").string());
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=");
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pids[2] = {-1, -1};
    FILE* outs[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, out[0]);
      posix_spawn_file_actions_addclose(&actions, out[1]);
      char* argv[] = {const_cast<char*>(PAVENDOR_BINARY), const_cast<char*>("--serve"), nullptr};
      ASSERT_EQ(posix_spawn(&pids[i], PAVENDOR_BINARY, &actions, nullptr, argv, envp.data()), 0);
      posix_spawn_file_actions_destroy(&actions);
      close(out[1]);
      outs[i] = fdopen(out[0], "r");
    }
    for (int i = 0; i < 2; ++i) {
      char line[512] = {};
      const bool answered = fgets(line, sizeof line, outs[i]) != nullptr;
      EXPECT_TRUE(answered && std::string_view(line).starts_with("serving http://127.0.0.1:"))
          << "pair " << pair << ", program " << i << ": " << line;
      // A stop right after start-up ends cleanly too, whichever thread the signal reaches.
      kill(pids[i], SIGTERM);
      int status = 0;
      waitpid(pids[i], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "pair " << pair << ", program " << i << ": status " << status;
      fclose(outs[i]);
    }
  }
}

class BrowserModeSignIn : public BrowserMode {
 protected:
  void SetUp() override {
    const std::string token =
        "eyJhbGciOiJIUzI1NiJ9." + base64url_encode(R"({"sub":"u7"})") + ".c2ln";
    m_backend.reply("POST", "/auth/login", 200, Json{{"access_token", token}}.dump());
    m_backend.reply(
        "GET", "/auth/me", 200,
        R"({"id":"u7","email":"learner@example.com","profile":{"display_name":"Dilnoza"}})");
    start({{"KEPRA_API_URL", m_backend.base_url()}, {"no_proxy", "127.0.0.1,localhost"}});
  }

  pavendor::testing::FakeHttpServer m_backend;
};

TEST_F(BrowserModeSignIn, SignInSwitchesToTheAccountsOwnDatabase) {
  auto before = ipc("settings_storage_info");
  ASSERT_EQ(before->status, 200) << before->body;
  EXPECT_TRUE(Json::parse(before->body)["databasePath"].get<std::string>().ends_with(
      "app.pavendor.desktop/pavendor.db"));

  auto login = ipc("auth_login", {{"email", "learner@example.com"}, {"password", "secret-pass-1"}});
  ASSERT_EQ(login->status, 200) << login->body;
  EXPECT_EQ(Json::parse(login->body),
            (Json{{"id", "u7"}, {"email", "learner@example.com"}, {"displayName", "Dilnoza"}}));

  auto after = ipc("settings_storage_info");
  ASSERT_EQ(after->status, 200);
  EXPECT_TRUE(Json::parse(after->body)["databasePath"].get<std::string>().ends_with(
      "app.pavendor.desktop/users/u7/pavendor.db"));
  auto status = ipc("auth_status");
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(Json::parse(status->body)["authenticated"], true);

  auto logout = ipc("auth_logout");
  ASSERT_EQ(logout->status, 200) << logout->body;
  auto signed_out = ipc("settings_storage_info");
  EXPECT_TRUE(Json::parse(signed_out->body)["databasePath"].get<std::string>().ends_with(
      "app.pavendor.desktop/pavendor.db"));
}

}  // namespace
}  // namespace pavendor
