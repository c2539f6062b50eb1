// Saving, updating and deleting words. Every change of several rows runs in one transaction
// whose guard rolls back on any early return.
#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "db/columns.hpp"
#include "db/groups.hpp"
#include "db/memberships.hpp"
#include "db/settings.hpp"
#include "db/tags.hpp"
#include "db/vocabulary.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

using Text = std::optional<std::string>;

// Each text of a save's input and the word's member it is stored in.
constexpr std::array<std::pair<Text WordTexts::*, Text VocabularyItem::*>, 10> kWordTexts{{
    {&WordTexts::translation, &VocabularyItem::translation},
    {&WordTexts::definition, &VocabularyItem::definition},
    {&WordTexts::part_of_speech, &VocabularyItem::part_of_speech},
    {&WordTexts::example, &VocabularyItem::example},
    {&WordTexts::pronunciation, &VocabularyItem::pronunciation},
    {&WordTexts::audio_url, &VocabularyItem::audio_url},
    {&WordTexts::uk_pronunciation, &VocabularyItem::uk_pronunciation},
    {&WordTexts::us_pronunciation, &VocabularyItem::us_pronunciation},
    {&WordTexts::uk_audio_url, &VocabularyItem::uk_audio_url},
    {&WordTexts::us_audio_url, &VocabularyItem::us_audio_url},
}};

// A new word: not a favourite, never reviewed, created when it is saved.
constexpr std::string_view kInsertWord =
    "INSERT INTO vocabulary (id, word, normalized_word, translation, definition,\n"
    "  part_of_speech, example, pronunciation, audio_url,\n"
    "  context_sentence, personal_note, source_note_id,\n"
    "  status, is_favorite, review_ease,\n"
    "  review_interval_days, review_repetitions,\n"
    "  due_at, last_reviewed_at, created_at, updated_at,\n"
    "  senses, uk_pronunciation, us_pronunciation,\n"
    "  uk_audio_url, us_audio_url, verb_forms)\n"
    "VALUES (:id, :word, :normalized_word, :translation, :definition,\n"
    "  :part_of_speech, :example, :pronunciation, :audio_url,\n"
    "  :context_sentence, :personal_note, :source_note_id,\n"
    "  :status, 0, 2.5, 0, 0,\n"
    "  :updated_at, NULL, :updated_at, :updated_at,\n"
    "  :senses, :uk_pronunciation, :us_pronunciation,\n"
    "  :uk_audio_url, :us_audio_url, :verb_forms)";

// A word saved again: its spelling and favourite mark stay.
constexpr std::string_view kResaveWord =
    "UPDATE vocabulary SET\n"
    "  translation = :translation, definition = :definition,\n"
    "  part_of_speech = :part_of_speech, example = :example,\n"
    "  pronunciation = :pronunciation, audio_url = :audio_url,\n"
    "  context_sentence = :context_sentence, personal_note = :personal_note,\n"
    "  source_note_id = :source_note_id, status = :status, updated_at = :updated_at,\n"
    "  senses = :senses, uk_pronunciation = :uk_pronunciation,\n"
    "  us_pronunciation = :us_pronunciation, uk_audio_url = :uk_audio_url,\n"
    "  us_audio_url = :us_audio_url, verb_forms = :verb_forms\n"
    "WHERE id = :id";

// An edited word: its source note stays.
constexpr std::string_view kUpdateWord =
    "UPDATE vocabulary SET word = :word, normalized_word = :normalized_word,\n"
    "  translation = :translation, definition = :definition,\n"
    "  part_of_speech = :part_of_speech, example = :example,\n"
    "  pronunciation = :pronunciation, audio_url = :audio_url,\n"
    "  context_sentence = :context_sentence, personal_note = :personal_note,\n"
    "  status = :status, is_favorite = :is_favorite, updated_at = :updated_at,\n"
    "  senses = :senses, uk_pronunciation = :uk_pronunciation,\n"
    "  us_pronunciation = :us_pronunciation, uk_audio_url = :uk_audio_url,\n"
    "  us_audio_url = :us_audio_url, verb_forms = :verb_forms\n"
    "WHERE id = :id";

