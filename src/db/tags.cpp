/*
 * Stores tags and the links between words and tags. Typed names pass from resolve_tag_names
 * through distinct_tag_names to create_tag, which reuses a tag of the same name or inserts a new
 * one, and the resulting ids suit set_vocabulary_tags, which replaces a word's links.
 * sync_status_tags combines list_word_tags with that replacement to exchange the built-in status
 * tag. Creating and updating end by reading the tag again, so the caller gets the row as stored.
 */
#include "db/tags.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "text.hpp"

namespace pavendor::db {
namespace {

// create_tag picks an entry with the mask 7, which fits exactly eight colours; another length
// needs another way of choosing.
constexpr std::array<std::string_view, 8> kPalette{"#4F5BD5", "#1F9D6B", "#F5A524", "#E05252",
                                                   "#8B5CF6", "#0EA5E9", "#DB2777", "#65A30D"};

// Must list the same ids that status_tag returns. An id missing here would survive
// sync_status_tags, and the word would carry two status tags.
constexpr std::string_view kStatusTagIds[] = {"tag-sys-new", "tag-sys-difficult",
                                              "tag-sys-learned"};

// A tag of `tags t` read alone, with no count; `condition` picks it.
std::string select_tag(std::string_view condition) {
  // The condition becomes part of the SQL text, so it has to be fixed text with placeholders;
  // values are bound afterwards.
  return fmt::format("SELECT {}, 0 AS usage_count FROM tags t WHERE {}",
                     select_list(kTagColumns, "t"), condition);
}

// Learning has no tag of its own. It is named instead of covered by a default, so compilers can
// warn when a new status is not handled.
std::optional<std::string_view> status_tag(VocabularyStatus status) {
  switch (status) {
    case VocabularyStatus::New:
      return "tag-sys-new";
    case VocabularyStatus::Difficult:
      return "tag-sys-difficult";
    case VocabularyStatus::Learned:
      return "tag-sys-learned";
    case VocabularyStatus::Learning:
      break;
  }
  return std::nullopt;
}

bool is_status_tag(std::string_view id) {
  return std::find(std::begin(kStatusTagIds), std::end(kStatusTagIds), id) !=
         std::end(kStatusTagIds);
}

// The database's NOCASE collation: ASCII letters fold, everything else compares exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
  // With both ends given, std::equal answers false for different lengths instead of reading past
  // b. The casts are needed because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Takes a statement that is already bound but not yet stepped. The single reader serves each row
// in turn, as it reads from the statement's current position.
Result<std::vector<Tag>> collect_tags(Statement& stmt) {
  const RowReader row(stmt);
  std::vector<Tag> tags;
  while (TRY(stmt.step())) tags.push_back(TRY(tag_from_row(row)));
  return tags;
}

}  // namespace

Result<Tag> tag_from_row(const RowReader& row) {
  Tag tag = TRY(read_record<Tag>(row, kTagColumns));
  // The count is extra information: a query without it still gives a usable tag.
  if (row.holds_integer("usage_count")) tag.usage_count = TRY(row.integer("usage_count"));
  return tag;
}

Result<std::vector<Tag>> list_tags(Connection& conn) {
  // The LEFT JOIN keeps tags that no word carries. Counting vt.vocabulary_id skips the NULL of
  // such a row and gives 0, where COUNT(*) would give 1.
  auto stmt = TRY(conn.prepare(fmt::format(
      "SELECT {}, COUNT(vt.vocabulary_id) AS usage_count FROM tags t LEFT JOIN vocabulary_tags vt "
      "ON vt.tag_id = t.id GROUP BY t.id ORDER BY t.is_system DESC, t.name COLLATE NOCASE ASC",
      select_list(kTagColumns, "t"))));
  return collect_tags(stmt);
}

Result<Tag> get_tag(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare(select_tag("t.id = ?1")));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return not_found_error("That tag");
  return tag_from_row(RowReader(stmt));
}

