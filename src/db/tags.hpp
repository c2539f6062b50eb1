#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Tags, and which tags a word carries. Callers hold the user database lock; nothing here opens
// a transaction, so the word operations run inside the caller's.
namespace pavendor::db {

inline constexpr std::size_t kMaxTagNameChars = 40;
// Distinct names in one word's tag list, like the ids of one call.
inline constexpr std::size_t kMaxTagsPerWord = 2000;
inline constexpr std::string_view kDefaultTagColor = "#64748B";

// Reads `id`, `name`, `color`, `is_system`, `created_at` and, when readable, `usage_count`.
Result<Tag> tag_from_row(const RowReader& row);

// Every tag with the number of words carrying it; built-in tags first, then by name.
Result<std::vector<Tag>> list_tags(Connection& conn);
// NotFound "That tag" when no tag has the id.
Result<Tag> get_tag(Connection& conn, std::string_view id);
// The tag whose name equals `name` without regard to ASCII letter case.
Result<std::optional<Tag>> find_tag_by_name(Connection& conn, std::string_view name);

// White space collapsed; refused when empty or longer than 40 characters.
Result<std::string> clean_tag_name(std::string_view text);
// "#" and three or six hexadecimal digits in upper case; anything else is the default colour.
std::string normalize_tag_color(std::string_view text);

// The tag of that name (any ASCII case) as it is, or a new learner's tag with the given colour
// or, without one, the next colour of the palette.
Result<Tag> create_tag(Connection& conn, std::string_view name,
                       std::optional<std::string_view> color);
// Stores the tag as it is; its usage count is not kept.
Status insert_tag(Connection& conn, const Tag& tag);
// Renames (never a built-in tag) and recolours; absent values keep what is stored.
Result<Tag> update_tag(Connection& conn, std::string_view id, std::optional<std::string_view> name,
                       std::optional<std::string_view> color);
// Built-in tags are refused; the tag's links to words go with it.
Status delete_tag(Connection& conn, std::string_view id);

// A word's tags, built-in first, then by name; usage counts are 0.
Result<std::vector<Tag>> list_word_tags(Connection& conn, std::string_view word_id);
// The first spelling of each distinct name of a word's tag list (white space collapsed, ASCII
// letter case ignored, as tags compare), blank names skipped. More than kMaxTagsPerWord:
// Validation "Too many tags were given for one word.". Names that compare equal find the same
// tag, so they are looked up once.
Result<std::vector<std::string_view>> distinct_tag_names(const std::vector<std::string>& names);
// Tag ids for typed names, creating the missing tags; blank names are skipped, each id once.
// The list is measured with distinct_tag_names before any tag is made.
Result<std::vector<std::string>> resolve_tag_names(Connection& conn,
                                                   const std::vector<std::string>& names);
// Replaces the word's tags by these ids. An id whose tag no longer exists is skipped.
Status set_vocabulary_tags(Connection& conn, std::string_view word_id,
                           const std::vector<std::string>& tag_ids);
// Leaves the word with exactly the built-in status tag of `status` (none for Learning) and
// every other tag it had.
Status sync_status_tags(Connection& conn, std::string_view word_id, VocabularyStatus status);

}  // namespace pavendor::db