// Each statement names the columns it writes; the others are left as they are.
Status write_word(Connection& conn, std::string_view sql, const StoredWord& word) {
  // The three statements of this file name different subsets of the columns, yet all are bound
  // from the same list over a whole `StoredWord`. A member missing from the statement's text is
  // therefore not stored, whatever value the caller put in it.
  auto stmt = TRY(conn.prepare(sql));
  TRY(bind_columns(stmt, word, kStoredWordColumns));
  // Stepping until no row comes back runs the write to its end; a failing step leaves through
  // `TRY`, and the caller's transaction is then rolled back.
  while (TRY(stmt.step())) {
  }
  return {};
}

// Cleans the texts pair by pair through the table, so a text added to `kWordTexts` is cleaned and
// stored without a change here. The first text that fails to clean ends the whole save.
Result<WordTexts> clean_word_texts(const WordTexts& texts) {
  WordTexts out;
  for (const auto& [text, member] : kWordTexts) out.*text = TRY(clean_optional_text(texts.*text));
  return out;
}

// The rule for saving a word again: an absent value falls back on the stored one, so a second save
// can replace a text but cannot clear it. Clearing goes through `update_vocabulary`.
std::optional<std::string> prefer(std::optional<std::string> given,
                                  const std::optional<std::string>& stored) {
  return given ? std::move(given) : stored;
}

// The group list of a save: the given ids, and the remembered active group unless the input
// opts out.
Result<std::vector<std::string>> save_group_list(Connection& conn, const VocabularyInput& input) {
  // Given [a, b] with c remembered as active, the list becomes [a, b, c]; with b active it stays
  // [a, b], since the search below keeps the active group from being listed twice.
  std::vector<std::string> groups = input.group_ids.value_or(std::vector<std::string>{});
  // Opting out drops the remembered group, not the ids given, and the settings are not read at
  // all.
  if (input.no_group) return groups;
  const Settings settings = TRY(load_settings(conn));
  const auto& active = settings.active_vocabulary_group_id;
  if (settings.remember_vocabulary_group && active &&
      std::find(groups.begin(), groups.end(), *active) == groups.end()) {
    groups.push_back(*active);
  }
  return groups;
}

// Inserts the word into each group; touches them all when any membership is new.
Status add_to_groups(Connection& conn, std::string_view word_id,
                     const std::vector<std::string>& group_ids) {
  // No groups means no insert and no touch, so saving a word outside groups leaves the group rows
  // alone.
  if (group_ids.empty()) return {};
  const std::int64_t now = now_ms();
  auto insert = TRY(conn.prepare(kAddMembership));
  std::int64_t inserted = 0;
  for (const auto& group_id : group_ids) {
    // One prepared statement serves the whole list; it has to be reset before new values can be
    // bound to it.
    TRY(insert.reset());
    TRY(insert.bind_all(group_id, word_id, now));
    TRY(insert.step());
    // An insert that changes no row adds 0, so the sum tells whether any membership is new. Saving
    // a word again into groups that already hold it ends at 0, and their times do not move.
    inserted += conn.changes();
  }
  if (inserted > 0) TRY(touch_vocabulary_groups(conn, group_ids));
  return {};
}

// The ids alone, as a save merges them with the ids its own tag names resolve to.
Result<std::vector<std::string>> stored_tag_ids(Connection& conn, std::string_view word_id) {
  std::vector<std::string> ids;
  for (auto& tag : TRY(list_word_tags(conn, word_id))) ids.push_back(std::move(tag.id));
  return ids;
}

