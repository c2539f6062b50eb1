#pragma once

#include <string>

#include "backup/format.hpp"

namespace pavendor::backup {

// The document as pretty-printed JSON: two spaces per level, one member or element per line,
// empty lists and objects as [] and {}, no line break after the final brace. Ill-formed UTF-8
// in a text is written as U+FFFD.
std::string write_backup(const BackupFile& file);

// The JSON values of the records, every key present, absent values null.
Json folder_json(const BackupVocabularyFolder& folder);
Json group_json(const BackupVocabularyGroup& group);
Json membership_json(const BackupGroupMembership& membership);
Json review_entry_json(const ReviewHistoryEntry& entry);

}  // namespace pavendor::backup
