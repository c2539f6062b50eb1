// Serves one 512 MiB file from the media server and from nginx on loopback and compares
// throughput and time to first byte for whole-file and ranged reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "media.hpp"

namespace fs = std::filesystem;
using namespace pavendor;

// Handed to posix_spawnp so that nginx inherits this process's environment.
extern char** environ;

namespace {

// Both the size written to disk and the byte count each whole-file fetch must deliver.
constexpr std::uint64_t kFileSize = 512ull * 1024 * 1024;

struct Sample {
  double total_s = 0;
  double ttfb_s = 0;
  std::uint64_t bytes = 0;
};

// curl treats any return value other than the size it offered as a write error and ends the
// transfer, so the full count is returned although the data is dropped.
std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* user) {
  *static_cast<std::uint64_t*>(user) += size * n;
  return size * n;
}

// Keeps one curl handle for all fetches, so setting up a handle is not part of the measured
// requests.
class Client {
 public:
  Client() : m_curl(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(m_curl); }

  Sample fetch(const std::string& url, const std::string& range, std::uint64_t expected) {
    Sample sample;
    // Clears the options of the previous fetch; otherwise its range would still apply to a later
    // whole-file request.
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    // Bypasses any proxy set in the environment, so requests go straight to loopback.
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);  // our server closes after each answer
    curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &sample.bytes);
    if (!range.empty()) curl_easy_setopt(m_curl, CURLOPT_RANGE, range.c_str());
    CURLcode code = curl_easy_perform(m_curl);
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    // The exact byte count also catches an ignored range: a 64 KiB request expects 65,536 bytes,
    // so a 200 answer carrying the whole file is rejected.
    if (code != CURLE_OK || sample.bytes != expected || (status != 200 && status != 206)) {
      throw std::runtime_error(fmt::format("fetch {} [{}] failed: {}, status {}, {} bytes", url,
                                           range, curl_easy_strerror(code), status, sample.bytes));
    }
    // curl reports both times in microseconds from the start of the request, so connecting is
    // included in each; 1,500 becomes 0.0015 s.
    curl_off_t total = 0, start = 0;
    curl_easy_getinfo(m_curl, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(m_curl, CURLINFO_STARTTRANSFER_TIME_T, &start);
    sample.total_s = static_cast<double>(total) / 1e6;
    sample.ttfb_s = static_cast<double>(start) / 1e6;
    return sample;
  }

 private:
  CURL* m_curl;
};

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves the port at 0, which asks the kernel to choose an unused one;
  // getsockname then reads which it chose. The socket is closed again so that nginx can listen
  // there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void write_test_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // 131,072 words of 8 bytes make a 1 MiB block, so 512 passes write the file. The file size must
  // stay a multiple of the block size, or the last block would overshoot it.
  std::vector<std::uint64_t> block(1024 * 1024 / 8);
  // The xorshift state must not start at zero, since it would then stay zero. It carries over from
  // block to block, so the blocks differ.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < kFileSize; written += block.size() * 8) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
}

// Runs an nginx of its own for the lifetime of the object, with configuration, logs and temporary
// files all under dir.
class Nginx {
 public:
  Nginx(const fs::path& dir, const fs::path& root, std::uint16_t port) {
    fs::create_directories(dir / "tmp");
    // Doubled braces come out as single ones, while {0}, {1} and {2} take the directory, port and
    // root. With daemon and master process off, nginx stays a single foreground process, so m_pid
    // is the process that serves and receives the signal.
    std::ofstream(dir / "nginx.conf") << fmt::format(
        R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path {0}/tmp/body;
  proxy_temp_path {0}/tmp/proxy;
  fastcgi_temp_path {0}/tmp/fastcgi;
  uwsgi_temp_path {0}/tmp/uwsgi;
  scgi_temp_path {0}/tmp/scgi;
  types {{ video/mp4 mp4; }}
  server {{
    listen 127.0.0.1:{1};
    root {2};
    location / {{ }}
  }}
}}
)",
        dir.string(), port, root.string());
    // Named strings, because argv holds pointers into them that must stay valid until the spawn
    // call returns.
    std::string prefix = dir.string(), conf = (dir / "nginx.conf").string(),
                log = (dir / "error.log").string();
    std::vector<char*> argv = {const_cast<char*>("nginx"),
                               const_cast<char*>("-p"),
                               prefix.data(),
                               const_cast<char*>("-c"),
                               conf.data(),
                               const_cast<char*>("-e"),
                               log.data(),
                               nullptr};
    // If this throws, the destructor does not run, so kill is never called with the initial -1,
    // which would signal every process the user may signal.
    if (posix_spawnp(&m_pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("nginx could not be started (apt-get install nginx)");
    }
  }
  // Waiting after the signal reaps the child and makes sure it has exited before main deletes the
  // directory it uses.
  ~Nginx() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};

// Polls up to 100 times with 50 ms pauses, so it gives up after about 5 seconds of sleeping. A
// refused connection and any status but 200 both count as not ready.
void wait_until_up(const std::string& url) {
  for (int i = 0; i < 100; ++i) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Sends a HEAD request, so polling does not transfer the 512 MiB body.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK && status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(url + " did not come up");
}

