#include "db/migrations.hpp"

#include <array>

namespace pavendor::db {
namespace {

constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE notes (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  content_html TEXT NOT NULL DEFAULT '',
  content_text TEXT NOT NULL DEFAULT '',
  word_count INTEGER NOT NULL DEFAULT 0,
  char_count INTEGER NOT NULL DEFAULT 0,
  is_favorite INTEGER NOT NULL DEFAULT 0 CHECK (is_favorite IN (0, 1)),
  is_listening INTEGER NOT NULL DEFAULT 0 CHECK (is_listening IN (0, 1)),
  audio_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_notes_updated ON notes (updated_at DESC);
CREATE INDEX idx_notes_created ON notes (created_at DESC);
CREATE INDEX idx_notes_favorite ON notes (is_favorite) WHERE is_favorite = 1;

CREATE TABLE tags (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#64748B',
  is_system INTEGER NOT NULL DEFAULT 0 CHECK (is_system IN (0, 1)),
  created_at INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX ux_tags_name ON tags (name COLLATE NOCASE);

CREATE TABLE vocabulary (
  id TEXT NOT NULL PRIMARY KEY,
  word TEXT NOT NULL,
  normalized_word TEXT NOT NULL,
  translation TEXT,
  definition TEXT,
  part_of_speech TEXT,
  example TEXT,
  pronunciation TEXT,
  audio_url TEXT,
  context_sentence TEXT,
  personal_note TEXT,
  source_note_id TEXT REFERENCES notes (id) ON DELETE SET NULL,
  status TEXT NOT NULL DEFAULT 'new'
    CHECK (status IN ('new', 'learning', 'difficult', 'learned')),
  is_favorite INTEGER NOT NULL DEFAULT 0 CHECK (is_favorite IN (0, 1)),
  review_ease REAL NOT NULL DEFAULT 2.5,
  review_interval_days INTEGER NOT NULL DEFAULT 0,
  review_repetitions INTEGER NOT NULL DEFAULT 0,
  due_at INTEGER,
  last_reviewed_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX ux_vocabulary_word ON vocabulary (normalized_word);
CREATE INDEX idx_vocabulary_status ON vocabulary (status);
CREATE INDEX idx_vocabulary_due ON vocabulary (due_at);
CREATE INDEX idx_vocabulary_created ON vocabulary (created_at DESC);
CREATE INDEX idx_vocabulary_source ON vocabulary (source_note_id);

CREATE TABLE vocabulary_tags (
  vocabulary_id TEXT NOT NULL REFERENCES vocabulary (id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
  PRIMARY KEY (vocabulary_id, tag_id)
) STRICT;
CREATE INDEX idx_vocabulary_tags_tag ON vocabulary_tags (tag_id);

CREATE TABLE settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;

CREATE TABLE dictionary_cache (
  word TEXT NOT NULL,
  provider TEXT NOT NULL,
  payload TEXT NOT NULL,
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (word, provider)
) STRICT;

CREATE TABLE translation_cache (
  source_text TEXT NOT NULL,
  source_lang TEXT NOT NULL,
  target_lang TEXT NOT NULL,
  provider TEXT NOT NULL,
  translated_text TEXT NOT NULL,
  match_quality REAL,
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (source_text, source_lang, target_lang, provider)
) STRICT;

CREATE TABLE review_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vocabulary_id TEXT NOT NULL REFERENCES vocabulary (id) ON DELETE CASCADE,
  reviewed_at INTEGER NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('learned', 'again', 'difficult')),
  interval_days INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_review_history_vocab ON review_history (vocabulary_id, reviewed_at DESC);
CREATE INDEX idx_review_history_when ON review_history (reviewed_at DESC);

CREATE TABLE lookup_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  word TEXT NOT NULL,
  looked_up_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_lookup_history_when ON lookup_history (looked_up_at DESC);

CREATE TABLE writing_stats (
  day TEXT NOT NULL PRIMARY KEY,
  words_written INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr std::string_view kReviewEvidence = R"sql(
ALTER TABLE vocabulary ADD COLUMN recognition_evidence INTEGER NOT NULL DEFAULT 0
  CHECK (recognition_evidence BETWEEN 0 AND 100);
ALTER TABLE vocabulary ADD COLUMN recall_evidence INTEGER NOT NULL DEFAULT 0
  CHECK (recall_evidence BETWEEN 0 AND 100);
ALTER TABLE vocabulary ADD COLUMN production_evidence INTEGER NOT NULL DEFAULT 0
  CHECK (production_evidence BETWEEN 0 AND 100);
ALTER TABLE vocabulary ADD COLUMN review_lapses INTEGER NOT NULL DEFAULT 0
  CHECK (review_lapses >= 0);

ALTER TABLE review_history ADD COLUMN attempt_id TEXT;
ALTER TABLE review_history ADD COLUMN mode TEXT NOT NULL DEFAULT 'scheduled'
  CHECK (mode IN ('scheduled', 'practice'));
ALTER TABLE review_history ADD COLUMN exercise_type TEXT
  CHECK (exercise_type IS NULL OR exercise_type IN ('recognition', 'activeRecall', 'fillBlank',
    'translation', 'sentenceProduction', 'contextualUsage', 'conversationUsage'));
ALTER TABLE review_history ADD COLUMN evaluation TEXT
  CHECK (evaluation IS NULL OR evaluation IN ('correct', 'acceptable', 'minorIssue', 'incorrect'));
ALTER TABLE review_history ADD COLUMN evidence_weight INTEGER NOT NULL DEFAULT 0
  CHECK (evidence_weight BETWEEN -100 AND 100);
ALTER TABLE review_history ADD COLUMN hint_used INTEGER NOT NULL DEFAULT 0
  CHECK (hint_used IN (0, 1));
ALTER TABLE review_history ADD COLUMN guided INTEGER NOT NULL DEFAULT 0
  CHECK (guided IN (0, 1));
ALTER TABLE review_history ADD COLUMN answer TEXT;
ALTER TABLE review_history ADD COLUMN feedback TEXT;
ALTER TABLE review_history ADD COLUMN prompt_version TEXT;
ALTER TABLE review_history ADD COLUMN model TEXT;
ALTER TABLE review_history ADD COLUMN result_json TEXT;

CREATE UNIQUE INDEX ux_review_history_attempt ON review_history (attempt_id)
  WHERE attempt_id IS NOT NULL;
CREATE INDEX idx_vocabulary_review_priority
  ON vocabulary (status, due_at, review_lapses, last_reviewed_at);
CREATE INDEX idx_review_history_evaluation
  ON review_history (vocabulary_id, evaluation, reviewed_at DESC);
)sql";

constexpr std::string_view kGroups = R"sql(
CREATE TABLE vocabulary_groups (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX ux_vocabulary_groups_name ON vocabulary_groups (name COLLATE NOCASE);
CREATE INDEX idx_vocabulary_groups_updated ON vocabulary_groups (updated_at DESC);

CREATE TABLE vocabulary_group_memberships (
  group_id TEXT NOT NULL REFERENCES vocabulary_groups (id) ON DELETE CASCADE,
  vocabulary_id TEXT NOT NULL REFERENCES vocabulary (id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (group_id, vocabulary_id)
) STRICT;
CREATE INDEX idx_vocabulary_group_memberships_vocabulary
  ON vocabulary_group_memberships (vocabulary_id, group_id);
)sql";

constexpr std::string_view kSenses = R"sql(
ALTER TABLE vocabulary ADD COLUMN senses TEXT;
)sql";

constexpr std::string_view kPronunciations = R"sql(
ALTER TABLE vocabulary ADD COLUMN uk_pronunciation TEXT;
ALTER TABLE vocabulary ADD COLUMN us_pronunciation TEXT;
ALTER TABLE vocabulary ADD COLUMN uk_audio_url TEXT;
ALTER TABLE vocabulary ADD COLUMN us_audio_url TEXT;
ALTER TABLE vocabulary ADD COLUMN verb_forms TEXT;
)sql";

constexpr std::string_view kFolders = R"sql(
CREATE TABLE vocabulary_folders (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX ux_vocabulary_folders_name ON vocabulary_folders (name COLLATE NOCASE);
CREATE INDEX idx_vocabulary_folders_updated ON vocabulary_folders (updated_at DESC);

ALTER TABLE vocabulary_groups ADD COLUMN folder_id TEXT
  REFERENCES vocabulary_folders (id) ON DELETE SET NULL;
CREATE INDEX idx_vocabulary_groups_folder ON vocabulary_groups (folder_id);
)sql";

constexpr std::string_view kSpeaking = R"sql(
CREATE TABLE speaking_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  mode TEXT NOT NULL,
  scenario_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  fluency_score REAL,
  vocabulary_score REAL,
  grammar_score REAL,
  pronunciation_score REAL,
  overall_score REAL,
  summary TEXT,
  strengths TEXT,
  improvements TEXT
) STRICT;
CREATE INDEX idx_speaking_sessions_started ON speaking_sessions (started_at DESC);

CREATE TABLE speaking_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES speaking_sessions (id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  audio_path TEXT,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_speaking_messages_session ON speaking_messages (session_id, created_at);

CREATE TABLE speaking_errors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES speaking_sessions (id) ON DELETE CASCADE,
  message_id INTEGER REFERENCES speaking_messages (id),
  error_text TEXT NOT NULL,
  correction TEXT NOT NULL,
  explanation_uz TEXT,
  error_type TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_speaking_errors_session ON speaking_errors (session_id);
)sql";

constexpr std::string_view kVocabSuggestions = R"sql(
CREATE TABLE speaking_vocab_suggestions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES speaking_sessions (id) ON DELETE CASCADE,
  word TEXT NOT NULL,
  reason_uz TEXT,
  example TEXT,
  cefr TEXT,
  added INTEGER NOT NULL DEFAULT 0 CHECK (added IN (0, 1)),
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_speaking_vocab_session ON speaking_vocab_suggestions (session_id);
)sql";

constexpr std::string_view kSessionCefr = R"sql(
ALTER TABLE speaking_sessions ADD COLUMN cefr_level TEXT;
)sql";

constexpr std::string_view kLearnerFacts = R"sql(
CREATE TABLE learner_facts (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_learner_facts_kind ON learner_facts (kind);
)sql";

constexpr std::string_view kSessionTitle = R"sql(
ALTER TABLE speaking_sessions ADD COLUMN title TEXT;
)sql";

