// Times the browser mode's transport the way a page meets it, each figure beside its baseline in
// the same run:
//   - the largest script and the largest file of the front end, and a 500-word vocabulary_page,
//     fetched with Chromium's Accept-Encoding (Brotli accepted) against without it;
//   - a command on a kept-alive connection against the same command on a new connection each;
//   - sixteen clients calling at once on kept-alive connections (commands per second).
//
//   serve_bench [program] [earlier program]
//
// The program is `pavendor` (its browser mode); an earlier build given as the second argument is
// measured the same way in the same run, and its figures printed beside. The programs' log goes
// to standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json.hpp"
#include "shell/assets.hpp"
#include "support/big_account.hpp"
#include "support/served_program.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using namespace pavendor::bench;

namespace {

// add_words saves this many words and the page request asks for the same number, so
// vocabulary_page answers with the whole account.
constexpr int kWords = 500;
constexpr int kLatencyCalls = 200;
constexpr int kClients = 16;
constexpr int kCallsPerClient = 100;
constexpr std::string_view kChromiumEncodings = "gzip, deflate, br, zstd";

// A client connection that reads answers framed by Content-Length. When the server ends the
// connection after an answer, the next call opens a new one, as a browser would.
class Connection {
 public:
  explicit Connection(int port) : m_port(port) { open(); }
  ~Connection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one request and reads its answer; gives the body's size.
  std::size_t call(const std::string& request) {
    if (m_fd < 0) open();
    // send may take only part of the request, so the view shrinks by what was taken until nothing
    // is left. MSG_NOSIGNAL makes a broken connection an error return here; otherwise SIGPIPE
    // would end the benchmark.
    for (std::string_view rest = request; !rest.empty();) {
      const ssize_t n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("the browser mode closed the connection");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The head ends at the first blank line. One recv may bring part of it, or the head with some
    // of the body, so bytes gather in m_pending until the separator is there.
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) fill();
    const std::string head = m_pending.substr(0, end);
    m_pending.erase(0, end + 4);
    if (!head.starts_with("HTTP/1.1 200")) {
      throw std::runtime_error("the browser mode answered " + head.substr(0, head.find('\r')));
    }
    // The leading line break ties the match to the start of a header line, and the spelling must
    // match exactly. The searched text is 18 characters long (2 + 14 + 2), so the number starts at
    // at + 18; stoul stops at the line's end.
    const auto at = head.find("\r\nContent-Length: ");
    if (at == std::string::npos) throw std::runtime_error("an answer without Content-Length");
    const std::size_t length = std::stoul(head.substr(at + 18));
    while (m_pending.size() < length) fill();
    m_pending.erase(0, length);
    // With the server gone, leftover bytes must not be taken for the start of the next
    // connection's answer, so the buffer goes with the socket. The -1 tells the next call to open
    // again.
    if (head.find("\r\nConnection: close") != std::string::npos) {
      ::close(m_fd);
      m_fd = -1;
      m_pending.clear();
    }
    // Content-Length counts the bytes sent, so for a compressed answer this is the compressed
    // size.
    return length;
  }

 private:
  void open() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("could not connect to the browser mode");
    }
  }

  // Blocks for one recv of at most 64 KiB and appends it. Zero means the server closed and a
  // negative value an error; both end the call, since an answer is still owed.
  void fill() {
    char buffer[1 << 16];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the browser mode closed the connection");
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }

  int m_port;
  int m_fd = -1;
  std::string m_pending;
};

// An empty encodings leaves the Accept-Encoding header out altogether, which is how the callers
// ask for the uncompressed baseline.
std::string get_request(const testing::ServedProgram& program, std::string_view path,
                        std::string_view encodings) {
  std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", path, program.port());
  if (!encodings.empty()) request += fmt::format("Accept-Encoding: {}\r\n", encodings);
  return request + "\r\n";
}