struct Totals {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::vector<double> ttfb;

  void add(const Sample& s) {
    seconds += s.total_s;
    bytes += s.bytes;
    ttfb.push_back(s.ttfb_s);
  }
  // Divides all bytes by all time, so slow requests weigh more: 1 MiB in 1 ms and 1 MiB in 3 ms
  // give 500 MiB/s, not the mean of the two rates.
  double mib_per_s() const { return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds; }
  // Takes a quantile from 0 to 1 and needs at least one sample. Sorting in place loses the request
  // order, which is harmless because pair ratios are kept separately. The index is cut down: for 8
  // samples, 0.5 * 7 gives 3.
  double ttfb_us(double quantile) {
    std::sort(ttfb.begin(), ttfb.end());
    return ttfb[static_cast<std::size_t>(quantile * static_cast<double>(ttfb.size() - 1))] * 1e6;
  }
};

// Takes a copy so that the caller's order survives the sort; the list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Scenario {
  const char* name;
  int requests;
  std::uint64_t length;  // 0: the whole file
};

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // mkdtemp replaces the X's in this buffer, so afterwards pattern holds the name of the directory
  // it created.
  std::string pattern = (fs::temp_directory_path() / "media-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::create_directories(dir / "www");
  const fs::path file = dir / "www" / "movie.mp4";
  write_test_file(file);

  MediaServer server = start_media_server();
  if (!server.address) return 1;
  const std::string ours = register_media(server, file.string()).value();
  const std::uint16_t nginx_port = free_port();
  const std::string theirs = fmt::format("http://127.0.0.1:{}/movie.mp4", nginx_port);
  int status = 0;
  // The objects created in this block are destroyed at its end, so nginx has stopped and the
  // client's handle is released before the directory and curl's global state go.
  try {
    Nginx nginx(dir / "nginx", dir / "www", nginx_port);
    wait_until_up(theirs);
    wait_until_up(ours);

    Client client;
    client.fetch(ours, "", kFileSize);  // page cache warm for both
    client.fetch(theirs, "", kFileSize);

    // Each count applies to both servers: 8 whole files are 4 GiB per server, 400 ranges of 1 MiB
    // are 400 MiB, and 2,000 of 64 KiB are 125 MiB.
    const Scenario scenarios[] = {
        {"whole file (512 MiB)", 8, 0},
        {"ranges of 1 MiB", 400, 1024 * 1024},
        {"ranges of 64 KiB", 2000, 64 * 1024},
    };
    std::printf("%-22s %12s %12s %8s   %14s %14s %8s\n", "", "ours MiB/s", "nginx MiB/s", "ratio",
                "ours TTFB us", "nginx TTFB us", "ratio");
    std::mt19937_64 random(42);
    for (const Scenario& s : scenarios) {
      Totals a, b;
      // Ratios of back-to-back pairs hold up better than totals when the machine's load drifts.
      std::vector<double> speed_ratios, ttfb_ratios;
      for (int i = 0; i < s.requests; ++i) {
        std::string range;
        std::uint64_t length = kFileSize;
        if (s.length) {
          // The remainder keeps the whole range inside the file, so the full length can be
          // delivered.
          std::uint64_t first = random() % (kFileSize - s.length);
          // HTTP ranges include their last byte, hence the - 1: starting at 100, 65,536 bytes are
          // "100-65635".
          range = fmt::format("{}-{}", first, first + s.length - 1);
          length = s.length;
        }
        // Alternate which server goes first so that neither always meets a colder cache.
        Sample x, y;
        if (i % 2 == 0) {
          x = client.fetch(ours, range, length);
          y = client.fetch(theirs, range, length);
        } else {
          y = client.fetch(theirs, range, length);
          x = client.fetch(ours, range, length);
        }
        a.add(x);
        b.add(y);
        // Both fetches moved the same number of bytes, so the inverse ratio of times is the ratio
        // of speeds: 2 ms for nginx against 1 ms for ours gives 2.00. The TTFB ratio below is not
        // inverted, so there lower is better.
        speed_ratios.push_back(y.total_s / x.total_s);
        ttfb_ratios.push_back(x.ttfb_s / y.ttfb_s);
      }
      std::printf("%-22s %12.0f %12.0f %8.2f   %14.0f %14.0f %8.2f\n", s.name, a.mib_per_s(),
                  b.mib_per_s(), median(speed_ratios), a.ttfb_us(0.5), b.ttfb_us(0.5),
                  median(ttfb_ratios));
    }
    std::printf(
        "MiB/s over all requests, TTFB median; ratios are medians over back-to-back pairs:\n"
        "throughput ours / nginx (higher is better), TTFB ours / nginx (lower is better)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media_bench: %s\n", e.what());
    status = 1;
  }
  // The overload with an error code does not throw on a failed deletion, which would escape main
  // here, outside the try block.
  std::error_code ec;
  fs::remove_all(dir, ec);
  curl_global_cleanup();
  return status;
}
