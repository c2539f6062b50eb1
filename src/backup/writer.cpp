/*
 * Writes a backup document as JSON, one record at a time, from whatever BackupContents supplies.
 * write_document fixes the order of the members and runs each list through write_list, which
 * passes a callback down to the contents; the callback writes a record and then calls drain. A
 * failure of drain travels back up the same path and ends the writing. The in-memory variants use
 * FileContents as the source and a drain that only checks the length of the text.
 */
#include "backup/writer.hpp"

#include <limits>
#include <vector>

namespace pavendor::backup {

namespace {

template <class T>
Status each_of(const std::vector<T>& records, const BackupContents::Each<T>& each) {
  for (const auto& record : records) TRY(each(record));
  return {};
}

// One member of the document whose value is a list, each record written as `visit` hands it over.
template <class T, class Visit>
Result<std::uint64_t> write_list(json::Writer& out, std::string_view key, Visit&& visit,
                                 const std::function<Status()>& drain) {
  out.key(key);
  out.begin_array();
  std::uint64_t count = 0;
  // The record is counted before drain runs. On a failure the function returns with the array
  // still open, so the text written so far is not a complete document.
  TRY(visit([&](const T& record) -> Status {
    write_json(out, record);
    ++count;
    return drain();
  }));
  out.end_array();
  return count;
}

// The failure that stops a document held in memory at its limit.
const AppError kPastTheLimit{ErrorKind::Internal, "the document passed its limit"};

}  // namespace

Status FileContents::notes(const Each<db::Note>& each) {
  return each_of(m_file.notes, each);
}
Status FileContents::vocabulary(const Each<db::VocabularyItem>& each) {
  return each_of(m_file.vocabulary, each);
}
Status FileContents::tags(const Each<db::Tag>& each) {
  return each_of(m_file.tags, each);
}
Status FileContents::folders(const Each<BackupVocabularyFolder>& each) {
  return each_of(m_file.folders, each);
}
Status FileContents::groups(const Each<BackupVocabularyGroup>& each) {
  return each_of(m_file.groups, each);
}
Status FileContents::group_memberships(const Each<BackupGroupMembership>& each) {
  return each_of(m_file.group_memberships, each);
}
Status FileContents::review_history(const Each<ReviewHistoryEntry>& each) {
  return each_of(m_file.review_history, each);
}

// The column table passed along describes the fields to write, here and in the three overloads
// below.
void write_json(json::Sink& out, const BackupVocabularyFolder& folder) {
  db::write_record(out, folder, kFolderColumns);
}

void write_json(json::Sink& out, const BackupVocabularyGroup& group) {
  db::write_record(out, group, kGroupColumns);
}

void write_json(json::Sink& out, const BackupGroupMembership& membership) {
  db::write_record(out, membership, kMembershipColumns);
}

void write_json(json::Sink& out, const ReviewHistoryEntry& entry) {
  db::write_record(out, entry, kReviewHistoryColumns);
}

Result<WrittenCounts> write_document(const DocumentHeader& header, BackupContents& contents,
                                     json::Writer& out, const std::function<Status()>& drain) {
  out.begin_object();
  out.text_member("format", header.format);
  out.key("version");
  out.unsigned_integer(header.version);
  out.text_member("appVersion", header.app_version);
  out.integer_member("exportedAt", header.exported_at);
  WrittenCounts counts;
  using Contents = BackupContents;
  counts.notes = TRY(write_list<db::Note>(
      out, "notes", [&](const Contents::Each<db::Note>& each) { return contents.notes(each); },
      drain));
  counts.vocabulary = TRY(write_list<db::VocabularyItem>(
      out, "vocabulary",
      [&](const Contents::Each<db::VocabularyItem>& each) { return contents.vocabulary(each); },
      drain));
  counts.tags = TRY(write_list<db::Tag>(
      out, "tags", [&](const Contents::Each<db::Tag>& each) { return contents.tags(each); },
      drain));
  // The counts of this list and of the other lists without a field in WrittenCounts are dropped;
  // only a failure matters.
  TRY(write_list<BackupVocabularyFolder>(
      out, "folders",
      [&](const Contents::Each<BackupVocabularyFolder>& each) { return contents.folders(each); },
      drain));
  TRY(write_list<BackupVocabularyGroup>(
      out, "groups",
      [&](const Contents::Each<BackupVocabularyGroup>& each) { return contents.groups(each); },
      drain));
  TRY(write_list<BackupGroupMembership>(
      out, "groupMemberships",
      [&](const Contents::Each<BackupGroupMembership>& each) {
        return contents.group_memberships(each);
      },
      drain));
  out.key("settings");
  out.begin_object();
  // Settings arrive as one complete set and are written without a drain between them, so their
  // text waits for the next record's drain or the final one.
  for (const auto& [key, value] : TRY(contents.settings())) out.text_member(key, value);
  out.end_object();
  TRY(write_list<ReviewHistoryEntry>(
      out, "reviewHistory",
      [&](const Contents::Each<ReviewHistoryEntry>& each) { return contents.review_history(each); },
      drain));
  out.end_object();
  // Hands on what follows the last record, such as the closing brackets. In a document without
  // records this is the only call of drain.
  TRY(drain());
  return counts;
}

std::string write_backup(const BackupFile& file) {
  // No text can be longer than the largest 64-bit number and FileContents adds no failures of its
  // own, so the optional holds a value here.
  return *write_backup_within(file, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> write_backup_within(const BackupFile& file, std::uint64_t max_bytes) {
  std::string text;
  text.reserve(128);
  json::Writer out(text, json::kDocumentStyle);
  FileContents contents(file);
  const auto written =
      write_document({file.format, file.version, file.app_version, file.exported_at}, contents, out,
                     [&]() -> Status {
                       // A text of exactly max_bytes is kept: with a limit of 1000, 1000 bytes
                       // pass and 1001 do not. The check follows the writing, so the text may
                       // overshoot by a record, or by all the settings, before it stops.
                       if (text.size() > max_bytes) return kPastTheLimit;
                       return {};
                     });
  if (!written.ok()) return std::nullopt;
  return text;
}

}  // namespace pavendor::backup
