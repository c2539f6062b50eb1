#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "sqlite.hpp"

namespace pavendor {
struct AppState;
}

namespace pavendor::db {

struct Settings;

// One practice session with the AI teacher. Member order is the JSON order.
struct SpeakingSession {
  std::string id;
  std::string mode;
  std::optional<std::string> scenario_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::optional<double> fluency_score;
  std::optional<double> vocabulary_score;
  std::optional<double> grammar_score;
  std::optional<double> pronunciation_score;
  std::optional<double> overall_score;
  std::optional<std::string> cefr_level;
  std::optional<std::string> summary;
  std::optional<std::string> strengths;
  std::optional<std::string> improvements;
  std::optional<std::string> title;
};

// One turn: role "user" for the learner, "assistant" for the teacher.
struct SpeakingMessage {
  std::int64_t id = 0;
  std::string session_id;
  std::string role;
  std::string content;
  std::optional<std::string> audio_path;
  std::int64_t created_at = 0;
};

struct SpeakingError {
  std::int64_t id = 0;
  std::string session_id;
  // The learner turn the error was found in; none for errors found over the whole session.
  std::optional<std::int64_t> message_id;
  std::string error_text;
  std::string correction;
  std::optional<std::string> explanation_uz;
  std::string error_type;
  std::int64_t created_at = 0;
};

struct SpeakingSuggestion {
  std::int64_t id = 0;
  std::string word;
  std::optional<std::string> reason_uz;
  std::optional<std::string> example;
  std::optional<std::string> cefr;
  bool added = false;
};

struct SpeakingSessionDetail {
  SpeakingSession session;
  std::vector<SpeakingMessage> messages;
  std::vector<SpeakingError> errors;
  std::vector<SpeakingSuggestion> suggestions;
};

// A cleaned language error of the learner, as the AI service's answers yield it.
struct LanguageError {
  std::string error_text;
  std::string correction;
  std::optional<std::string> explanation_uz;
  std::string error_type;  // "grammar", "vocabulary" or "pronunciation"
};

struct VocabSuggestion {
  std::string word;
  std::optional<std::string> reason_uz;
  std::optional<std::string> example;
  std::optional<std::string> cefr;
};

struct MemoryFact {
  std::string kind;
  std::string content;
};

// The examiner's cleaned verdict on a finished session.
struct SessionAssessment {
  std::optional<double> fluency;
  std::optional<double> vocabulary;
  std::optional<double> grammar;
  std::optional<double> pronunciation;
  std::optional<double> overall;
  std::string summary;
  std::string strengths;
  std::string improvements;
  std::optional<std::string> cefr_level;
  std::vector<VocabSuggestion> suggestions;
  std::vector<MemoryFact> facts;
};

// The most learner facts kept, and the longest fact, in characters.
inline constexpr std::int64_t kMaxLearnerFacts = 50;
inline constexpr std::size_t kMaxFactChars = 200;

// Row readers: the current row of `stmt`, its columns found by name. A missing column or a
// value of the wrong type is a database error.
Result<SpeakingSession> speaking_session_from_row(const Statement& stmt);
Result<SpeakingMessage> speaking_message_from_row(const Statement& stmt);
Result<SpeakingError> speaking_error_from_row(const Statement& stmt);
Result<SpeakingSuggestion> speaking_suggestion_from_row(const Statement& stmt);

// camelCase keys in declaration order, absent values as null.
Json serialize_speaking_session(const SpeakingSession& session);
Json serialize_speaking_message(const SpeakingMessage& message);
Json serialize_speaking_error(const SpeakingError& error);
Json serialize_speaking_suggestion(const SpeakingSuggestion& suggestion);
// The session's keys followed by `messages`, `errors` and `suggestions`.
Json serialize_speaking_detail(const SpeakingSessionDetail& detail);

// The functions below that take a connection run under the caller's lock (and transaction,
// where it has one). Session ids are used exactly as given.

// NotFound "That speaking session" when no row has the id.
Result<SpeakingSession> load_speaking_session(Connection& conn, std::string_view session_id);
// Oldest first, ties by id; empty for an unknown session.
Result<std::vector<SpeakingMessage>> list_speaking_messages(Connection& conn,
                                                            std::string_view session_id);
Result<std::vector<SpeakingError>> list_speaking_errors(Connection& conn,
                                                        std::string_view session_id);
// The newest `limit` messages of the session (by time, then id), answered oldest first.
Result<std::vector<SpeakingMessage>> list_recent_speaking_messages(Connection& conn,
                                                                   std::string_view session_id,
                                                                   std::int64_t limit);
// In id order.
Result<std::vector<SpeakingSuggestion>> list_speaking_suggestions(Connection& conn,
                                                                  std::string_view session_id);
// The session and its three lists; the first failure ends the assembly.
Result<SpeakingSessionDetail> load_speaking_session_detail(Connection& conn,
                                                           std::string_view session_id);

// Trims the role (a blank one is refused) and stores the content as given.
Result<SpeakingMessage> insert_speaking_message(Connection& conn, std::string_view session_id,
                                                std::string_view role, std::string_view content,
                                                const std::optional<std::string>& audio_path);
// Stores the values as given; callers clean errors first.
Result<SpeakingError> insert_speaking_error(Connection& conn, std::string_view session_id,
                                            std::optional<std::int64_t> message_id,
                                            std::string_view error_text,
                                            std::string_view correction,
                                            const std::optional<std::string>& explanation_uz,
                                            std::string_view error_type);

// The teacher's reply to one learner turn and the errors of that turn, in one transaction under
// the database lock it takes itself; on any failure nothing of it is stored.
Result<SpeakingMessage> save_tutor_reply(AppState& state, std::string_view session_id,
                                         std::string_view reply,
                                         const std::vector<LanguageError>& errors,
                                         std::int64_t user_message_id);

// A new session with the trimmed mode (a blank one is refused) and the trimmed scenario, a
// blank scenario stored as none.
Result<SpeakingSession> start_speaking_session(Connection& conn, std::string_view mode,
                                               const std::optional<std::string>& scenario_id);
// Newest first, ties by id descending; `limit` above 0 is capped at 100, anything else is 20.
Result<std::vector<SpeakingSession>> list_speaking_sessions(Connection& conn,
                                                            std::optional<std::int64_t> limit);
// The session with its turns, errors and suggestions; NotFound "That practice session". Learner
// facts and recording files stay.
Status delete_speaking_session(Connection& conn, std::string_view session_id);
// The trimmed title, or none when it is blank; NotFound "That practice session".
Status rename_speaking_session(Connection& conn, std::string_view session_id,
                               std::string_view title);
// NotFound "That practice suggestion".
Status mark_suggestion_added(Connection& conn, std::int64_t suggestion_id);

// Whether the errors found over the whole session are stored always, or only into a session
// that holds no errors yet when the transaction looks.
enum class SessionErrors { Always, WhenNoneStored };

// Stores the assessment of a finished session with the errors found over the whole session,
// replaces its suggestions and remembers its facts and level, all in one transaction under the
// database lock it takes itself. Any failure leaves the session as it was.
Result<SpeakingSessionDetail> finish_speaking_session(AppState& state, std::string_view session_id,
                                                      const SessionAssessment& assessment,
                                                      const std::vector<LanguageError>& errors,
                                                      SessionErrors when = SessionErrors::Always);

// Keeps one fact about the learner: trimmed, cut to 200 characters, a blank kind as "personal".
// Blank facts and facts already held (ASCII case ignored, under any kind) are skipped; the 50
// newest facts stay.
Status remember_learner_fact(Connection& conn, std::string_view kind, std::string_view content);
Status delete_level_facts(Connection& conn);

// The learner's profile as a block for the teacher's instructions; empty without a profile.
std::string learner_memory_context(const Settings& settings);

}  // namespace pavendor::db
