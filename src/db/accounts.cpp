/*
 * Decides which database file belongs to whom. Each account has its own database under
 * `users/<id>`, and the file `active_user` names the account to open at start. When that file
 * gives no id, choose_startup_database looks at the older shared database, reads the sign-in token
 * in it and moves the database into that account's slot. Ids pass through sanitize_account_id
 * before they become part of a path or are written to `active_user`.
 */
#include "db/accounts.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "encoding.hpp"
#include "json.hpp"
#include "log.hpp"
#include "secrets.hpp"
#include "state.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::db::accounts";
// A sign-in token is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxTokenPayloadBytes = 64 * 1024;

// A database that cannot be opened and a token that cannot be read both give none, which the
// caller treats as signed out. The connection is a local, so it is gone before the caller starts
// to move the files.
std::optional<std::string> read_token(const std::filesystem::path& path) {
  auto conn = db::open_database(path);
  if (!conn) return std::nullopt;
  secrets::await_loaded();
  auto token = db::read_auth_token(*conn);
  if (!token) return std::nullopt;
  return *token;
}

Status move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return {};
  ec.clear();
  // Rename fails between file systems, so the fallback copies and then deletes. The source is
  // removed only after the copy has succeeded, so a failed copy leaves the original in place.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return from_io_error(ec.message());
  std::filesystem::remove(from, ec);
  if (ec) return from_io_error(ec.message());
  return {};
}

Status adopt_legacy_files(const std::filesystem::path& legacy, const std::filesystem::path& slot) {
  std::error_code ec;
  std::filesystem::create_directories(slot.parent_path(), ec);
  if (ec) return from_io_error(ec.message());
  // SQLite finds the companions by name beside the database, and the "-wal" file can hold
  // committed changes that are not yet in the main file, so they have to move with it under the
  // new name.
  for (const std::string_view suffix : {"", "-wal", "-shm"}) {
    const auto from = with_suffix(legacy, suffix);
    // The companions are often absent, as SQLite normally removes them when the last connection
    // closes.
    if (!std::filesystem::exists(from, ec)) continue;
    TRY(move_file(from, with_suffix(slot, suffix)));
  }
  return {};
}

}  // namespace

// Dropping dots and separators means a non-empty result is always a single path component: "../a
// b" becomes "ab".
std::string sanitize_account_id(std::string_view id) {
  std::string out;
  for (const char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> account_id_from_token(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  auto payload = token.substr(first_dot + 1);
  // For "aaa.bbb.ccc" the first cut leaves "bbb.ccc" and this one "bbb". With no second dot, find
  // returns npos and the whole rest is the payload.
  payload = payload.substr(0, payload.find('.'));
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const auto parsed = json::parse(*decoded, {.max_bytes = kMaxTokenPayloadBytes});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  const auto sub = json.find("sub");
  if (sub == json.end() || !sub->is_string()) return std::nullopt;
  auto id = sanitize_account_id(trim_whitespace(sub->get_ref<const std::string&>()));
  if (id.empty()) return std::nullopt;
  return id;
}

// Expects an id that keeps at least one character after sanitizing; an empty one would drop the
// account's directory level from the path.
std::filesystem::path account_db_path(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / "users" / sanitize_account_id(id) / "pavendor.db";
}

Status record_active_account(const std::filesystem::path& data_dir, std::string_view id) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return from_io_error(ec.message());
  std::ofstream out(data_dir / "active_user", std::ios::binary | std::ios::trunc);
  out << sanitize_account_id(id);
  out.close();
  // Checked after close because buffered output may only fail when it is flushed. The same test
  // catches a file that could not be opened.
  if (!out) return from_io_error("could not write " + (data_dir / "active_user").string());
  return {};
}

// Once the file is gone, the next start no longer goes straight to an account's database and looks
// at the shared one instead.
Status remove_active_account(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / "active_user", ec);
  if (ec) return from_io_error(ec.message());
  return {};
}

// Has no error result: failures are logged or fall back to the legacy path, which is also returned
// when that database does not exist yet.
std::filesystem::path choose_startup_database(const std::filesystem::path& data_dir) {
  {
    std::ifstream in(data_dir / "active_user", std::ios::binary);
    if (in) {
      std::stringstream buffer;
      buffer << in.rdbuf();
      const auto id = sanitize_account_id(trim_whitespace(buffer.str()));
      // An empty or unusable `active_user` is treated like a missing one and falls through to the
      // legacy database.
      if (!id.empty()) return account_db_path(data_dir, id);
    }
  }

  const auto legacy = data_dir / "pavendor.db";
  std::error_code ec;
  if (!std::filesystem::exists(legacy, ec)) return legacy;
  const auto token = read_token(legacy);
  if (!token) return legacy;
  const auto id = account_id_from_token(*token);
  if (!id) return legacy;

  const auto slot = account_db_path(data_dir, *id);
  if (std::filesystem::exists(slot, ec)) {
    // The legacy file stays as the signed-out database. Its token belongs to the account
    // that now has its own database; left behind it would sign the learner back in after
    // every sign-out.
    if (auto conn = db::open_database(legacy)) {
      (void)db::delete_setting(*conn);
    }
  } else if (auto moved = adopt_legacy_files(legacy, slot); !moved) {
    log::warn(kTarget, "could not migrate the pre-isolation database: {}", moved.error().message);
    return legacy;
  }
  // Runs after the files are in place, so `active_user` never names a slot whose move has just
  // failed. A failed write is only logged, and this start still uses the slot.
  if (auto recorded = record_active_account(data_dir, *id); !recorded) {
    log::warn(kTarget, "could not record the active account: {}", recorded.error().message);
  }
  log::info(kTarget, "adopted the pre-isolation database into the signed-in account's slot");
  return slot;
}

}  // namespace pavendor
