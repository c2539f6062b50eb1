/*
 * Moves backup records between two threads through one bounded queue, guarded by a mutex and a
 * condition variable. PipeFeeder turns the reader's records and list marks into PipedRecord values
 * for put, and take swaps the whole queue out for the restoring thread. A batch that thread has
 * finished with travels back through the same object and is freed by a later put. After finish,
 * take still hands over what is left before it answers false; after abandon, put answers false and
 * PipeFeeder turns that into an error that ends the reading.
 */
#include "backup/record_pipe.hpp"

#include <algorithm>
#include <utility>

#include "text.hpp"

namespace pavendor::backup {

namespace {

std::size_t text_bytes(const std::string& text) {
  return text.size();
}

std::size_t text_bytes(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

// The fold over + has no value for an empty pack, so at least one text must be given.
template <class... Texts>
std::size_t texts_bytes(const Texts&... texts) {
  return (text_bytes(texts) + ...);
}

std::size_t held_bytes(const ListMark&) {
  return 0;
}

std::size_t held_bytes(const db::Note& note) {
  return texts_bytes(note.id, note.title, note.content_html, note.content_text, note.audio_path);
}

// Senses count with their texts, while tags and groups count at the flat size of one db::Tag each,
// so their own texts are left out of the estimate.
std::size_t held_bytes(const db::StoredWord& item) {
  std::size_t bytes =
      texts_bytes(item.id, item.word, item.normalized_word, item.translation, item.definition,
                  item.example, item.context_sentence, item.personal_note);
  for (const auto& sense : item.senses) {
    bytes += sizeof(sense) + texts_bytes(sense.definition, sense.translation, sense.example);
  }
  return bytes + (item.tags.size() + item.groups.size()) * sizeof(db::Tag);
}

std::size_t held_bytes(const db::Tag& tag) {
  return texts_bytes(tag.id, tag.name, tag.color);
}

std::size_t held_bytes(const BackupVocabularyFolder& folder) {
  return texts_bytes(folder.id, folder.name);
}

std::size_t held_bytes(const BackupVocabularyGroup& group) {
  return texts_bytes(group.id, group.name, group.folder_id);
}

std::size_t held_bytes(const BackupGroupMembership&) {
  return 0;
}

std::size_t held_bytes(const ReviewHistoryEntry& entry) {
  return texts_bytes(entry.answer, entry.feedback, entry.result_json);
}

// The first bytes of a long text are asked for, no more: the rest of it would push out of the
// cache what the records before it still need.
constexpr std::size_t kPrefetchBytes = 512;
constexpr std::size_t kCacheLine = 64;

// Asks for one byte in every 64: a size of 130 gives three requests, at offsets 0, 64 and 128, and
// a size of 0 gives none.
void prefetch_bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at);
}

void prefetch_text(const std::string& text) {
  prefetch_bytes(text.data(), std::min(text.size(), kPrefetchBytes));
}

void prefetch_text(const std::optional<std::string>& text) {
  if (text) prefetch_text(*text);
}

template <class... Texts>
void prefetch_each(const Texts&... texts) {
  (prefetch_text(texts), ...);
}

void texts_of(const ListMark&) {}

void texts_of(const db::Note& note) {
  prefetch_each(note.id, note.title, note.content_html, note.content_text);
}

// Reads the word's own string and vector headers to find their data, so it pays off only once
// prefetch_record has brought those in. The texts inside the senses are not followed, since
// finding them would mean waiting for the sense array itself.
void texts_of(const db::StoredWord& word) {
  prefetch_each(word.id, word.word, word.normalized_word, word.translation, word.definition,
                word.example, word.context_sentence, word.personal_note);
  prefetch_bytes(word.senses.data(), word.senses.size() * sizeof(db::Sense));
  prefetch_bytes(word.tags.data(), word.tags.size() * sizeof(db::Tag));
}

void texts_of(const db::Tag& tag) {
  prefetch_each(tag.id, tag.name);
}

void texts_of(const BackupVocabularyFolder& folder) {
  prefetch_each(folder.id, folder.name);
}

void texts_of(const BackupVocabularyGroup& group) {
  prefetch_each(group.id, group.name, group.folder_id);
}

void texts_of(const BackupGroupMembership& membership) {
  prefetch_each(membership.group_id, membership.vocabulary_id);
}

void texts_of(const ReviewHistoryEntry& entry) {
  prefetch_each(entry.vocabulary_id, entry.attempt_id, entry.answer, entry.feedback,
                entry.result_json);
}

}  // namespace

void prefetch_record(const PipedRecord& record) {
  std::visit([](const auto& held) { prefetch_bytes(&held, sizeof(held)); }, record);
}

void prefetch_texts(const PipedRecord& record) {
  std::visit([](const auto& held) { texts_of(held); }, record);
}

std::size_t record_bytes(const PipedRecord& record) {
  return std::visit([](const auto& held) { return sizeof(held) + held_bytes(held); }, record);
}