std::string command_request(const testing::ServedProgram& program, std::string_view name,
                            const Json& args, std::string_view encodings = kChromiumEncodings) {
  const std::string body = args.dump();
  std::string request = fmt::format(
      "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n",
      name, program.port(), program.token(), body.size());
  if (!encodings.empty()) request += fmt::format("Accept-Encoding: {}\r\n", encodings);
  return request + "\r\n" + body;
}

// One request on a new connection, in milliseconds; `size` gets the body's size.
double timed_fresh(int port, const std::string& request, std::size_t* size = nullptr) {
  // The clock starts before the connect, so its cost is part of the figure. The socket closes when
  // the function returns, after ms is taken, and so isn't timed.
  const auto start = Clock::now();
  Connection connection(port);
  const auto length = connection.call(request);
  const double ms = ms_since(start);
  if (size) *size = length;
  return ms;
}

// Saves the words one after another over one connection, waiting for each answer; an answer other
// than 200 throws out of call() and ends the benchmark before this program is timed.
void add_words(const testing::ServedProgram& program) {
  Connection connection(program.port());
  const std::string filler =
      "a longer text of the kind a learner keeps beside a word, written out to a realistic "
      "length so that the page carries what a real account carries ";
  for (int i = 0; i < kWords; ++i) {
    const Json input = {
        {"word", fmt::format("word{:04}", i)},
        {"translation", fmt::format("tarjima {}", i)},
        {"definition", filler},
        {"example", "An example sentence with the word in it, as one would read it."},
        {"contextSentence", filler},
        {"personalNote", filler + filler}};
    connection.call(command_request(program, "vocabulary_save", {{"input", input}}));
  }
}

// report() reads the values by position: a measured figure, then its baseline, and so on, with one
// unpaired rate at the end. A new figure has to be added in that pattern.
struct Figures {
  std::vector<std::pair<std::string, double>> values;  // in the order printed
  void add(std::string name, double value) { values.emplace_back(std::move(name), value); }
};

struct Target {
  std::string label;
  std::string path;
};

