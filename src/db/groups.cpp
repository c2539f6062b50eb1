/*
 * Stores vocabulary groups and computes their study statistics, and holds the name and id checks
 * that other collections reuse. The statistics are not stored: each read joins the group's
 * memberships to the vocabulary rows and counts them for a given moment. The single and the list
 * read share that query and differ only in the clause added at its end. Create and rename clean
 * the name, refuse a clash, write, and finish with the single read, so they return fresh
 * statistics.
 */
#include "db/groups.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "db/vocabulary.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

constexpr std::string_view kGroupKind = "vocabulary group";

// The statistics of each group over its members' rows; the three "?" are the study-ready
// parameters, then (for one group) the id.
std::string statistics_query(std::string_view suffix) {
  // The left joins keep a group without members, whose one joined row has NULL in v.id and so adds
  // nothing to the sums. MIN with several arguments is SQLite's scalar form, the lowest of the
  // three values for one word: evidence of 80, 44 and 90 makes a word weak. A word cannot be both
  // weak and strong, as strong needs 70 in all three.
  return fmt::format(
      "SELECT g.id, g.name, g.folder_id, g.created_at, g.updated_at, "
      "COUNT(m.vocabulary_id) AS word_count, "
      "COALESCE(SUM(CASE WHEN v.id IS NOT NULL AND {} THEN 1 ELSE 0 END), 0) AS due_count, "
      "COALESCE(SUM(CASE WHEN v.id IS NOT NULL AND MIN(v.recognition_evidence, "
      "v.recall_evidence, v.production_evidence) < 45 THEN 1 ELSE 0 END), 0) AS weak_count, "
      "COALESCE(SUM(CASE WHEN v.status = 'learned' AND v.recognition_evidence >= 70 AND "
      "v.recall_evidence >= 70 AND v.production_evidence >= 70 AND v.review_interval_days >= 21 "
      "THEN 1 ELSE 0 END), 0) AS strong_count "
      "FROM vocabulary_groups g "
      "LEFT JOIN vocabulary_group_memberships m ON m.group_id = g.id "
      "LEFT JOIN vocabulary v ON v.id = m.vocabulary_id{}",
      kStudyReadyCondition, suffix);
}

Result<Statement> prepare_statistics(Connection& conn, std::string_view suffix, std::int64_t now) {
  auto stmt = TRY(conn.prepare(statistics_query(suffix)));
  const auto params = study_ready_params(now);
  // The placeholders are numbered by position, so this order must match the one in
  // kStudyReadyCondition. These fill 1 and 2; a suffix with its own "?" gets 3, which the caller
  // binds.
  TRY(stmt.bind_all(params.now, params.incorrect_since));
  return stmt;
}

AppError group_name_taken(std::string_view name) {
  return {ErrorKind::Duplicate, fmt::format("The group name \"{}\"", name)};
}

}  // namespace

Json vocabulary_group_json(const VocabularyGroup& group) {
  Json stats = Json::object();
  stats["wordCount"] = group.stats.word_count;
  stats["dueCount"] = group.stats.due_count;
  stats["weakCount"] = group.stats.weak_count;
  stats["strongCount"] = group.stats.strong_count;
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  // A group in no folder is written with an explicit null, so the key is present either way.
  out["folderId"] = group.folder_id ? Json(*group.folder_id) : Json(nullptr);
  out["createdAt"] = group.created_at;
  out["updatedAt"] = group.updated_at;
  out["stats"] = std::move(stats);
  return out;
}

Result<std::string> clean_collection_name(std::string_view name, std::string_view kind) {
  // The length is checked on the cleaned text, so white space that cleaning removes does not count
  // towards the limit. Exactly 60 characters pass and 61 fail. Callers must store the returned
  // name, not their input.
  std::string cleaned = visible_name(name);
  if (cleaned.empty()) return validation_error(fmt::format("A {} needs a name.", kind));
  if (count_chars(cleaned) > static_cast<std::int64_t>(kMaxCollectionNameChars)) {
    return validation_error(fmt::format("That {} name is too long.", kind));
  }
  return cleaned;
}

Result<std::vector<std::string>> validate_id_list(const std::vector<std::string>& ids,
                                                  std::string_view kind, BlankId blank) {
  std::vector<std::string> out;
  // The set holds views into the caller's strings, which outlive it. The loop must therefore go by
  // reference; with a copied id the views would dangle.
  std::unordered_set<std::string_view> seen;
  bool too_many = false;
  for (const auto& id : ids) {
    const std::string_view trimmed = trim_whitespace(id);
    if (trimmed.empty()) {
      if (blank == BlankId::Refused) {
        return validation_error(fmt::format("A {} id is missing.", kind));
      }
      continue;
    }
    // Past the bound only a blank id can still change the answer.
    if (too_many) {
      if (blank == BlankId::Skipped) break;
      continue;
    }
    // Repeats are dropped before the size test, so 2000 distinct ids followed by a repeat still
    // pass, while a new 2001st id does not. For example " a", "a" and "b " give "a" and "b".
    if (!seen.insert(trimmed).second) continue;
    if (out.size() == kMaxIdsPerCall) {
      too_many = true;
      continue;
    }
    out.emplace_back(trimmed);
  }
  if (too_many) return validation_error("Too many words were selected at once.");
  return out;
}