bool RecordPipe::put(PipedRecord record) {
  const std::size_t bytes = record_bytes(record);
  // Declared before the lock, so it is destroyed after the lock is released on both return paths
  // and freeing old batches never holds up the other thread.
  std::vector<std::deque<PipedRecord>> spent;
  std::unique_lock lock(m_mutex);
  spent.swap(m_spent);
  // A record larger than the whole bound still goes through, alone.
  const auto room = [&] {
    return m_abandoned || m_records.empty() ||
           (m_records.size() < kMaxRecords && m_bytes + bytes <= kMaxBytes);
  };
  // The queue can be too full for this record and still be less than a batch: with 200 KiB
  // waiting, a 4 MiB record does not fit, yet take wants 256 KiB. Without the flag both threads
  // would wait for each other forever.
  if (!room()) {
    // The restoring side takes what is there, even less than a batch, rather than wait too.
    m_reading_waits = true;
    m_changed.notify_all();
    m_changed.wait(lock, room);
    m_reading_waits = false;
  }
  if (m_abandoned) return false;
  // Only the record that completes a batch wakes the other side, such as the 64th when 63 small
  // ones were waiting. Later records find was_enough already true and skip the call.
  const bool was_enough = enough();
  m_records.push_back(std::move(record));
  m_bytes += bytes;
  const bool now_enough = enough();
  lock.unlock();
  if (now_enough && !was_enough) m_changed.notify_all();
  return true;
}

void RecordPipe::finish(Status outcome) {
  {
    const std::lock_guard lock(m_mutex);
    // Set together with the outcome under one lock, so whoever sees the reading finished also sees
    // how it ended.
    m_finished = true;
    m_outcome = std::move(outcome);
  }
  m_changed.notify_all();
}

bool RecordPipe::take(std::deque<PipedRecord>& batch) {
  std::unique_lock lock(m_mutex);
  if (!batch.empty()) m_spent.push_back(std::move(batch));
  // A moved-from deque has no promised contents; the swap below must give the queue an empty one.
  batch.clear();
  m_changed.wait(lock,
                 [&] { return m_finished || enough() || (m_reading_waits && !m_records.empty()); });
  // Emptiness decides here, not m_finished, so records queued before finish are still delivered.
  // An empty queue passes the wait only once the reading has finished.
  if (m_records.empty()) return false;
  batch.swap(m_records);
  m_bytes = 0;
  lock.unlock();
  // The whole bound is free again, so a put waiting for room can go on.
  m_changed.notify_all();
  return true;
}

Status RecordPipe::outcome() const {
  const std::lock_guard lock(m_mutex);
  return m_outcome;
}

void RecordPipe::abandon() {
  {
    const std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_records.clear();
    m_bytes = 0;
  }
  // Wakes a put that is waiting for room; its condition also holds once the pipe is abandoned.
  m_changed.notify_all();
}

PipeFeeder::PipeFeeder(RecordPipe& pipe, std::span<const BackupList> streamed)
    : m_pipe(pipe), m_streamed(streamed) {}

// A list the document lacks never reaches end_list, and left open it would keep takes from ever
// moving on to the lists after it.
void PipeFeeder::settle(const BackupOutline& outline) {
  for (const auto list : m_streamed) {
    if (outline.count(list) == 0) m_done[static_cast<std::size_t>(list)] = true;
  }
}

// A document in another order needs more than one reading. If tags come before words in m_streamed
// but after them in the document, the first reading passes over the words and takes the tags, and
// the next takes the words.
bool PipeFeeder::takes(BackupList list) const {
  for (const auto next : m_streamed) {
    if (!m_done[static_cast<std::size_t>(next)]) return next == list;
  }
  return false;
}

Status PipeFeeder::begin_list(BackupList list) {
  return pass(ListMark{list, true});
}

Status PipeFeeder::end_list(BackupList list) {
  // Marked before the mark is passed on, so takes can accept the following list within the same
  // reading.
  m_done[static_cast<std::size_t>(list)] = true;
  return pass(ListMark{list, false});
}

Status PipeFeeder::note(db::Note&& note) {
  // Both counts are worked out from the plain text, replacing whatever the note came with, and
  // must be set before the note is moved away.
  note.word_count = count_words(note.content_text);
  note.char_count = count_chars(note.content_text);
  return pass(std::move(note));
}

Status PipeFeeder::word(db::VocabularyItem&& item) {
  // The key saving makes: a word spaced otherwise (ICE  cream) is the one saved as ice cream.
  std::string normalized = clean_word(collapse_whitespace(item.word));
  return pass(db::StoredWord{std::move(item), std::move(normalized)});
}

Status PipeFeeder::tag(db::Tag&& tag) {
  return pass(std::move(tag));
}

Status PipeFeeder::folder(BackupVocabularyFolder&& folder) {
  return pass(std::move(folder));
}

Status PipeFeeder::group(BackupVocabularyGroup&& group) {
  return pass(std::move(group));
}

Status PipeFeeder::membership(BackupGroupMembership&& membership) {
  return pass(std::move(membership));
}

Status PipeFeeder::review_entry(ReviewHistoryEntry&& entry) {
  return pass(std::move(entry));
}

// Counts lists settled as empty along with those read, so complete can be true for a list that was
// never handed over.
std::size_t PipeFeeder::lists_done() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      m_streamed, [this](BackupList list) { return m_done[static_cast<std::size_t>(list)]; }));
}

Status PipeFeeder::pass(PipedRecord record) {
  if (m_pipe.put(std::move(record))) return {};
  // The restoring side has failed and holds the failure that counts; this only ends the reading.
  return AppError{ErrorKind::Internal, "the restore stopped"};
}

}  // namespace pavendor::backup