// Starts the program on an empty home directory, fills its account and times it there. The process
// id in the directory's name keeps two benchmarks running at once apart.
Figures measure(const std::string& binary, const std::vector<Target>& files) {
  const fs::path home = fs::temp_directory_path() / fmt::format("serve-bench-{}", ::getpid());
  fs::remove_all(home);
  fs::create_directories(home);
  Figures figures;
  {
    testing::ServedProgram program(home, binary);
    if (!program.started()) throw std::runtime_error(binary + " did not start");
    add_words(program);
    const int port = program.port();
    const std::string page = command_request(program, "vocabulary_page",
                                             {{"filter", {{"limit", kWords}}}}, kChromiumEncodings);
    const std::string page_plain =
        command_request(program, "vocabulary_page", {{"filter", {{"limit", kWords}}}}, "");
    const std::string settings = command_request(program, "settings_get", Json::object());

    // Interleaved, so that neither side always runs on a machine another left busy.
    for (const auto& file : files) {
      // Both sides fetch on a new connection. The sizes are overwritten on every run, so the
      // labels show those of the last one.
      std::vector<double> packed, plain;
      std::size_t packed_size = 0, plain_size = 0;
      for (int run = 0; run < kRuns; ++run) {
        packed.push_back(
            timed_fresh(port, get_request(program, file.path, kChromiumEncodings), &packed_size));
        plain.push_back(timed_fresh(port, get_request(program, file.path, ""), &plain_size));
      }
      // Compressed first, baseline second, as report() expects. The division rounds down: 2,047
      // bytes print as 1 KB.
      figures.add(fmt::format("{} with br ({} KB)", file.label, packed_size / 1024),
                  median(packed));
      figures.add(fmt::format("{} without ({} KB)", file.label, plain_size / 1024), median(plain));
    }
    {
      std::vector<double> packed, plain;
      std::size_t packed_size = 0, plain_size = 0;
      for (int run = 0; run < kRuns; ++run) {
        packed.push_back(timed_fresh(port, page, &packed_size));
        plain.push_back(timed_fresh(port, page_plain, &plain_size));
      }
      figures.add(fmt::format("vocabulary_page of {} with br ({} KB)", kWords, packed_size / 1024),
                  median(packed));
      figures.add(fmt::format("vocabulary_page of {} without ({} KB)", kWords, plain_size / 1024),
                  median(plain));
    }
    {
      std::vector<double> kept, fresh;
      // One untimed call comes first, so that neither the connect nor the first answer on this
      // connection counts towards the kept-alive figure.
      Connection connection(port);
      connection.call(settings);
      for (int i = 0; i < kLatencyCalls; ++i) {
        const auto start = Clock::now();
        connection.call(settings);
        kept.push_back(ms_since(start));
        fresh.push_back(timed_fresh(port, settings));
      }
      figures.add("settings_get kept alive", median(kept));
      figures.add("settings_get on a new connection", median(fresh));
    }
    {
      std::atomic<int> failed = 0;
      const auto start = Clock::now();
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        // An exception leaving a thread would terminate the whole program, so it is caught and
        // counted, and that client makes no more calls. The connects fall within the timed span.
        clients.emplace_back([&] {
          try {
            Connection connection(port);
            for (int i = 0; i < kCallsPerClient; ++i) connection.call(settings);
          } catch (const std::exception&) {
            ++failed;
          }
        });
      }
      for (auto& client : clients) client.join();
      const double seconds = ms_since(start) / 1000;
      // 16 clients with 100 calls make 1,600 commands; in 0.5 s that is 3,200 per second.
      figures.add(fmt::format("{} kept-alive clients, commands per second{}", kClients,
                              failed ? fmt::format(" ({} clients cut off)", failed.load()) : ""),
                  kClients * kCallsPerClient / seconds);
    }
  }
  // The inner block has ended, so the program object is gone before its home directory is deleted.
  fs::remove_all(home);
  return figures;
}

// The loop stops before the last value. With two files there are nine: pairs start at 0, 2, 4 and
// 6, index 8 fails the i + 1 < 9 test and is printed below as a rate. A ratio under 1 means the
// first of the pair was faster.
void report(const std::string& name, const Figures& figures) {
  std::printf("%s\n", name.c_str());
  const auto& v = figures.values;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    std::printf("  %-52s %9.3f ms\n  %-52s %9.3f ms   ratio %.2fx (goal at most 1.5x)\n",
                v[i].first.c_str(), v[i].second, v[i + 1].first.c_str(), v[i + 1].second,
                v[i].second / v[i + 1].second);
  }
  std::printf("  %-52s %9.0f\n", v.back().first.c_str(), v.back().second);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string program = argc > 1 ? argv[1] : PAVENDOR_BINARY;
    // The largest script (the start-up script) and the largest file (the PDF reader's worker).
    const shell::Asset* script = nullptr;
    const shell::Asset* largest = nullptr;
    for (const auto path : shell::asset_paths()) {
      const auto* asset = shell::find_asset_exact(path);
      if (path.ends_with(".js") && (!script || asset->size > script->size)) script = asset;
      if (!largest || asset->size > largest->size) largest = asset;
    }
    std::vector<Target> files = {{"largest script", std::string(script->path)}};
    if (largest != script) files.push_back({"largest file", std::string(largest->path)});
    std::printf(
        "load before: %.2f; %d runs each, medians\n",
        [] {
          double load = 0;
          if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf", &load) != 1) load = 0;
            std::fclose(f);
          }
          return load;
        }(),
        kRuns);
    report(program, measure(program, files));
    // The earlier program is asked for the same paths, which come from this benchmark's own asset
    // list. It starts after the first has finished.
    if (argc > 2) report(argv[2], measure(argv[2], files));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
