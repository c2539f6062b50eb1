#include "db/notes.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "db/stats.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

constexpr std::string_view kTooLarge =
    "This note is too large to save. Try splitting it into two notes.";
constexpr std::string_view kTitleTooLong = "Note title is too long.";
constexpr std::string_view kThatNote = "That note";

constexpr std::string_view kInsert =
    "INSERT INTO notes (id, title, content_html, content_text, word_count, char_count,\n"
    "                            is_favorite, is_listening, audio_path, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, NULL, ?8, ?8)";

constexpr std::string_view kUpdate =
    "UPDATE notes SET title = ?2, content_html = ?3, content_text = ?4,\n"
    "                          word_count = ?5, char_count = ?6, is_favorite = ?7,\n"
    "                          is_listening = ?8, updated_at = ?9\n"
    "         WHERE id = ?1";

constexpr std::string_view kDelete = "DELETE FROM notes WHERE id = ?1";
constexpr std::string_view kSetAudioPath =
    "UPDATE notes SET audio_path = ?2, updated_at = ?3 WHERE id = ?1";

// The list statement is composed only of these fragments; every value is a bound parameter.
constexpr std::string_view kListSelect =
    "SELECT id, title, content_text, word_count, is_favorite, is_listening, created_at, "
    "updated_at\n"
    "         FROM notes ";
constexpr std::string_view kListFavorites = "is_favorite = 1";
constexpr std::string_view kListListening = "is_listening = 1";
constexpr std::string_view kListLimit = "\n         LIMIT ?";

std::string_view order_by(NoteListSort sort) {
  switch (sort) {
    case NoteListSort::RecentlyCreated:
      return "created_at DESC, updated_at DESC, id DESC";
    case NoteListSort::Title:
      // Titles blank but for spaces go last.
      return "CASE WHEN TRIM(title) = '' THEN 1 ELSE 0 END, title COLLATE NOCASE ASC, id ASC";
    case NoteListSort::RecentlyModified:
      break;
  }
  return "updated_at DESC, created_at DESC, id DESC";
}

// The rows after a cursor: the keys of `order_by` compared as one, the cursor's values bound by
// `bind_cursor` in the same order.
std::string_view after_cursor(NoteListSort sort) {
  switch (sort) {
    case NoteListSort::RecentlyCreated:
      return "(created_at, updated_at, id) < (?, ?, ?)";
    case NoteListSort::Title:
      return "(CASE WHEN TRIM(title) = '' THEN 1 ELSE 0 END, title COLLATE NOCASE, id) > "
             "(CASE WHEN TRIM(?) = '' THEN 1 ELSE 0 END, ?, ?)";
    case NoteListSort::RecentlyModified:
      break;
  }
  return "(updated_at, created_at, id) < (?, ?, ?)";
}

Status bind_cursor(Statement& stmt, int& index, NoteListSort sort, const NoteListCursor& after) {
  switch (sort) {
    case NoteListSort::RecentlyCreated:
      TRY(stmt.bind(++index, after.created_at));
      TRY(stmt.bind(++index, after.updated_at));
      break;
    case NoteListSort::Title:
      TRY(stmt.bind(++index, after.title));
      TRY(stmt.bind(++index, after.title));
      break;
    case NoteListSort::RecentlyModified:
      TRY(stmt.bind(++index, after.updated_at));
      TRY(stmt.bind(++index, after.created_at));
      break;
  }
  return stmt.bind(++index, after.id);
}

// The write of `update_note` against an already read note, so that a save reads it only once.
// The note's texts are large; they are moved, not copied.
Result<Note> apply_patch(Connection& conn, Note note, const NotePatch& patch) {
  const bool body_changed = patch.content_html && *patch.content_html != note.content_html;
  const bool title_changed = patch.title && *patch.title != note.title;
  // What is stored stays as it is: only a changed field is held to the limits.
  TRY(validate_note(title_changed ? std::string_view(*patch.title) : std::string_view(),
                    body_changed ? std::string_view(*patch.content_html) : std::string_view()));

  if (patch.title) note.title = *patch.title;
  if (patch.content_html) note.content_html = *patch.content_html;
  if (patch.content_text) {
    note.content_text = *patch.content_text;
  } else if (body_changed) {
    note.content_text = html_to_text(note.content_html);
  }
  note.word_count = count_words(note.content_text);
  note.char_count = count_chars(note.content_text);
  note.is_favorite = patch.is_favorite.value_or(note.is_favorite);
  note.is_listening = patch.is_listening.value_or(note.is_listening);
  note.updated_at = now_ms();
  // The row now holds exactly these values, so it is not read back.
  TRY(conn.execute(kUpdate, note.id, note.title, note.content_html, note.content_text,
                   note.word_count, note.char_count, note.is_favorite, note.is_listening,
                   note.updated_at));
  return note;
}