// Makes the requested list the word's whole membership by deleting all its rows and inserting the
// new ones. Groups left, kept and joined are all touched: going from [a, b] to [b, c] touches a, b
// and c. An empty request takes the word out of all its groups. It opens no transaction, so the
// caller must hold one, or a failure halfway would leave the word without its groups.
Status replace_groups(Connection& conn, std::string_view word_id,
                      const std::vector<std::string>& requested) {
  const auto group_ids = TRY(validate_group_ids(conn, requested));
  std::vector<std::string> touched;
  {
    // The old groups have to be read before the DELETE, since afterwards nothing tells which
    // groups lost the word.
    auto previous = TRY(
        conn.prepare("SELECT group_id FROM vocabulary_group_memberships WHERE vocabulary_id = ?1"));
    TRY(previous.bind(1, word_id));
    while (TRY(previous.step())) touched.push_back(previous.column_text(0));
  }
  TRY(conn.execute("DELETE FROM vocabulary_group_memberships WHERE vocabulary_id = ?1", word_id));
  if (!group_ids.empty()) {
    // One time for the whole list. A group that is kept gets a fresh row too, so its membership
    // carries this time and not the earlier one.
    const std::int64_t now = now_ms();
    auto insert = TRY(conn.prepare(kAddMembership));
    for (const auto& group_id : group_ids) {
      TRY(insert.reset());
      TRY(insert.bind_all(group_id, word_id, now));
      TRY(insert.step());
    }
  }
  // A copy of the old ids, taken before `touched` grows, so that a kept group is not added to the
  // list a second time.
  const std::unordered_set<std::string> previous(touched.begin(), touched.end());
  for (const auto& group_id : group_ids) {
    if (!previous.contains(group_id)) touched.push_back(group_id);
  }
  return touch_vocabulary_groups(conn, touched);
}

}  // namespace

