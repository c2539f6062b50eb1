#include "services/review_session.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/groups.hpp"
#include "db/review.hpp"
#include "db/vocabulary.hpp"
#include "services/review_exercises.hpp"
#include "text.hpp"

namespace pavendor::services {
namespace {

bool is_session_size(std::int64_t size) {
  return size == 5 || size == 10 || size == 15 || size == 20;
}

// The distinct trimmed ids sorted by their bytes; refuses a blank id, an empty list and more
// than 2000 ids.
Result<std::vector<std::string>> selected_ids(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> distinct;
  for (const auto& id : ids) {
    const std::string_view trimmed = trim_whitespace(id);
    if (trimmed.empty()) return validation_error("A selected vocabulary id is missing.");
    if (seen.insert(trimmed).second) distinct.emplace_back(trimmed);
  }
  if (distinct.empty()) return validation_error("Select at least one word to review.");
  if (distinct.size() > db::kMaxIdsPerCall) {
    return validation_error("Too many words were selected at once.");
  }
  std::sort(distinct.begin(), distinct.end());
  return distinct;
}

}  // namespace

Result<db::ReviewSessionPlan> plan_review_session(db::Connection& conn,
                                                  const db::Settings& settings,
                                                  const db::ReviewSessionOptions& options,
                                                  std::int64_t now) {
  const std::int64_t size = options.limit.value_or(settings.review_session_size);
  if (!is_session_size(size)) {
    return validation_error("A review session must contain 5, 10, 15 or 20 words.");
  }
  const db::IdSet failed = TRY(db::recently_failed_ids(conn, now));

  db::ReviewSessionPlan plan;
  plan.mode = options.mode;
  plan.scope = options.scope;
  std::vector<db::VocabularyItem> words;
  const auto& scope = options.scope;
  const bool listed_all_due =
      scope.kind == db::ReviewScopeKind::AllDue && options.word_ids && !options.word_ids->empty();
  if (scope.kind == db::ReviewScopeKind::Selected || listed_all_due) {
    // A selection is planned over exactly its own words, wherever they stand in the vocabulary.
    auto ids = TRY(selected_ids(listed_all_due ? *options.word_ids : scope.word_ids));
    words = TRY(db::review_candidates(conn, db::CandidateScope::Ids, ids));
    if (words.size() != ids.size()) return not_found_error("A selected vocabulary word");
    plan.scope = {db::ReviewScopeKind::Selected, {}, std::move(ids)};
  } else if (scope.kind == db::ReviewScopeKind::Group) {
    const std::string group_id(trim_whitespace(scope.group_id));
    if (group_id.empty()) return validation_error("Choose a vocabulary group first.");
    plan.scope_label = TRY(db::group_name(conn, group_id));
    words = TRY(db::review_candidates(conn, db::CandidateScope::Group, {group_id}));
    plan.scope = {db::ReviewScopeKind::Group, group_id, {}};
  } else {
    words = TRY(db::review_candidates(conn, db::CandidateScope::All, {}));
    if (scope.kind != db::ReviewScopeKind::AllDue) {
      const auto keep = scope.kind == db::ReviewScopeKind::New ? db::new_word_ids(words)
                                                               : db::weak_word_ids(words);
      std::erase_if(words, [&](const auto& word) { return !keep.contains(word.id); });
    }
  }

  const auto ready = [&](const db::VocabularyItem& word) {
    return db::is_study_ready(word, now, failed.contains(word.id));
  };
  plan.due_total = static_cast<std::int64_t>(std::count_if(words.begin(), words.end(), ready));
  if (options.mode == db::ReviewMode::Scheduled) {
    std::erase_if(words, [&](const auto& word) { return !ready(word); });
  }
  // Keys are computed once per word rather than once per comparison.
  std::vector<std::pair<db::ReviewQueueKey, std::size_t>> order;
  order.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    order.emplace_back(db::review_queue_key(words[i], now, failed.contains(words[i].id)), i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t kept = std::min(order.size(), static_cast<std::size_t>(size));
  // Only the chosen words are read whole, with their tags and groups.
  std::vector<std::string> chosen_ids;
  chosen_ids.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) chosen_ids.push_back(words[order[i].second].id);
  auto chosen = TRY(db::review_words(conn, chosen_ids));

  plan.cards = build_session_exercises(chosen, settings.learner_cefr_level);
  plan.items = std::move(chosen);
  plan.reviewed_today =
      TRY(db::count_reviewed_since(conn, options.day_start.value_or(now - kReviewDayMs)));
  return plan;
}

}  // namespace pavendor::services
