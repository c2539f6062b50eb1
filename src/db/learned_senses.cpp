/*
 * Keeps translations learned for a word and feeds them to two readers. Stored rows are merged into
 * later dictionary entries for the same word, and they also wait in a queue until marked as
 * contributed. A row is in that queue while its contributed_at is NULL, so fetching a batch does
 * not remove it; only marking does. The functions given the application state take the database
 * lock themselves, the others expect it to be held.
 */
#include "db/learned_senses.hpp"

#include <unordered_set>

#include "state.hpp"
#include "text.hpp"

namespace pavendor::db {

Result<std::int64_t> remember_learned_senses(AppState& state, std::string_view word,
                                             std::span<const LearnedPair> pairs) {
  if (pairs.empty()) return std::int64_t{0};
  auto db = TRY(state.db.lock());
  const std::string_view key = trim_whitespace(word);
  if (key.empty()) return std::int64_t{0};
  const std::int64_t now = now_ms();
  std::int64_t inserted = 0;
  for (const auto& pair : pairs) {
    const std::string_view gloss = trim_whitespace(pair.translation);
    if (gloss.empty()) continue;
    // An ignored insert changes no row and adds 0, so the sum counts only new senses. OR IGNORE
    // relies on a uniqueness rule in the table to recognise a repeat.
    inserted += TRY(db->execute(
        "INSERT OR IGNORE INTO learned_senses (word, part_of_speech, translation, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4)",
        key, trim_whitespace(pair.part_of_speech), gloss, now));
  }
  return inserted;
}

Status merge_learned_senses(Connection& conn, dictionary::DictionaryEntry& entry) {
  const std::string key(trim_whitespace(entry.word));
  if (key.empty()) return {};
  auto& senses = entry.uzbek_senses;
  if (senses.size() >= kMaxUzbekSenses) return {};

  std::optional<std::string> cefr;
  bool cefr_estimated = false;
  if (!senses.empty()) {
    // The level is copied out because push_back below may reallocate the vector and invalidate any
    // reference to its first sense.
    cefr = senses.front().cefr;
    cefr_estimated = senses.front().cefr_estimated;
  }
  std::unordered_set<std::string> seen;
  for (const auto& sense : senses) seen.insert(comparison_form(sense.translation));

  auto stmt =
      TRY(conn.prepare_cached("SELECT part_of_speech, translation FROM learned_senses\n"
                              "WHERE word = ?1 COLLATE NOCASE\n"
                              "ORDER BY id"));
  TRY(stmt->bind(1, key));
  // The size is tested before stepping, so no row is read once the list is full. An entry with 11
  // senses takes at most one more.
  while (senses.size() < kMaxUzbekSenses && TRY(stmt->step())) {
    std::string gloss = stmt->column_text(1);
    // The set also takes in each gloss that is added, so two learned rows with the same comparison
    // form yield one sense.
    if (!seen.insert(comparison_form(gloss)).second) continue;
    dictionary::UzbekSense sense;
    sense.part_of_speech = stmt->column_text(0);
    sense.translation = std::move(gloss);
    sense.cefr = cefr;
    sense.cefr_estimated = cefr_estimated;
    senses.push_back(std::move(sense));
  }
  return {};
}

Result<std::vector<LearnedSense>> uncontributed_learned_senses(Connection& conn,
                                                               std::int64_t limit) {
  auto stmt =
      TRY(conn.prepare("SELECT id, word, part_of_speech, translation FROM learned_senses\n"
                       "WHERE contributed_at IS NULL\n"
                       "ORDER BY id\n"
                       "LIMIT ?1"));
  // The limit is passed on unclamped: 0 gives no rows, and SQLite treats a negative LIMIT as no
  // limit.
  TRY(stmt.bind(1, limit));
  std::vector<LearnedSense> senses;
  while (TRY(stmt.step())) {
    // The values fill LearnedSense by position, so the SELECT order must follow its field order.
    senses.push_back(
        {stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)});
  }
  return senses;
}

Result<std::int64_t> mark_sense_contributed(AppState& state, std::span<const std::int64_t> ids) {
  auto db = TRY(state.db.lock());
  return mark_sense_contributed(*db, ids);
}

Result<std::int64_t> mark_sense_contributed(Connection& conn, std::span<const std::int64_t> ids) {
  if (ids.empty()) return std::int64_t{0};
  const std::int64_t now = now_ms();
  std::int64_t marked = 0;
  for (const std::int64_t id : ids) {
    // With ids 5 and 5 the first update marks the row and the second matches nothing, so the
    // result is 1; an unknown id adds 0.
    marked +=
        TRY(conn.execute("UPDATE learned_senses SET contributed_at = ?1\n"
                         "WHERE id = ?2 AND contributed_at IS NULL",
                         now, id));
  }
  return marked;
}

}  // namespace pavendor::db
