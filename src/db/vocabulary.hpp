#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row.hpp"
#include "db/vocabulary_input.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// The vocabulary store: reading saved words from their rows, looking them up, saving, changing
// and deleting them. Callers hold the user database lock; reads open no transaction, changes
// that touch several rows run in one.
namespace pavendor::db {

// Every reader of words starts from this statement (the columns of `vocabulary v` and the source
// note's title) and appends its own conditions and order.
std::string_view vocabulary_select();

// A word as its row is written: the record and the key its spelling is found by.
struct StoredWord : VocabularyItem {
  std::string normalized_word;
};

inline constexpr auto kStoredWordColumns = std::tuple_cat(
    kWordColumns,
    std::tuple{Column{"normalized_word", "normalizedWord", &StoredWord::normalized_word}});

// A word of `vocabulary v` is ready to be studied when it is new or difficult, due, weak in any
// of its three evidence values, or was answered incorrectly within the last 30 days. The two
// unnumbered "?" take, in this order, the values of `StudyReadyParams`.
inline constexpr std::string_view kStudyReadyCondition =
    "(v.status IN ('new', 'difficult') OR (v.due_at IS NOT NULL AND v.due_at <= ?) OR "
    "MIN(v.recognition_evidence, v.recall_evidence, v.production_evidence) < 45 OR EXISTS "
    "(SELECT 1 FROM review_history h WHERE h.vocabulary_id = v.id AND h.evaluation = "
    "'incorrect' AND h.reviewed_at >= ?))";

inline constexpr std::int64_t kIncorrectReviewWindowMs = 30LL * 86'400'000;

struct StudyReadyParams {
  std::int64_t now = 0;
  // The oldest incorrect review that still counts.
  std::int64_t incorrect_since = 0;
};
StudyReadyParams study_ready_params(std::int64_t now);

// Upper bound of one call's list of word or group ids, counted after duplicates are removed.
inline constexpr std::size_t kMaxIdsPerCall = 2000;

// A row of the base query, with empty tags and groups. Unreadable `senses` or `verb_forms`
// JSON reads as none; a column of the wrong storage class fails.
Result<VocabularyItem> vocabulary_item_from_row(const RowReader& row);

// One word with its tags and groups; NotFound "That word" when no row has exactly this id.
Result<VocabularyItem> get_vocabulary_item(Connection& conn, std::string_view id);

// The saved word that `text` names after the cleaning saving applies (white space collapsed,
// punctuation trimmed, lower case); none when the text holds no letter or digit.
Result<std::optional<VocabularyItem>> find_vocabulary_by_word(Connection& conn,
                                                              std::string_view text);

// Saves a word, merging into the stored word of the same normalised spelling: given fields
// replace, blank or missing ones keep, tags and groups are only added. Either way the word
// carries exactly the status tag of its status, whatever tags are named.
Result<VocabularyItem> add_vocabulary(Connection& conn, const VocabularyInput& input);
// Changes a word in place: present fields replace (a blank text clears), `tags` and `groupIds`
// replace the word's tags and memberships whole, except the status tag, which is always that of
// the status.
Result<VocabularyItem> update_vocabulary(Connection& conn, std::string_view id,
                                         const VocabularyPatch& patch);
// NotFound "That word" when no row had the id.
Status delete_vocabulary(Connection& conn, std::string_view id);
// Trimmed, blank-free, distinct ids, at most 2000; ids of no word count 0. All or nothing.
Result<std::int64_t> delete_vocabulary_many(Connection& conn, const std::vector<std::string>& ids);
Result<VocabularyItem> set_vocabulary_favorite(Connection& conn, std::string_view id, bool value);

}  // namespace pavendor::db
