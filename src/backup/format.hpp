#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/columns.hpp"
#include "db/notes.hpp"
#include "db/settings.hpp"
#include "db/vocabulary_record.hpp"

// The records of a backup document: everything an account database keeps except its secrets.
// The writer emits the members in the order declared here; the reader accepts any order.
namespace pavendor::backup {

inline constexpr std::string_view kBackupFormat = "pavendor.backup";
inline constexpr std::uint32_t kBackupVersion = 4;
inline constexpr std::uint64_t kMaxBackupFileBytes = 67'108'864;
inline constexpr std::size_t kMaxBackupEntries = 200'000;

struct BackupVocabularyFolder {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const BackupVocabularyFolder&) const = default;
};

// Each record's columns in its table and keys in the document, in the document's order.
inline constexpr std::tuple kFolderColumns{
    db::Column{"id", "id", &BackupVocabularyFolder::id},
    db::Column{"name", "name", &BackupVocabularyFolder::name},
    db::Column{"created_at", "createdAt", &BackupVocabularyFolder::created_at},
    db::Column{"updated_at", "updatedAt", &BackupVocabularyFolder::updated_at},
};

struct BackupVocabularyGroup {
  std::string id;
  std::string name;
  std::optional<std::string> folder_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const BackupVocabularyGroup&) const = default;
};

inline constexpr std::tuple kGroupColumns{
    db::Column{"id", "id", &BackupVocabularyGroup::id},
    db::Column{"name", "name", &BackupVocabularyGroup::name},
    db::Column{"folder_id", "folderId", &BackupVocabularyGroup::folder_id},
    db::Column{"created_at", "createdAt", &BackupVocabularyGroup::created_at},
    db::Column{"updated_at", "updatedAt", &BackupVocabularyGroup::updated_at},
};

struct BackupGroupMembership {
  std::string group_id;
  std::string vocabulary_id;
  std::int64_t created_at = 0;

  bool operator==(const BackupGroupMembership&) const = default;
};

inline constexpr std::tuple kMembershipColumns{
    db::Column{"group_id", "groupId", &BackupGroupMembership::group_id},
    db::Column{"vocabulary_id", "vocabularyId", &BackupGroupMembership::vocabulary_id},
    db::Column{"created_at", "createdAt", &BackupGroupMembership::created_at},
};

// One review history row, without its own row id.
struct ReviewHistoryEntry {
  std::string vocabulary_id;
  std::int64_t reviewed_at = 0;
  std::string outcome;
  std::int64_t interval_days = 0;
  std::optional<std::string> attempt_id;
  std::optional<std::string> mode;
  std::optional<std::string> exercise_type;
  std::optional<std::string> evaluation;
  std::int64_t evidence_weight = 0;
  bool hint_used = false;
  bool guided = false;
  std::optional<std::string> answer;
  std::optional<std::string> feedback;
  std::optional<std::string> prompt_version;
  std::optional<std::string> model;
  std::optional<std::string> result_json;

  bool operator==(const ReviewHistoryEntry&) const = default;
};

// Documents written before the evidence columns existed lack their keys: they read as defaults.
inline constexpr std::tuple kReviewHistoryColumns{
    db::Column{"vocabulary_id", "vocabularyId", &ReviewHistoryEntry::vocabulary_id},
    db::Column{"reviewed_at", "reviewedAt", &ReviewHistoryEntry::reviewed_at},
    db::Column{"outcome", "outcome", &ReviewHistoryEntry::outcome},
    db::Column{"interval_days", "intervalDays", &ReviewHistoryEntry::interval_days},
    db::Column{"attempt_id", "attemptId", &ReviewHistoryEntry::attempt_id},
    db::Column{"mode", "mode", &ReviewHistoryEntry::mode},
    db::Column{"exercise_type", "exerciseType", &ReviewHistoryEntry::exercise_type},
    db::Column{"evaluation", "evaluation", &ReviewHistoryEntry::evaluation},
    db::Column{"evidence_weight", "evidenceWeight", &ReviewHistoryEntry::evidence_weight,
               db::TextForm::Exact, db::Absent::Default},
    db::Column{"hint_used", "hintUsed", &ReviewHistoryEntry::hint_used, db::TextForm::Exact,
               db::Absent::Default},
    db::Column{"guided", "guided", &ReviewHistoryEntry::guided, db::TextForm::Exact,
               db::Absent::Default},
    db::Column{"answer", "answer", &ReviewHistoryEntry::answer},
    db::Column{"feedback", "feedback", &ReviewHistoryEntry::feedback},
    db::Column{"prompt_version", "promptVersion", &ReviewHistoryEntry::prompt_version},
    db::Column{"model", "model", &ReviewHistoryEntry::model},
    db::Column{"result_json", "resultJson", &ReviewHistoryEntry::result_json},
};

// The lists of a document, in the order the writer emits them.
enum class BackupList : std::uint8_t {
  Notes,
  Vocabulary,
  Tags,
  Folders,
  Groups,
  GroupMemberships,
  ReviewHistory,
};
inline constexpr std::size_t kBackupListCount = 7;

// What a document says of itself, and how many entries each list held: all that inspection and
// the header check need, without the records.
struct BackupOutline {
  std::string format{kBackupFormat};
  std::uint32_t version = kBackupVersion;
  std::string app_version;
  std::int64_t exported_at = 0;
  // Indexed by `BackupList`.
  std::array<std::size_t, kBackupListCount> entries{};
  bool has_settings = false;

  std::size_t count(BackupList list) const { return entries[static_cast<std::size_t>(list)]; }
};

struct BackupFile {
  std::string format{kBackupFormat};
  std::uint32_t version = kBackupVersion;
  std::string app_version;
  std::int64_t exported_at = 0;
  std::vector<db::Note> notes;
  std::vector<db::VocabularyItem> vocabulary;
  std::vector<db::Tag> tags;
  std::vector<BackupVocabularyFolder> folders;
  std::vector<BackupVocabularyGroup> groups;
  std::vector<BackupGroupMembership> group_memberships;
  db::SettingRows settings;
  std::vector<ReviewHistoryEntry> review_history;

  bool operator==(const BackupFile&) const = default;
};

BackupOutline outline_of(const BackupFile& file);

}  // namespace pavendor::backup
