#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/local_dictionary.hpp"
#include "sqlite.hpp"
#include "state.hpp"
#include "support/fixtures.hpp"

namespace pavendor::testing {

// The SQL of the shared test dictionary (tests/data/test_dictionary.sql).
inline std::string test_dictionary_sql() {
  return read_file(std::filesystem::path(PAVENDOR_SOURCE_DIR) / "tests" / "data" /
                   "test_dictionary.sql");
}

// Writes a dictionary file by running `sql` on a new database at `path`.
inline void write_dictionary_file(const std::filesystem::path& path, std::string_view sql) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = db::Connection::open(path);
  ASSERT_TRUE(conn.ok());
  const auto created = conn->exec(sql);
  ASSERT_TRUE(created.ok()) << app_error_display(created.error());
}

// The dictionary opened read-only, as set-up opens it: the shared test dictionary unless other
// SQL is given. Null when the file is not usable.
inline std::unique_ptr<LocalDictionary> open_test_dictionary(const std::filesystem::path& dir,
                                                             std::string_view sql = {}) {
  const auto path = dir / "dictionary_uz.db";
  write_dictionary_file(path, sql.empty() ? test_dictionary_sql() : std::string(sql));
  return open_local_dictionary_file(path);
}

}  // namespace pavendor::testing