// A list row through a reader made once for the whole list; only the excerpt is not a column.
Result<NoteSummary> summary_of_row(const RowReader& row) {
  NoteSummary summary;
  summary.excerpt = note_excerpt(TRY(row.text_view("content_text")));
  summary.id = TRY(row.text("id"));
  summary.title = TRY(row.text("title"));
  summary.word_count = TRY(row.integer("word_count"));
  summary.is_favorite = TRY(row.integer("is_favorite")) != 0;
  summary.is_listening = TRY(row.integer("is_listening")) != 0;
  summary.created_at = TRY(row.integer("created_at"));
  summary.updated_at = TRY(row.integer("updated_at"));
  return summary;
}

}  // namespace

std::string_view note_list_sort_name(NoteListSort sort) {
  switch (sort) {
    case NoteListSort::RecentlyCreated:
      return "recentlyCreated";
    case NoteListSort::Title:
      return "title";
    case NoteListSort::RecentlyModified:
      break;
  }
  return "recentlyModified";
}

std::optional<NoteListSort> parse_note_list_sort(std::string_view text) {
  for (const auto sort :
       {NoteListSort::RecentlyModified, NoteListSort::RecentlyCreated, NoteListSort::Title}) {
    if (text == note_list_sort_name(sort)) return sort;
  }
  return std::nullopt;
}

Result<Note> note_from_row(const Statement& row) {
  return read_record<Note>(row, kNoteColumns);
}

Result<NoteSummary> note_summary_from_row(const Statement& row) {
  return summary_of_row(RowReader(row));
}

// Collapses white space only as far as the excerpt reaches: list rows may hold long texts. The
// characters between two gaps are appended as one piece.
std::string note_excerpt(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), kNoteExcerptChars * 4) + kEllipsis.size());
  std::size_t chars = 0;
  // The characters counted but not yet appended: text[from, to).
  std::int64_t from = 0;
  std::int64_t to = 0;
  const auto append_counted = [&] {
    out.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  };
  bool gap = false;
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    bool space = false;
    if (bytes[i] < 0x80) {
      const std::uint8_t c = bytes[i++];
      space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    } else {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      space = c >= 0 && is_white_space(static_cast<char32_t>(c));
    }
    if (space) {
      gap = true;
      continue;
    }
    // A full excerpt that the text goes on past ends in an ellipsis.
    if (chars == kNoteExcerptChars) {
      append_counted();
      out += kEllipsis;
      return out;
    }
    if (gap && chars > 0) {
      append_counted();
      out += ' ';
      ++chars;
      if (chars == kNoteExcerptChars) {
        out += kEllipsis;
        return out;
      }
    }
    if (gap || chars == 0) from = start;
    gap = false;
    ++chars;
    // The rest of an ASCII word at once.
    while (i < length && chars < kNoteExcerptChars && bytes[i] > 0x20 && bytes[i] < 0x80) {
      ++i;
      ++chars;
    }
    to = i;
  }
  append_counted();
  return out;
}

Status validate_note(std::string_view title, std::string_view content_html) {
  if (content_html.size() > kMaxNoteHtmlBytes) return validation_error(kTooLarge);
  if (count_chars(title) > kMaxNoteTitleChars) return validation_error(kTitleTooLong);
  return {};
}

Result<Note> get_note(Connection& conn, std::string_view id) {
  static const std::string kSelectOne =
      fmt::format("SELECT {} FROM notes WHERE id = ?1", select_list(kNoteColumns));
  auto stmt = TRY(conn.prepare(kSelectOne));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return not_found_error(kThatNote);
  return note_from_row(stmt);
}

Result<Note> create_note(Connection& conn, const NoteCreate& input) {
  const std::int64_t now = now_ms();
  const std::string id = new_id();
  const std::string title = input.title.value_or("");
  const std::string html = input.content_html.value_or("");
  TRY(validate_note(title, html));
  const std::string text = input.content_text ? *input.content_text : html_to_text(html);
  TRY(conn.execute(kInsert, id, title, html, text, count_words(text), count_chars(text),
                   input.is_listening, now));
  return get_note(conn, id);
}