Result<std::vector<std::string>> validate_group_ids(Connection& conn,
                                                    const std::vector<std::string>& ids) {
  // The whole list is checked before the first query, so a blank id is reported ahead of an
  // unknown one.
  auto cleaned = TRY(validate_id_list(ids, kGroupKind));
  for (const auto& id : cleaned) {
    if (!TRY(group_exists(conn, id))) return not_found_error("That vocabulary group");
  }
  return cleaned;
}

Result<bool> group_exists(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM vocabulary_groups WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return TRY(stmt.step());
}

Result<std::string> group_name(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare("SELECT name FROM vocabulary_groups WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return not_found_error("That vocabulary group");
  return stmt.column_text(0);
}

// Reads the column names that statistics_query selects, so the two must change together. Of these
// columns only folder_id is read as one that may be NULL.
Result<VocabularyGroup> vocabulary_group_from_row(const RowReader& row) {
  VocabularyGroup group;
  group.id = TRY(row.text("id"));
  group.name = TRY(row.text("name"));
  group.folder_id = TRY(row.opt_text("folder_id"));
  group.created_at = TRY(row.integer("created_at"));
  group.updated_at = TRY(row.integer("updated_at"));
  group.stats.word_count = TRY(row.integer("word_count"));
  group.stats.due_count = TRY(row.integer("due_count"));
  group.stats.weak_count = TRY(row.integer("weak_count"));
  group.stats.strong_count = TRY(row.integer("strong_count"));
  return group;
}

Result<VocabularyGroup> get_vocabulary_group(Connection& conn, std::string_view id) {
  return get_vocabulary_group(conn, id, now_ms());
}

Result<VocabularyGroup> get_vocabulary_group(Connection& conn, std::string_view id,
                                             std::int64_t now) {
  // GROUP BY matters even for one id: an aggregate query without it returns a row when nothing
  // matches, and the not-found check below would never apply.
  auto stmt = TRY(prepare_statistics(conn, " WHERE g.id = ? GROUP BY g.id", now));
  TRY(stmt.bind(3, id));
  if (!TRY(stmt.step())) return not_found_error("That vocabulary group");
  return vocabulary_group_from_row(RowReader(stmt));
}

Result<std::vector<VocabularyGroup>> list_vocabulary_groups(Connection& conn) {
  return list_vocabulary_groups(conn, now_ms());
}

Result<std::vector<VocabularyGroup>> list_vocabulary_groups(Connection& conn, std::int64_t now) {
  auto stmt = TRY(prepare_statistics(
      conn, " GROUP BY g.id ORDER BY g.updated_at DESC, g.name COLLATE NOCASE ASC", now));
  const RowReader row(stmt);
  std::vector<VocabularyGroup> groups;
  while (TRY(stmt.step())) groups.push_back(TRY(vocabulary_group_from_row(row)));
  return groups;
}

Result<VocabularyGroup> create_vocabulary_group(Connection& conn, std::string_view name) {
  const std::string cleaned = TRY(clean_collection_name(name, kGroupKind));
  // NOCASE folds only ASCII letters, so "Verbs" clashes with "verbs", but names differing in the
  // case of other letters do not clash.
  auto taken = TRY(conn.prepare("SELECT 1 FROM vocabulary_groups WHERE name = ?1 COLLATE NOCASE"));
  TRY(taken.bind(1, cleaned));
  if (TRY(taken.step())) return group_name_taken(cleaned);
  const std::string id = new_id();
  TRY(conn.execute(
      "INSERT INTO vocabulary_groups (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
      id, cleaned, now_ms()));
  return get_vocabulary_group(conn, id);
}

Result<VocabularyGroup> update_vocabulary_group(Connection& conn, std::string_view id,
                                                std::string_view name) {
  // The result is dropped; the call is there so that an unknown id is reported before any problem
  // with the name.
  TRY(get_vocabulary_group(conn, id));
  const std::string cleaned = TRY(clean_collection_name(name, kGroupKind));
  // Leaving out the group's own row lets a rename keep the name or change only its letter case.
  auto taken = TRY(
      conn.prepare("SELECT id FROM vocabulary_groups WHERE name = ?1 COLLATE NOCASE AND id <> ?2"));
  TRY(taken.bind_all(cleaned, id));
  if (TRY(taken.step())) return group_name_taken(cleaned);
  TRY(conn.execute("UPDATE vocabulary_groups SET name = ?2, updated_at = ?3 WHERE id = ?1", id,
                   cleaned, now_ms()));
  return get_vocabulary_group(conn, id);
}

Status delete_vocabulary_group(Connection& conn, std::string_view id) {
  // The group and the setting that points to it change together, so a failure between the two
  // statements cannot leave only the deletion committed.
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  if (TRY(conn.execute("DELETE FROM vocabulary_groups WHERE id = ?1", id)) == 0) {
    return not_found_error("That vocabulary group");
  }
  // Matching on the value as well leaves the setting alone when a different group is active.
  TRY(conn.execute("DELETE FROM settings WHERE key = 'active_vocabulary_group_id' AND value = ?1",
                   id));
  return transaction.commit();
}

Status touch_vocabulary_groups(Connection& conn, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  // The time is taken once, so all the groups touched by one call get the same change time and
  // list by name among themselves.
  const std::int64_t now = now_ms();
  auto stmt = TRY(conn.prepare("UPDATE vocabulary_groups SET updated_at = ?2 WHERE id = ?1"));
  for (const auto& id : ids) {
    TRY(stmt.reset());
    TRY(stmt.bind_all(id, now));
    TRY(stmt.step());
  }
  return {};
}

}  // namespace pavendor::db
