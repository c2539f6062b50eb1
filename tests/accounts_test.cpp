#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/accounts.hpp"
#include "db/database.hpp"
#include "encoding.hpp"
#include "log.hpp"
#include "state.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::read_file;
using pavendor::testing::TempDir;
using pavendor::testing::token_for;
using pavendor::testing::token_row;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void store_token(const fs::path& db_path, std::string_view token) {
  auto conn = db::open_database(db_path);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(
      conn->execute("INSERT INTO settings (key, value, updated_at) VALUES ('auth_token', ?1, 0)",
                    token)
          .ok());
}

TEST(Accounts, SanitizeAccountId) {
  const std::pair<const char*, const char*> cases[] = {
      {"a1b2-C3_d", "a1b2-C3_d"},
      {"ab.cd+ef", "abcdef"},
      {"\xC3\x84\xC3\x96"
       "12",
       "12"},
      {"../..", ""},
      {"", ""},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(sanitize_account_id(id), expected) << id;
}

TEST(Accounts, AccountIdFromToken) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {token_for(R"({"sub":"u1"})"), "u1"},
      {token_for(R"({"sub":"  user/42 \n"})"), "user42"},
      {token_for(R"({"sub":"\u00c4\u00d6"})"), std::nullopt},
      {token_for(R"({"sub":42})"), std::nullopt},
      {token_for(R"({"name":"x"})"), std::nullopt},
      {token_for("not json"), std::nullopt},
      {"no-dots-at-all", std::nullopt},
      // Padding and the standard alphabet are refused.
      {"h." + base64url_encode(R"({"sub":"u1"})") + "=.s", std::nullopt},
      {"h.eyJzdWIiOiJ1MSJ9+.s", std::nullopt},
      // Two-character tail with non-zero trailing bits.
      {"h.eyJzdWIiOiJ1MSJ9fZ.s", std::nullopt},
  };
  for (const auto& [token, expected] : cases) {
    EXPECT_EQ(account_id_from_token(token), expected) << token;
  }
}

TEST(Accounts, ActiveUserDecides) {
  TempDir dir;
  write_file(dir / "active_user", " user-1\n");
  EXPECT_EQ(choose_startup_database(dir.path()), dir / "users" / "user-1" / "pavendor.db");

  write_file(dir / "active_user", " \t\n");
  EXPECT_EQ(choose_startup_database(dir.path()), dir / "pavendor.db");
}

TEST(Accounts, LegacyDatabaseWithoutTokenStaysSignedOut) {
  TempDir dir;
  { ASSERT_TRUE(db::open_database(dir / "pavendor.db").ok()); }
  EXPECT_EQ(choose_startup_database(dir.path()), dir / "pavendor.db");
  EXPECT_TRUE(fs::exists(dir / "pavendor.db"));
  EXPECT_FALSE(fs::exists(dir / "active_user"));
}

TEST(Accounts, SignedInLegacyDatabaseIsAdopted) {
  TempDir dir;
  const auto token = token_for(R"({"sub":"u1"})");
  store_token(dir / "pavendor.db", token);
  log::Capture capture;

  const auto chosen = choose_startup_database(dir.path());
  const auto slot = dir / "users" / "u1" / "pavendor.db";
  EXPECT_EQ(chosen, slot);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(with_suffix(dir / "pavendor.db", suffix))) << suffix;
  }
  EXPECT_EQ(read_file(dir / "active_user"), "u1");
  EXPECT_EQ(token_row(slot), token);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{
                "adopted the pre-isolation database into the signed-in account's slot"});
}

TEST(Accounts, AdoptionIntoAnExistingSlotMovesNothingAndLeavesNoTokenBehind) {
  TempDir dir;
  const auto slot = dir / "users" / "u1" / "pavendor.db";
  { ASSERT_TRUE(db::open_database(slot).ok()); }
  store_token(dir / "pavendor.db", token_for(R"({"sub":"u1"})"));
  log::Capture capture;

  EXPECT_EQ(choose_startup_database(dir.path()), slot);
  EXPECT_TRUE(fs::exists(dir / "pavendor.db"));
  EXPECT_EQ(read_file(dir / "active_user"), "u1");
  EXPECT_EQ(capture.messages().back(),
            "adopted the pre-isolation database into the signed-in account's slot");
  // Signing out later reopens the legacy file; it must not sign the learner back in.
  EXPECT_EQ(token_row(dir / "pavendor.db"), std::nullopt);
}

TEST(Accounts, SwitchDatabase) {
  TempDir dir;
  auto owned = pavendor::testing::make_state(dir.path(), dir / "pavendor.db");
  AppState& state = *owned;

  // A folder where the file should be cannot be opened: the old database stays in use.
  fs::create_directories(dir / "broken.db");
  const auto failed = switch_database(state, dir / "broken.db");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(current_database_path(state), dir / "pavendor.db");
  {
    auto db = state.db.lock();
    EXPECT_EQ((*db)->query_int64("SELECT COUNT(*) FROM tags").value(), 4);
  }

  log::Capture capture;
  const auto target = dir / "users" / "u2" / "pavendor.db";
  ASSERT_TRUE(switch_database(state, target).ok());
  EXPECT_EQ(current_database_path(state), target);
  EXPECT_EQ(capture.messages().back(), "database switched to " + target.string());
  {
    auto db = state.db.lock();
    EXPECT_STREQ(sqlite3_db_filename((*db)->raw(), "main"), target.c_str());
  }
}

TEST(Accounts, RecordAndRemoveActiveAccount) {
  TempDir dir;
  ASSERT_TRUE(record_active_account(dir / "nested", "ab.cd").ok());
  EXPECT_EQ(read_file(dir / "nested" / "active_user"), "abcd");
  ASSERT_TRUE(remove_active_account(dir / "nested").ok());
  EXPECT_FALSE(fs::exists(dir / "nested" / "active_user"));
  EXPECT_TRUE(remove_active_account(dir / "nested").ok());
}

}  // namespace
}  // namespace pavendor
