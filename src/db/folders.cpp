/*
 * Stores vocabulary folders and moves groups between them. Reads share one SELECT that works out
 * the group and word counts on the spot, and one row reader that picks the columns by name. Create
 * and rename clean the name, look for a clash, write, and then read the folder back, so the caller
 * gets the stored state with its counts. Moving a group changes the group and the folders involved
 * together, and it relies on the caller's lock to keep its earlier checks true until the write.
 */
#include "db/folders.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace pavendor::db {
namespace {

constexpr std::string_view kFolderKind = "folder";
constexpr std::string_view kThatFolder = "That vocabulary folder";

// The column aliases must match the names vocabulary_folder_from_row reads, and callers append
// clauses that use the alias f. The counts are subqueries, so a folder without groups still
// appears, with zeros. DISTINCT counts a word once per folder: groups holding words {1, 2} and {2,
// 3} give group_count 2 and word_count 3.
constexpr std::string_view kFolderSelect =
    "SELECT f.id, f.name, f.created_at, f.updated_at, "
    "(SELECT COUNT(*) FROM vocabulary_groups g WHERE g.folder_id = f.id) AS group_count, "
    "(SELECT COUNT(DISTINCT m.vocabulary_id) FROM vocabulary_groups g "
    "JOIN vocabulary_group_memberships m ON m.group_id = g.id WHERE g.folder_id = f.id) AS "
    "word_count FROM vocabulary_folders f";

// The message is only the subject of a sentence, like kThatFolder; the error kind carries the
// rest.
AppError folder_name_in_use(std::string_view name) {
  return {ErrorKind::Duplicate, fmt::format("The folder name \"{}\"", name)};
}

}  // namespace

Json vocabulary_folder_json(const VocabularyFolder& folder) {
  Json out = Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  out["createdAt"] = folder.created_at;
  out["updatedAt"] = folder.updated_at;
  out["groupCount"] = folder.group_count;
  out["wordCount"] = folder.word_count;
  return out;
}

Result<VocabularyFolder> vocabulary_folder_from_row(const RowReader& row) {
  VocabularyFolder folder;
  folder.id = TRY(row.text("id"));
  folder.name = TRY(row.text("name"));
  folder.created_at = TRY(row.integer("created_at"));
  folder.updated_at = TRY(row.integer("updated_at"));
  folder.group_count = TRY(row.integer("group_count"));
  folder.word_count = TRY(row.integer("word_count"));
  return folder;
}

Result<bool> folder_exists(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM vocabulary_folders WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return TRY(stmt.step());
}

Result<bool> folder_name_taken(Connection& conn, std::string_view name,
                               std::optional<std::string_view> exclude) {
  // Comparing an id with NULL gives NULL and would match no row, so a missing exclude needs the IS
  // NULL branch. With an exclude, a folder can change just the letter case of its own name without
  // clashing with itself.
  auto stmt = TRY(
      conn.prepare("SELECT id FROM vocabulary_folders WHERE name = ?1 COLLATE NOCASE AND (?2 IS "
                   "NULL OR id <> ?2)"));
  TRY(stmt.bind(1, name));
  TRY(exclude ? stmt.bind(2, *exclude) : stmt.bind(2, nullptr));
  return TRY(stmt.step());
}

Result<VocabularyFolder> get_vocabulary_folder(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare(std::string(kFolderSelect) + " WHERE f.id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return not_found_error(kThatFolder);
  return vocabulary_folder_from_row(RowReader(stmt));
}

Result<std::vector<VocabularyFolder>> list_vocabulary_folders(Connection& conn) {
  auto stmt = TRY(conn.prepare(std::string(kFolderSelect) +
                               " ORDER BY f.updated_at DESC, f.name COLLATE NOCASE ASC"));
  // One reader serves the whole loop, because it reads whichever row the statement currently
  // stands on.
  const RowReader row(stmt);
  std::vector<VocabularyFolder> folders;
  while (TRY(stmt.step())) folders.push_back(TRY(vocabulary_folder_from_row(row)));
  return folders;
}

Result<VocabularyFolder> create_vocabulary_folder(Connection& conn, std::string_view name) {
  const std::string cleaned = TRY(clean_collection_name(name, kFolderKind));
  if (TRY(folder_name_taken(conn, cleaned, std::nullopt))) return folder_name_in_use(cleaned);
  const std::string id = new_id();
  // Both times come from the single parameter ?3, so a new folder starts with equal creation and
  // change times.
  TRY(conn.execute(
      "INSERT INTO vocabulary_folders (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
      id, cleaned, now_ms()));
  return get_vocabulary_folder(conn, id);
}

Result<VocabularyFolder> update_vocabulary_folder(Connection& conn, std::string_view id,
                                                  std::string_view name) {
  // Looking the folder up first means an unknown id is reported as not found even when the new
  // name is also invalid.
  TRY(get_vocabulary_folder(conn, id));
  const std::string cleaned = TRY(clean_collection_name(name, kFolderKind));
  if (TRY(folder_name_taken(conn, cleaned, id))) return folder_name_in_use(cleaned);
  TRY(conn.execute("UPDATE vocabulary_folders SET name = ?2, updated_at = ?3 WHERE id = ?1", id,
                   cleaned, now_ms()));
  return get_vocabulary_folder(conn, id);
}

Status delete_vocabulary_folder(Connection& conn, std::string_view id) {
  // The number of deleted rows doubles as the existence check. The statement names only the
  // folder's own row; clearing folder_id in its groups is left to the database schema.
  if (TRY(conn.execute("DELETE FROM vocabulary_folders WHERE id = ?1", id)) == 0) {
    return not_found_error(kThatFolder);
  }
  return {};
}

Status touch_vocabulary_folders(Connection& conn, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const std::int64_t now = now_ms();
  auto stmt = TRY(conn.prepare("UPDATE vocabulary_folders SET updated_at = ?2 WHERE id = ?1"));
  for (const auto& id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the bind.
    TRY(stmt.reset());
    TRY(stmt.bind_all(id, now));
    TRY(stmt.step());
  }
  return {};
}

Result<VocabularyGroup> set_group_folder(Connection& conn, std::string_view group_id,
                                         const std::optional<std::string>& folder_id) {
  std::optional<std::string> target;
  if (folder_id) {
    // The trimmed view points into the caller's string, and emplace makes the copy that is bound
    // later.
    const std::string_view trimmed = trim_whitespace(*folder_id);
    if (!trimmed.empty()) target.emplace(trimmed);
  }
  if (!TRY(group_exists(conn, group_id))) return not_found_error("That vocabulary group");
  if (target && !TRY(folder_exists(conn, *target))) return not_found_error(kThatFolder);
  // The old folder must be read before the UPDATE overwrites it, or it could not be marked as
  // changed.
  const auto current =
      TRY(conn.query_text("SELECT folder_id FROM vocabulary_groups WHERE id = ?1", group_id));

  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  TRY(conn.execute("UPDATE vocabulary_groups SET folder_id = ?2, updated_at = ?3 WHERE id = ?1",
                   group_id, target, now_ms()));
  std::vector<std::string> touched;
  if (current) touched.push_back(*current);
  // Moving from A to B touches both, and from A to none touches A. Putting a group where it
  // already is touches A once, since the comparison keeps it from being listed twice.
  if (target && target != current) touched.push_back(*target);
  TRY(touch_vocabulary_folders(conn, touched));
  TRY(transaction.commit());
  return get_vocabulary_group(conn, group_id);
}

}  // namespace pavendor::db