Result<Note> update_note(Connection& conn, std::string_view id, const NotePatch& patch) {
  return apply_patch(conn, TRY(get_note(conn, id)), patch);
}

Result<std::vector<NoteSummary>> list_notes(Connection& conn, const NoteListQuery& query) {
  std::vector<std::string_view> conditions;
  std::optional<SearchPattern> pattern;
  std::string search;
  if (query.query) {
    const auto term = trim_whitespace(*query.query);
    if (has_visible_char(term)) {
      pattern = TRY(search_pattern(conn, term));
      search = "(" + pattern->match("title") + " OR " + pattern->match("content_text") + ")";
      conditions.push_back(search);
    }
  }
  if (query.favorites_only) conditions.push_back(kListFavorites);
  if (query.listening_only) conditions.push_back(kListListening);
  if (query.after) conditions.push_back(after_cursor(query.sort));

  std::string sql(kListSelect);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += i == 0 ? "WHERE " : " AND ";
    sql += conditions[i];
  }
  sql += "\n         ORDER BY ";
  sql += order_by(query.sort);
  sql += kListLimit;

  const std::int64_t limit = query.limit && *query.limit > 0
                                 ? std::min(*query.limit, kMaxNoteListLimit)
                                 : kDefaultNoteListLimit;

  auto stmt = TRY(conn.prepare(sql));
  int index = 0;
  if (pattern) {
    TRY(stmt.bind(++index, pattern->pattern));
    TRY(stmt.bind(++index, pattern->pattern));
  }
  if (query.after) TRY(bind_cursor(stmt, index, query.sort, *query.after));
  TRY(stmt.bind(++index, limit));

  std::vector<NoteSummary> out;
  const RowReader row(stmt);
  while (TRY(stmt.step())) out.push_back(TRY(summary_of_row(row)));
  return out;
}

Status delete_note(Connection& conn, std::string_view id) {
  if (TRY(conn.execute(kDelete, id)) == 0) return not_found_error(kThatNote);
  return {};
}

Result<Note> set_note_audio_path(Connection& conn, std::string_view id,
                                 const std::optional<std::string>& path) {
  if (TRY(conn.execute(kSetAudioPath, id, path, now_ms())) == 0) {
    return not_found_error(kThatNote);
  }
  return get_note(conn, id);
}

Result<Note> duplicate_note(Connection& conn, std::string_view id) {
  const Note source = TRY(get_note(conn, id));
  NoteCreate copy;
  copy.title = trim_whitespace(source.title).empty() ? std::string("Untitled (copy)")
                                                     : fmt::format("{} (copy)", source.title);
  copy.content_html = source.content_html;
  copy.content_text = source.content_text;
  copy.is_listening = source.is_listening;
  return create_note(conn, copy);
}

Result<NoteSaveResult> save_note(Connection& conn, std::string_view id, const NotePatch& patch,
                                 const std::optional<std::string>& day,
                                 std::optional<std::int64_t> base_updated_at) {
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  Note before = TRY(get_note(conn, id));
  NoteSaveResult result;
  if (base_updated_at && *base_updated_at != before.updated_at) {
    result.note = std::move(before);
    result.stale = true;
    if (day) result.words_today = TRY(words_written_on(conn, *day));
    return result;
  }
  const std::int64_t words_before = before.word_count;
  result.note = TRY(apply_patch(conn, std::move(before), patch));
  // Shrinking a note never lowers a statistic.
  result.words_added = std::max<std::int64_t>(0, result.note.word_count - words_before);
  if (day) result.words_today = TRY(add_words_written(conn, *day, result.words_added));
  TRY(transaction.commit());
  return result;
}

void write_json(json::Sink& out, const Note& note) {
  write_record(out, note, kNoteColumns);
}

void write_json(json::Sink& out, const NoteSummary& summary) {
  write_record(out, summary, kNoteSummaryColumns);
}

Json serialize_note(const Note& note) {
  return json::tree_of(note);
}

Json serialize_note_summary(const NoteSummary& summary) {
  return json::tree_of(summary);
}

Json serialize_note_save_result(const NoteSaveResult& result) {
  Json out = Json::object();
  out["note"] = serialize_note(result.note);
  out["wordsToday"] = result.words_today;
  out["wordsAdded"] = result.words_added;
  // Only a refused save carries the mark, so every other answer keeps its three keys.
  if (result.stale) out["stale"] = true;
  return out;
}

}  // namespace pavendor::db
