#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/columns.hpp"
#include "error.hpp"
#include "json_writer.hpp"
#include "sqlite.hpp"

// The learner's notes: the only reader and writer of the `notes` table. Every function takes the
// open user database connection, already locked by the caller. Only `save_note` opens a
// transaction of its own; the others may be grouped in one by the caller.
namespace pavendor::db {

// Largest body, in UTF-8 bytes, and longest title, in Unicode scalar values, a note may have.
inline constexpr std::size_t kMaxNoteHtmlBytes = 4 * 1024 * 1024;
inline constexpr std::int64_t kMaxNoteTitleChars = 300;

// Longest excerpt of a list row, in characters, before the ellipsis.
inline constexpr std::size_t kNoteExcerptChars = 180;

// Rows a list answers when no limit is given, and the most it ever answers.
inline constexpr std::int64_t kDefaultNoteListLimit = 500;
inline constexpr std::int64_t kMaxNoteListLimit = 5000;

struct Note {
  std::string id;
  std::string title;
  std::string content_html;
  std::string content_text;
  std::int64_t word_count = 0;
  std::int64_t char_count = 0;
  bool is_favorite = false;
  bool is_listening = false;
  std::optional<std::string> audio_path;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Note&) const = default;
};

// A note's columns and keys. Its texts are written with ill-formed UTF-8 made good.
inline constexpr std::tuple kNoteColumns{
    Column{"id", "id", &Note::id, TextForm::Lossy},
    Column{"title", "title", &Note::title, TextForm::Lossy},
    Column{"content_html", "contentHtml", &Note::content_html, TextForm::Lossy},
    Column{"content_text", "contentText", &Note::content_text, TextForm::Lossy},
    Column{"word_count", "wordCount", &Note::word_count},
    Column{"char_count", "charCount", &Note::char_count},
    Column{"is_favorite", "isFavorite", &Note::is_favorite},
    Column{"is_listening", "isListening", &Note::is_listening},
    Column{"audio_path", "audioPath", &Note::audio_path, TextForm::Lossy},
    Column{"created_at", "createdAt", &Note::created_at},
    Column{"updated_at", "updatedAt", &Note::updated_at},
};

// One row of the notes list.
struct NoteSummary {
  std::string id;
  std::string title;
  std::string excerpt;
  std::int64_t word_count = 0;
  bool is_favorite = false;
  bool is_listening = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const NoteSummary&) const = default;
};

// The list row's keys. Its excerpt is cut from the `content_text` column rather than read.
inline constexpr std::tuple kNoteSummaryColumns{
    Column{"id", "id", &NoteSummary::id, TextForm::Lossy},
    Column{"title", "title", &NoteSummary::title, TextForm::Lossy},
    Column{"content_text", "excerpt", &NoteSummary::excerpt, TextForm::Lossy},
    Column{"word_count", "wordCount", &NoteSummary::word_count},
    Column{"is_favorite", "isFavorite", &NoteSummary::is_favorite},
    Column{"is_listening", "isListening", &NoteSummary::is_listening},
    Column{"created_at", "createdAt", &NoteSummary::created_at},
    Column{"updated_at", "updatedAt", &NoteSummary::updated_at},
};

// A new note. Absent title and body are empty; absent plain text is derived from the body.
struct NoteCreate {
  std::optional<std::string> title;
  std::optional<std::string> content_html;
  std::optional<std::string> content_text;
  bool is_listening = false;
};

// The fields an update changes; an absent field keeps the stored value.
struct NotePatch {
  std::optional<std::string> title;
  std::optional<std::string> content_html;
  std::optional<std::string> content_text;
  std::optional<bool> is_favorite;
  std::optional<bool> is_listening;
};

enum class NoteListSort : std::uint8_t { RecentlyModified, RecentlyCreated, Title };

// The sort's wire text ("recentlyModified", "recentlyCreated", "title") both ways.
std::string_view note_list_sort_name(NoteListSort sort);
std::optional<NoteListSort> parse_note_list_sort(std::string_view text);