// The name is bound as given, without trimming or collapsing, so callers pass one that
// clean_tag_name has already treated.
Result<std::optional<Tag>> find_tag_by_name(Connection& conn, std::string_view name) {
  auto stmt = TRY(conn.prepare(select_tag("t.name = ?1 COLLATE NOCASE")));
  TRY(stmt.bind(1, name));
  if (!TRY(stmt.step())) return std::optional<Tag>();
  return std::optional<Tag>(TRY(tag_from_row(RowReader(stmt))));
}

Result<std::string> clean_tag_name(std::string_view text) {
  std::string name = visible_name(text);
  if (name.empty()) return validation_error("A tag needs a name.");
  // Measured after cleaning, so surplus white space does not use up the limit: 40 passes, 41 is
  // refused.
  if (count_chars(name) > static_cast<std::int64_t>(kMaxTagNameChars)) {
    return validation_error("That tag name is too long.");
  }
  return name;
}

std::string normalize_tag_color(std::string_view text) {
  std::string_view rest = trim_whitespace(text);
  if (rest.starts_with('#')) rest.remove_prefix(1);
  const bool hex = std::all_of(rest.begin(), rest.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  // all_of is true for an empty text, so the size test is what rejects it. " #a1b2c3 " becomes
  // "#A1B2C3", "fff" becomes "#FFF" without being widened, and "#12345" gives the default.
  if (!hex || (rest.size() != 3 && rest.size() != 6)) return std::string(kDefaultTagColor);
  std::string out = "#";
  for (char c : rest) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

Result<Tag> create_tag(Connection& conn, std::string_view name,
                       std::optional<std::string_view> color) {
  const std::string cleaned = TRY(clean_tag_name(name));
  // An existing tag wins before the colour is looked at, so a colour given for a known name has no
  // effect.
  if (auto found = TRY(find_tag_by_name(conn, cleaned))) return std::move(*found);
  const std::int64_t count = TRY(conn.query_int64("SELECT COUNT(*) FROM tags"));
  // The mask works as a remainder by 8: with 10 tags stored, built-in ones included, the index is
  // 2 and the colour "#F5A524".
  const std::string chosen = color ? normalize_tag_color(*color)
                                   : std::string(kPalette[static_cast<std::size_t>(count & 7)]);
  const std::string id = new_id();
  TRY(insert_tag(conn, {.id = id, .name = cleaned, .color = chosen, .created_at = now_ms()}));
  return get_tag(conn, id);
}

Status insert_tag(Connection& conn, const Tag& tag) {
  static const std::string insert = insert_statement("tags", kTagColumns);
  auto stmt = TRY(conn.prepare_cached(insert));
  TRY(bind_in_order(*stmt, tag, kTagColumns));
  // The insert takes place in step; binding alone writes nothing.
  while (TRY(stmt->step())) {
  }
  return {};
}

Result<Tag> update_tag(Connection& conn, std::string_view id, std::optional<std::string_view> name,
                       std::optional<std::string_view> color) {
  const Tag current = TRY(get_tag(conn, id));
  std::string new_name = current.name;
  // A new name for a built-in tag is ignored rather than refused, so a request that carries both
  // name and colour still recolours it.
  if (name && !current.is_system) new_name = TRY(clean_tag_name(*name));
  // Changing only the case, "verbs" to "Verbs", cannot collide with another tag and skips the
  // lookup, which would match this tag itself.
  if (!equal_nocase(new_name, current.name)) {
    if (auto other = TRY(find_tag_by_name(conn, new_name)); other && other->id != current.id) {
      return validation_error("A tag with that name already exists.");
    }
  }
  const std::string new_color = color ? normalize_tag_color(*color) : current.color;
  TRY(conn.execute("UPDATE tags SET name = ?2, color = ?3 WHERE id = ?1", id, new_name, new_color));
  return get_tag(conn, id);
}

Status delete_tag(Connection& conn, std::string_view id) {
  // Reading first makes an unknown id a NotFound error; the DELETE alone would succeed without
  // removing a row.
  const Tag tag = TRY(get_tag(conn, id));
  if (tag.is_system) return validation_error("Built-in tags cannot be deleted.");
  TRY(conn.execute("DELETE FROM tags WHERE id = ?1", id));
  return {};
}

Result<std::vector<Tag>> list_word_tags(Connection& conn, std::string_view word_id) {
  auto stmt = TRY(conn.prepare(fmt::format(
      "SELECT {}, 0 AS usage_count FROM vocabulary_tags vt JOIN tags t ON t.id = vt.tag_id WHERE "
      "vt.vocabulary_id = ?1 ORDER BY t.is_system DESC, t.name COLLATE NOCASE ASC",
      select_list(kTagColumns, "t"))));
  TRY(stmt.bind(1, word_id));
  return collect_tags(stmt);
}

// The returned views point into the strings of `names`, so that vector must stay alive and
// unchanged while they are used.
Result<std::vector<std::string_view>> distinct_tag_names(const std::vector<std::string>& names) {
  std::vector<std::string_view> distinct;
  std::unordered_set<std::string> keys;
  for (const auto& name : names) {
    if (trim_whitespace(name).empty()) continue;
    // The folded form serves only for comparing: "Verb", " verb " and "VERB" leave one entry,
    // "Verb".
    if (!keys.insert(ascii_lower(collapse_whitespace(name))).second) continue;
    // Tested after the duplicate check, so repeats of 2000 known names still pass and the 2001st
    // distinct one is refused.
    if (distinct.size() == kMaxTagsPerWord) {
      return validation_error("Too many tags were given for one word.");
    }
    distinct.emplace_back(name);
  }
  return distinct;
}

Result<std::vector<std::string>> resolve_tag_names(Connection& conn,
                                                   const std::vector<std::string>& names) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto name : TRY(distinct_tag_names(names))) {
    // A name refused here, for instance as too long, ends the loop with earlier tags already
    // inserted; undoing them is left to the caller's transaction.
    Tag tag = TRY(create_tag(conn, name, std::nullopt));
    if (seen.insert(tag.id).second) ids.push_back(std::move(tag.id));
  }
  return ids;
}