// Saves a word under its normalized form: a form not yet stored becomes a new row, a stored one is
// merged into its row, where given values win and absent ones keep what is there. Groups are added
// in both cases and none is removed.
Result<VocabularyItem> add_vocabulary(Connection& conn, const VocabularyInput& input) {
  const auto group_list = TRY(save_group_list(conn, input));
  // The result is dropped here: this call refuses a bad list before a transaction is opened. The
  // list that is inserted comes from the second call, inside the transaction.
  TRY(validate_group_ids(conn, group_list));
  // The tag list is measured before any work, like the group list.
  if (input.tags) TRY(distinct_tag_names(*input.tags));

  // DEFERRED makes SQLite take no lock until the first statement needs one. The search for the
  // word and the write that depends on it share this transaction.
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  const CleanWord word = TRY(clean_vocabulary_word(input.word));
  // One time for the whole save. For a new word the insert uses it as `due_at`, `created_at` and
  // `updated_at`, so the word is due for review at once.
  const std::int64_t saved_at = now_ms();
  const WordTexts texts = TRY(clean_word_texts(input.texts));
  const auto verb_forms = TRY(clean_verb_forms(input.verb_forms));
  const auto personal_note = TRY(clean_optional_text(input.personal_note));
  auto source_note_id = TRY(clean_optional_text(input.source_note_id));
  // A note that no longer exists is dropped rather than failing the save. This must come before
  // the context is looked for, which would otherwise search with a dead id.
  if (source_note_id && !TRY(note_exists(conn, *source_note_id))) source_note_id.reset();
  auto context = TRY(clean_optional_text(input.context_sentence));
  // A sentence in the input wins over one found in the note. A found sentence then counts as
  // given, so on a second save it also replaces the stored sentence.
  if (!context) context = TRY(context_sentence_from_note(conn, word.word, source_note_id));
  const auto senses = TRY(clean_senses(clone_senses(input.senses.value_or(std::vector<Sense>{}))));

  std::string id;
  // The search is by the normalized form, not the spelling, so two spellings with the same form
  // share one row. `found` stays in scope for the else branch, which takes the id from it.
  if (auto found = TRY(find_vocabulary_id_by_word(conn, word.normalized)); !found) {
    id = new_id();
    const VocabularyStatus status = input.status.value_or(VocabularyStatus::New);
    StoredWord saved;
    saved.id = id;
    saved.word = word.word;
    saved.normalized_word = word.normalized;
    for (const auto& [text, member] : kWordTexts) saved.*member = texts.*text;
    saved.verb_forms = verb_forms;
    saved.senses = senses;
    saved.context_sentence = context;
    saved.personal_note = personal_note;
    saved.source_note_id = source_note_id;
    saved.status = status;
    saved.updated_at = saved_at;
    TRY(write_word(conn, kInsertWord, saved));
    // An absent tag list counts as empty for a new word. The status tag is set after the named
    // tags, so that it has the last word over them.
    const auto tag_ids =
        TRY(resolve_tag_names(conn, input.tags.value_or(std::vector<std::string>{})));
    TRY(set_vocabulary_tags(conn, id, tag_ids));
    TRY(sync_status_tags(conn, id, status));
  } else {
    id = std::move(*found);
    const VocabularyItem stored = TRY(get_vocabulary_item(conn, id));
    // Without a status in the input the learning state is kept; falling back on New, as for a new
    // word, would undo the learner's progress.
    const VocabularyStatus status = input.status.value_or(stored.status);
    // Starts from the stored word, so whatever the lines below leave alone is written back
    // unchanged.
    StoredWord saved{stored, word.normalized};
    for (const auto& [text, member] : kWordTexts) {
      saved.*member = prefer(texts.*text, stored.*member);
    }
    if (verb_forms) {
      saved.verb_forms = verb_forms;
    } else {
      // Stored forms pass through cleaning again before they are written back.
      saved.verb_forms = TRY(clean_verb_forms(stored.verb_forms));
    }
    // An empty list means nothing was given, so the stored senses stay.
    if (!senses.empty()) saved.senses = senses;
    saved.context_sentence = prefer(context, stored.context_sentence);
    saved.personal_note = prefer(personal_note, stored.personal_note);
    saved.source_note_id = prefer(source_note_id, stored.source_note_id);
    saved.status = status;
    saved.updated_at = saved_at;
    TRY(write_word(conn, kResaveWord, saved));
    if (input.tags) {
      // `set_vocabulary_tags` takes the whole list, so the stored tags have to be added to the
      // named ones or they would be lost. Stored [x, y] with named [y, z] gives [y, z, x].
      auto tag_ids = TRY(resolve_tag_names(conn, *input.tags));
      std::unordered_set<std::string> named(tag_ids.begin(), tag_ids.end());
      for (auto& stored_id : TRY(stored_tag_ids(conn, id))) {
        if (!named.contains(stored_id)) tag_ids.push_back(std::move(stored_id));
      }
      TRY(set_vocabulary_tags(conn, id, tag_ids));
    }
    // Tags only ever come on here, but the status tags are those of the status whatever the list
    // names: a list read before the status moved still names the old one.
    if (input.tags || status != stored.status) TRY(sync_status_tags(conn, id, status));
  }

  // Memberships refer to the word's row, so they come after it has been written in either branch.
  TRY(add_to_groups(conn, id, TRY(validate_group_ids(conn, group_list))));
  TRY(transaction.commit());
  // Read back from the database, so the answer shows the merged word and not just the input.
  return get_vocabulary_item(conn, id);
}