constexpr std::string_view kLearnedSenses = R"sql(
CREATE TABLE learned_senses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  word TEXT NOT NULL,
  part_of_speech TEXT NOT NULL DEFAULT '',
  translation TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX ux_learned_senses_word_meaning
  ON learned_senses (word COLLATE NOCASE, translation COLLATE NOCASE);
CREATE INDEX idx_learned_senses_word ON learned_senses (word COLLATE NOCASE);
)sql";

constexpr std::string_view kSenseContributed = R"sql(
ALTER TABLE learned_senses ADD COLUMN contributed_at INTEGER;
)sql";

// Word lists read their pages straight from an index in every order (each order ends with the
// id), and the counts of the dashboard and of the study-ready rule read narrow indexes instead of
// the wide rows. The study-ready rule looks up each word's incorrect answers in an index of those
// answers alone, a quarter of the history: with the index of every answer the lookups outgrew the
// page cache once an account passed about 60,000 words, and the count's time grew three times as
// fast as the account. They change no data, so they are made at every open rather than counted as
// a schema version.
constexpr std::array<ListIndex, 9> kListIndexes{{
    {"idx_vocabulary_created_order", "vocabulary (created_at DESC, id)"},
    {"idx_vocabulary_updated_order", "vocabulary (updated_at DESC, id)"},
    {"idx_vocabulary_word_order", "vocabulary (word COLLATE NOCASE, id)"},
    {"idx_vocabulary_due_order",
     "vocabulary (COALESCE(due_at, 9223372036854775807), created_at DESC, id)"},
    {"idx_vocabulary_favorite", "vocabulary (is_favorite) WHERE is_favorite = 1"},
    {"idx_vocabulary_review_state",
     "vocabulary (id, status, due_at, recognition_evidence, recall_evidence, production_evidence, "
     "review_interval_days)"},
    {"idx_notes_totals", "notes (word_count, char_count)"},
    {"idx_learned_senses_unshared", "learned_senses (id) WHERE contributed_at IS NULL"},
    // The evaluation is a column as well as the condition: without it the engine would not read
    // the index alone.
    {"idx_review_history_incorrect",
     "review_history (vocabulary_id, evaluation, reviewed_at) WHERE evaluation = 'incorrect'"},
}};

constexpr std::array<std::string_view, kSchemaVersion> kMigrations{
    kBaseSchema,   kReviewEvidence, kGroups,           kSenses,      kPronunciations,
    kFolders,      kSpeaking,       kVocabSuggestions, kSessionCefr, kLearnerFacts,
    kSessionTitle, kLearnedSenses,  kSenseContributed,
};

}  // namespace

std::span<const std::string_view> migrations() {
  return kMigrations;
}

std::span<const ListIndex> list_indexes() {
  return kListIndexes;
}

}  // namespace pavendor::db
