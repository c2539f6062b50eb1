#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace pavendor::log {

enum class Level { Error, Warn, Info };

std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", date and time in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// The log file: kept below a size limit by starting afresh (no older copies are kept).
class RotatingFile {
 public:
  static constexpr std::uintmax_t kDefaultLimit = 40'000;

  explicit RotatingFile(std::filesystem::path path, std::uintmax_t limit = kDefaultLimit);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  bool is_open() const { return m_file != nullptr; }
  void write(std::string_view line);

 private:
  void open_fresh();

  std::filesystem::path m_path;
  std::uintmax_t m_limit;
  std::FILE* m_file = nullptr;
  std::uintmax_t m_size = 0;
};

// The log file in `log_dir`.
std::filesystem::path file_in(const std::filesystem::path& log_dir);

// Adds the file output `pavendor.log` in `log_dir` (created when missing). Standard error is
// always an output. Returns false when the file cannot be opened; logging then goes on to
// standard error alone.
bool init(const std::filesystem::path& log_dir);
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

// Collects every record written while it lives, for tests and diagnostics.
class Capture {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string message;
  };

  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Messages only, in order.
  std::vector<std::string> messages() const;
  void clear();

  void add(Record record);

 private:
  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
};

}  // namespace pavendor::log
