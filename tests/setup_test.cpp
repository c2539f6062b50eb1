#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/local_dictionary.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::TempDir;

void make_dictionary(const fs::path& path, bool with_table) {
  fs::create_directories(path.parent_path());
  auto conn = db::Connection::open(path);
  ASSERT_TRUE(conn.ok());
  if (with_table) {
    ASSERT_TRUE(conn->exec("CREATE TABLE dictionary (id INTEGER PRIMARY KEY, english TEXT, type "
                           "TEXT, transcript TEXT, uzbek TEXT, countable INTEGER);"
                           "INSERT INTO dictionary (english, uzbek) VALUES ('cat', 'mushuk'), "
                           "('dog', 'it'), ('book', 'kitob');")
                    .ok());
  } else {
    ASSERT_TRUE(conn->exec("CREATE TABLE words (x TEXT);").ok());
  }
}

TEST(SetupDictionary, OpensAndCountsSenses) {
  TempDir dir;
  const auto path = dir / "resources" / "dictionary_uz.db";
  make_dictionary(path, true);
  log::Capture capture;
  const auto dictionary = open_local_dictionary(dir.path());
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->senses, 3);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"offline dictionary ready: 3 senses in " + path.string()});
  // Read-only: writes are refused.
  auto conn = dictionary->connection.lock();
  EXPECT_FALSE((*conn)->exec("DELETE FROM dictionary").ok());
}

TEST(SetupDictionary, MissingUnusableAndUnopenableFilesAreSurvived) {
  TempDir dir;
  {
    log::Capture capture;
    EXPECT_EQ(open_local_dictionary_file(dir / "nowhere.db"), nullptr);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
    EXPECT_EQ(capture.records()[0].message,
              "offline dictionary not found at " + (dir / "nowhere.db").string() +
                  " \u2014 Uzbek glosses will come from the network only");
  }
  {
    make_dictionary(dir / "words.db", false);
    log::Capture capture;
    EXPECT_EQ(open_local_dictionary_file(dir / "words.db"), nullptr);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{(dir / "words.db").string() +
                                       " is not a usable dictionary (no such table: dictionary); "
                                       "continuing without it"});
  }
  {
    fs::create_directories(dir / "folder.db");
    log::Capture capture;
    EXPECT_EQ(open_local_dictionary_file(dir / "folder.db"), nullptr);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Error);
    EXPECT_TRUE(capture.records()[0].message.starts_with("sqlite: "));
  }
}

TEST(Setup, RegistersStateWithTheChosenDatabase) {
  TempDir dir;
  App app;
  AppPaths paths{dir / "data", dir / "logs", dir / "no-resources", dir / "bin" / "pavendor-serve"};
  log::Capture capture;
  ASSERT_TRUE(app_setup(app, paths, {.media_server = false}).ok());
  ASSERT_NE(app.state(), nullptr);
  EXPECT_EQ(app.state()->app_version, "1.0.3");
  // What no save may replace: both programs, whichever of them runs, the dictionary beside them
  // and the log.
  EXPECT_THAT(app.state()->program_files,
              ::testing::IsSupersetOf({dir / "bin" / "pavendor-serve", dir / "bin" / "pavendor",
                                       dir / "no-resources" / "resources" / "dictionary_uz.db",
                                       dir / "logs" / "pavendor.log"}));
  EXPECT_EQ(current_database_path(*app.state()), dir / "data" / "pavendor.db");
  const auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "database ready at " + (dir / "data" / "pavendor.db").string()),
            messages.end());
}

TEST(Setup, UnopenableDatabaseIsFatal) {
  TempDir dir;
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "pavendor.db") << "this is not a database, just some text......";
  App app;
  log::Capture capture;
  const auto status = app_setup(app, {dir / "data", dir / "logs", dir.path(), {}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::Database);
  EXPECT_EQ(app.state(), nullptr);
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().target, "pavendor_lib");
  EXPECT_EQ(records.back().message,
            "fatal: could not open the database: " + app_error_display(status.error()));
}

}  // namespace
}  // namespace pavendor