// Edits one word in place: an absent member of the patch keeps the stored value, a present one
// replaces it. Unlike a save, it can clear texts, change the spelling and take the word out of
// groups.
Result<VocabularyItem> update_vocabulary(Connection& conn, std::string_view id,
                                         const VocabularyPatch& patch) {
  if (patch.group_ids) TRY(validate_group_ids(conn, *patch.group_ids));
  if (patch.tags) TRY(distinct_tag_names(*patch.tags));

  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  const VocabularyItem stored = TRY(get_vocabulary_item(conn, id));
  // The key is worked out from the stored spelling, not read from its column. It serves to tell
  // whether the key changes, and is written back when the patch has no word.
  const std::string stored_key = clean_word(stored.word);
  CleanWord word{stored.word, stored_key};
  if (patch.word) word = TRY(clean_vocabulary_word(*patch.word));
  // A new spelling with the same key cannot collide with another word, so the search is skipped.
  // Otherwise the word's own id is left out and a hit refuses the edit before anything is written.
  if (word.normalized != stored_key) {
    auto other =
        TRY(conn.prepare("SELECT id FROM vocabulary WHERE normalized_word = ?1 AND id <> ?2"));
    TRY(other.bind_all(word.normalized, id));
    if (TRY(other.step())) {
      return validation_error("You already have that word in your vocabulary.");
    }
  }

  // Absent keeps the stored text as it is. A given text is stored as cleaning returns it, even
  // when that is no value, which is how a patch clears a text.
  const auto merge =
      [](const std::optional<std::string>& given,
         const std::optional<std::string>& kept) -> Result<std::optional<std::string>> {
    if (!given) return kept;
    return clean_optional_text(given);
  };
  StoredWord saved{stored, word.normalized};
  saved.id = std::string(id);
  saved.word = word.word;
  for (const auto& [text, member] : kWordTexts) {
    saved.*member = TRY(merge(patch.texts.*text, stored.*member));
  }
  saved.verb_forms = TRY(clean_verb_forms(patch.verb_forms ? patch.verb_forms : stored.verb_forms));
  saved.context_sentence = TRY(merge(patch.context_sentence, stored.context_sentence));
  saved.personal_note = TRY(merge(patch.personal_note, stored.personal_note));
  const VocabularyStatus status = patch.status.value_or(stored.status);
  saved.status = status;
  saved.is_favorite = patch.is_favorite.value_or(stored.is_favorite);
  // A given list replaces the stored one even when it is empty, where `add_vocabulary` would keep
  // the stored senses.
  if (patch.senses) saved.senses = TRY(clean_senses(*patch.senses));
  saved.updated_at = now_ms();
  TRY(write_word(conn, kUpdateWord, saved));

  // The list replaces the other tags whole; the status tag follows the status, since a list read
  // before a change of status (a tag toggled while "learned" was pressed) still names the old one.
  if (patch.tags) TRY(set_vocabulary_tags(conn, id, TRY(resolve_tag_names(conn, *patch.tags))));
  if (patch.tags || status != stored.status) TRY(sync_status_tags(conn, id, status));
  if (patch.group_ids) TRY(replace_groups(conn, id, *patch.group_ids));

  TRY(transaction.commit());
  return get_vocabulary_item(conn, id);
}

Status delete_vocabulary(Connection& conn, std::string_view id) {
  // A single statement is atomic in SQLite, so no transaction is opened. A count of 0 rows means
  // no word has this id.
  if (TRY(conn.execute("DELETE FROM vocabulary WHERE id = ?1", id)) == 0) {
    return not_found_error("That word");
  }
  return {};
}

// Deletes the listed words together or, on an error, none of them. An id that matches no word is
// no error; it just does not count: three ids of which one is unknown give 2.
Result<std::int64_t> delete_vocabulary_many(Connection& conn, const std::vector<std::string>& ids) {
  const auto cleaned = TRY(validate_id_list(ids, "vocabulary", BlankId::Skipped));
  if (cleaned.empty()) return std::int64_t{0};
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  auto stmt = TRY(conn.prepare("DELETE FROM vocabulary WHERE id = ?1"));
  std::int64_t deleted = 0;
  for (const auto& id : cleaned) {
    TRY(stmt.reset());
    TRY(stmt.bind(1, id));
    TRY(stmt.step());
    // SQLite's count covers the rows the DELETE itself removed, not those removed by foreign key
    // actions, so the sum is a number of words.
    deleted += conn.changes();
  }
  TRY(transaction.commit());
  return deleted;
}

Result<VocabularyItem> set_vocabulary_favorite(Connection& conn, std::string_view id, bool value) {
  // The time moves even when the mark already has this value, since the row is matched by id
  // alone.
  if (TRY(conn.execute("UPDATE vocabulary SET is_favorite = ?2, updated_at = ?3 WHERE id = ?1", id,
                       value, now_ms())) == 0) {
    return not_found_error("That word");
  }
  return get_vocabulary_item(conn, id);
}

}  // namespace pavendor::db