Status set_vocabulary_tags(Connection& conn, std::string_view word_id,
                           const std::vector<std::string>& tag_ids) {
  // Old links go first, so an empty id list simply clears the word. If a later step fails, the
  // caller's rollback is what brings them back.
  TRY(conn.execute("DELETE FROM vocabulary_tags WHERE vocabulary_id = ?1", word_id));
  if (tag_ids.empty()) return {};
  auto insert =
      TRY(conn.prepare("INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES (?1, ?2)\n"
                       "         ON CONFLICT DO NOTHING"));
  for (const auto& tag_id : tag_ids) {
    // A tag deleted since the caller named it is skipped; any other failure is a real one.
    auto tag = get_tag(conn, tag_id);
    if (!tag.ok()) {
      if (tag.error().kind == ErrorKind::NotFound) continue;
      return std::move(tag).error();
    }
    // SQLite refuses new bindings on a statement that was stepped and not reset, so each round
    // resets before it binds.
    TRY(insert.reset());
    TRY(insert.bind_all(word_id, tag_id));
    TRY(insert.step());
  }
  return {};
}

Status sync_status_tags(Connection& conn, std::string_view word_id, VocabularyStatus status) {
  // Has to be read before set_vocabulary_tags deletes the links, or the word's other tags would be
  // lost.
  const auto tags = TRY(list_word_tags(conn, word_id));
  std::vector<std::string> ids;
  ids.reserve(tags.size() + 1);
  for (const auto& tag : tags) {
    if (!is_status_tag(tag.id)) ids.push_back(tag.id);
  }
  // A word with tag-sys-new and a learner's tag that moves to Learned keeps the learner's tag and
  // gains tag-sys-learned; moving to Learning leaves the learner's tag alone.
  if (const auto wanted = status_tag(status)) ids.emplace_back(*wanted);
  return set_vocabulary_tags(conn, word_id, ids);
}

}  // namespace pavendor::db
