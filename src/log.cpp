#include "log.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <system_error>

namespace pavendor::log {
namespace {

std::mutex g_mutex;
std::unique_ptr<RotatingFile> g_file;
std::vector<Capture*> g_captures;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                     level_name(level), message);
}

RotatingFile::RotatingFile(std::filesystem::path path, std::uintmax_t limit)
    : m_path(std::move(path)), m_limit(limit) {
  std::error_code ec;
  const auto existing = std::filesystem::file_size(m_path, ec);
  if (!ec && existing >= m_limit) std::filesystem::remove(m_path, ec);
  m_file = std::fopen(m_path.c_str(), "ab");
  if (m_file) {
    ec.clear();
    const auto size = std::filesystem::file_size(m_path, ec);
    m_size = ec ? 0 : size;
  }
}

RotatingFile::~RotatingFile() {
  if (m_file) std::fclose(m_file);
}

void RotatingFile::open_fresh() {
  if (m_file) std::fclose(m_file);
  std::error_code ec;
  std::filesystem::remove(m_path, ec);
  m_file = std::fopen(m_path.c_str(), "wb");
  m_size = 0;
}

void RotatingFile::write(std::string_view line) {
  if (!m_file) return;
  if (m_size > 0 && m_size + line.size() > m_limit) open_fresh();
  if (!m_file) return;
  const auto written = std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
  m_size += written;
}

std::filesystem::path file_in(const std::filesystem::path& log_dir) {
  return log_dir / "pavendor.log";
}

bool init(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  auto file = std::make_unique<RotatingFile>(file_in(log_dir));
  std::lock_guard lock(g_mutex);
  if (!file->is_open()) {
    g_file.reset();
    return false;
  }
  g_file = std::move(file);
  return true;
}

void shutdown() {
  std::lock_guard lock(g_mutex);
  g_file.reset();
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto line = format_line(std::chrono::system_clock::now(), target, level, message);
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (g_file) g_file->write(line);
  for (auto* capture : g_captures) {
    capture->add({level, std::string(target), std::string(message)});
  }
}

Capture::Capture() {
  std::lock_guard lock(g_mutex);
  g_captures.push_back(this);
}

Capture::~Capture() {
  std::lock_guard lock(g_mutex);
  std::erase(g_captures, this);
}

void Capture::add(Record record) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(std::move(record));
}

std::vector<Capture::Record> Capture::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<std::string> Capture::messages() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  out.reserve(m_records.size());
  for (const auto& record : m_records) out.push_back(record.message);
  return out;
}

void Capture::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

}  // namespace pavendor::log
