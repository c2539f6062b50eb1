#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "log.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::read_file;
using pavendor::testing::TempDir;

TEST(Log, LineFormatIsUtcWhateverTheLocalZone) {
  // 2026-03-01 20:30:05 UTC is 01:30:05 on 2 March in a zone five hours ahead.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UZT-5", 1);  // POSIX form: needs no time zone files
  tzset();
  const auto when = std::chrono::system_clock::from_time_t(1772397005);
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_hour, 1);

  EXPECT_EQ(log::format_line(when, "pavendor_lib::state", log::Level::Info, "database ready"),
            "[2026-03-01][20:30:05][pavendor_lib::state][INFO] database ready\n");
  EXPECT_EQ(log::format_line(when, "pavendor_lib", log::Level::Warn, "w"),
            "[2026-03-01][20:30:05][pavendor_lib][WARN] w\n");
  EXPECT_EQ(log::format_line(when, "pavendor_lib", log::Level::Error, "e"),
            "[2026-03-01][20:30:05][pavendor_lib][ERROR] e\n");

  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Log, RotationKeepsOneFileUnderTheLimit) {
  struct Case {
    std::size_t existing;
    std::size_t line;
    bool replaced_at_open;
    bool replaced_before_line;
  };
  const Case cases[] = {
      {40'000, 10, true, false},   // a full file is replaced when logging starts
      {39'999, 1, false, false},   // exactly reaches the limit
      {39'990, 10, false, false},  // fits exactly
      {39'990, 11, false, true},   // one byte too many: a fresh file first
      {0, 50'000, false, false},   // an empty file takes even an oversized line
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "pavendor.log";
    if (c.existing > 0) std::ofstream(path, std::ios::binary) << std::string(c.existing, 'x');
    const std::string line = std::string(c.line - 1, 'y') + "\n";
    {
      log::RotatingFile file(path);
      EXPECT_EQ(fs::file_size(path), c.replaced_at_open ? 0 : c.existing) << c.existing;
      file.write(line);
    }
    const auto text = read_file(path);
    if (c.replaced_at_open || c.replaced_before_line) {
      EXPECT_EQ(text, line) << c.existing << "+" << c.line;
    } else {
      EXPECT_EQ(text, std::string(c.existing, 'x') + line) << c.existing << "+" << c.line;
    }
  }
}

TEST(Log, RecordsGoToTheFileInTheLogFolder) {
  TempDir dir;
  ASSERT_TRUE(log::init(dir / "logs"));
  log::info("pavendor_lib::state", "database ready at {}", "/tmp/x.db");
  log::shutdown();
  const auto text = read_file(dir / "logs" / "pavendor.log");
  EXPECT_TRUE(text.ends_with("[pavendor_lib::state][INFO] database ready at /tmp/x.db\n")) << text;
  EXPECT_EQ(text.size(),
            std::string("[2026-01-01][00:00:00]").size() +
                std::string("[pavendor_lib::state][INFO] database ready at /tmp/x.db\n").size());
}

}  // namespace
}  // namespace pavendor
