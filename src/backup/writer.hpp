#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backup/format.hpp"

namespace pavendor::backup {

// The document as pretty-printed JSON: two spaces per level, one member or element per line,
// empty lists and objects as [] and {}, no line break after the final brace. Ill-formed UTF-8
// in a text is written as U+FFFD.
std::string write_backup(const BackupFile& file);

// The same text, or none when it would be longer than `max_bytes`: writing stops soon after the
// limit is passed, so a document too large costs about the limit and no more.
std::optional<std::string> write_backup_within(const BackupFile& file, std::uint64_t max_bytes);

// The JSON values of the records, every key present, absent values null.
Json folder_json(const BackupVocabularyFolder& folder);
Json group_json(const BackupVocabularyGroup& group);
Json membership_json(const BackupGroupMembership& membership);
Json review_entry_json(const ReviewHistoryEntry& entry);

}  // namespace pavendor::backup
