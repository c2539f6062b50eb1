#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "encoding.hpp"
#include "state.hpp"

namespace pavendor::testing {

// The state set-up registers: the database at `db_path` opened and migrated, its path recorded.
inline std::unique_ptr<AppState> make_state(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& db_path) {
  auto state = std::make_unique<AppState>();
  state->data_dir = data_dir;
  auto conn = db::open_database(db_path);
  EXPECT_TRUE(conn.ok());
  if (!conn.ok()) return state;
  {
    auto db = state->db.lock();
    **db = std::move(*conn);
  }
  {
    auto path = state->db_path.lock();
    **path = db_path;
  }
  return state;
}

// A sign-in token shaped like the account service's: header, payload, signature.
inline std::string token_for(std::string_view payload) {
  return "eyJhbGciOiJIUzI1NiJ9." + base64url_encode(payload) + ".c2lnbmF0dXJl";
}

// The auth token's row as the table holds it, whatever the secret store holds.
inline std::optional<std::string> token_row(const std::filesystem::path& db_path) {
  auto conn = db::open_database(db_path);
  auto row = conn->query_text("SELECT value FROM settings WHERE key = 'auth_token'");
  if (!row) return std::nullopt;
  return *row;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes exactly `bytes` to the file, replacing what it held.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pavendor::testing