// Where a page of the list goes on: the sort keys of the last row of the page before. They are
// taken as given rather than read again, so a page still follows a row since changed or deleted.
struct NoteListCursor {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NoteListQuery {
  std::optional<std::string> query;
  NoteListSort sort = NoteListSort::RecentlyModified;
  bool favorites_only = false;
  bool listening_only = false;
  // Absent, zero or negative: the default; above the ceiling: the ceiling.
  std::optional<std::int64_t> limit;
  // Absent: the list from its start; given: only the rows after it in the list's order.
  std::optional<NoteListCursor> after;
};

// The answer of a save: the note afterwards, the day's words after the save (0 without a day)
// and how much the save raised the note's word count (never negative). `stale` marks a save
// refused because the note had changed since the version its edits were made on; the note is
// then the stored one, unchanged.
struct NoteSaveResult {
  Note note;
  std::int64_t words_today = 0;
  std::int64_t words_added = 0;
  bool stale = false;
};

// Reads a row holding the `kNoteColumns` columns (`select_list(kNoteColumns)`), by name. A column
// of the wrong type fails with the database error.
Result<Note> note_from_row(const Statement& row);
// Reads a row of the list statement; the excerpt is cut from its `content_text`.
Result<NoteSummary> note_summary_from_row(const Statement& row);

// The list excerpt of a plain text: white space collapsed, then at most 180 characters with
// "…" appended when it was cut.
std::string note_excerpt(std::string_view text);

// Refuses a body over 4 MiB ("This note is too large to save. Try splitting it into two notes.")
// before a title over 300 characters ("Note title is too long."); the limits themselves pass.
// An update checks only the fields it changes, so a note stored over a limit (a restored one)
// still takes a new flag or title.
Status validate_note(std::string_view title, std::string_view content_html);

// NotFound "That note" when no note has the id.
Result<Note> get_note(Connection& conn, std::string_view id);
// Validates, stores and answers the new note as stored: new id, not a favourite, no audio path,
// created and updated now.
Result<Note> create_note(Connection& conn, const NoteCreate& input);
// Applies the patch, recounts from the resulting plain text and moves `updated_at` to now, even
// when nothing else changes. NotFound "That note" for an unknown id.
Result<Note> update_note(Connection& conn, std::string_view id, const NotePatch& patch);
// Newest first by default; search text matched literally in title and plain text. Every order
// ends with the id, so that rows tied in it keep one order from page to page.
Result<std::vector<NoteSummary>> list_notes(Connection& conn, const NoteListQuery& query);
// NotFound "That note" when no row was deleted. Words saved from the note keep their row and
// lose their link to it.
Status delete_note(Connection& conn, std::string_view id);
// The path is stored as given; none clears it. NotFound "That note" for an unknown id.
Result<Note> set_note_audio_path(Connection& conn, std::string_view id,
                                 const std::optional<std::string>& path);
// A copy with " (copy)" after the title ("Untitled (copy)" for a blank one), the same body,
// plain text and listening flag, but not a favourite and without the audio path.
Result<Note> duplicate_note(Connection& conn, std::string_view id);
// Applies the patch and, when `day` is given and the note grew, adds the growth to that day's
// words. Runs in a transaction of its own (so not inside another): the note and the day's total
// change together or not at all. With `base_updated_at` given and the stored note updated at
// another time, nothing is written and the answer is the stored note marked stale: another
// window saved it since this one's edits began, and they must not replace its text unseen.
Result<NoteSaveResult> save_note(Connection& conn, std::string_view id, const NotePatch& patch,
                                 const std::optional<std::string>& day,
                                 std::optional<std::int64_t> base_updated_at = std::nullopt);

// The records as the command bridge writes them: camelCase keys in declaration order, absent
// values as null. Text that is not valid UTF-8 is written with replacement characters.
void write_json(json::Sink& out, const Note& note);
void write_json(json::Sink& out, const NoteSummary& summary);
// The same as trees.
Json serialize_note(const Note& note);
Json serialize_note_summary(const NoteSummary& summary);
Json serialize_note_save_result(const NoteSaveResult& result);

}  // namespace pavendor::db
