// Arguments no page sends: integers past 64 bits, values of megabytes where a word is expected,
// paths with a NUL inside and search texts too long for the database. Each is refused with a
// short answer, and nothing is read or written for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;

// Ten mebibytes, so an answer that echoed the value whole would fail both the exact comparison and
// the size check.
const std::string kHuge(10 * 1024 * 1024, 'a');
// How a huge text is quoted in a decoder message: its first 100 characters, then one ellipsis.
const std::string kCut = std::string(100, 'a') + "\u2026";

// Builds the plain text expected when an argument cannot be decoded. It becomes a JSON string, so
// it never equals the object that error() gives for refusals made later.
std::string decoder(const std::string& key, const std::string& command, const std::string& text) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
}

class BadArguments : public pavendor::testing::VocabularyCommands {};

TEST_F(BadArguments, AreRefusedWithShortAnswers) {
  // The group exists, so the refusal in the huge word id case is about the word and not the group.
  const std::string deck = group("Deck");
  // The NUL is added as a one-character string because a literal holding it would end there when
  // converted to std::string.
  const std::string with_nul = (dir / "notes.md").string() + std::string(1, '\0') + ".txt";
  // Code that stopped at the NUL would find this real file and succeed, so a refusal cannot be put
  // down to a file that isn't there.
  std::ofstream(dir / "notes.md") << "# Kept\n\nnot read";
  const Json too_long = error("VALIDATION", "That search text is too long.");
  const struct {
    const char* name;
    const char* command;
    Json args;
    Json answer;  // a plain text from the decoder, or the IPC error object
  } cases[] = {
      {"2^63 at the top level",
       "stats_record_words",
       {{"day", "2024-05-01"}, {"delta", 9223372036854775808ULL}},
       decoder("delta", "stats_record_words",
               "invalid value: integer `9223372036854775808`, expected i64")},
      {"2^64 - 1 at the top level",
       "review_session",
       {{"limit", 18446744073709551615ULL}},
       decoder("limit", "review_session",
               "invalid value: integer `18446744073709551615`, expected i64")},
      {"a huge text for a flag",
       "vocabulary_set_favorite",
       {{"id", "x"}, {"value", kHuge}},
       decoder("value", "vocabulary_set_favorite",
               "invalid type: string \"" + kCut + "\", expected a boolean")},
      {"a huge sort name",
       "notes_list",
       {{"query", {{"sort", kHuge}}}},
       decoder("query", "notes_list",
               "unknown variant `" + kCut +
                   "`, expected one of `recentlyModified`, `recentlyCreated`, `title` at key "
                   "`sort`")},
      {"a huge word id",
       "groups_add_words",
       {{"groupId", deck}, {"wordIds", {kHuge}}},
       error("NOT_FOUND", "Vocabulary word " + std::string(984, 'a') + "\u2026")},
      {"a NUL in a note file's path",
       "notes_import_file",
       {{"path", with_nul}},
       error("IO", "File operation failed: that file could not be opened")},
      {"a NUL in a text's path",
       "reading_open_text",
       {{"path", with_nul}},
       error("IO", "File operation failed: that file could not be opened")},
      {"a NUL in a backup's path",
       "backup_inspect",
       {{"path", with_nul}},
       error("IO", "File operation failed: the file could not be used")},
      {"a NUL in an export's path",
       "backup_export",
       {{"path", with_nul}},
       error("IO", "File operation failed: the file could not be used")},
      {"a long note search",
       "notes_list",
       {{"query", {{"query", std::string(60'000, 'x')}}}},
       too_long},
      {"a long word search",
       "vocabulary_list",
       {{"filter", {{"query", std::string(60'000, 'x')}}}},
       too_long},
      {"a long page search",
       "vocabulary_page",
       {{"filter", {{"query", std::string(25'000, '%')}}}},
       too_long},
      {"a long global search", "search_global", {{"query", std::string(50'000, 'x')}}, too_long},
  };
  for (const auto& c : cases) {
    const Json answer = rejected(c.command, c.args);
    EXPECT_EQ(answer, c.answer) << c.name;
    // The longest answer is the one for the huge word id: 16 characters of prefix and 984 of the
    // id make 1,000, then the ellipsis and the JSON around them.
    EXPECT_LT(answer.dump().size(), 1200u) << c.name;
  }
  // Has to come before the notes_create call below, which adds a row to this table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM writing_stats"), 0);
  // This is the NUL path with the NUL dropped.
  EXPECT_FALSE(fs::exists(dir / "notes.md.txt"));
  EXPECT_FALSE(fs::exists(dir / "notes.tmp-pavendor"));

  // Up to the database's own limit a search runs: 49,998 characters make a 50,000-byte pattern.
  EXPECT_EQ(ok("search_global", {{"query", std::string(49'998, 'x')}})["notes"], Json::array());
  EXPECT_EQ(ok("notes_list", {{"query", {{"query", std::string(49'998, 'x')}}}}), Json::array());
  // The limit counts the pattern, in which each apostrophe form is one byte.
  std::string quotes;
  // Each of these quotes takes three bytes in UTF-8, so the text is 149,994 bytes long and would
  // be refused if its raw bytes were counted.
  for (int i = 0; i < 49'998; ++i) quotes += "\u2019";
  // The note holds straight apostrophes while the search uses curly ones, so the match below needs
  // both forms to be treated as the same character.
  ok("notes_create",
     {{"input", {{"title", "quotes"}, {"contentText", std::string(49'998, '\'')}}}});
  EXPECT_EQ(ok("search_global", {{"query", quotes}})["notes"].size(), 1u);
  // One more quote makes 49,999 characters and a pattern of 50,001 bytes, the first length past
  // the limit.
  EXPECT_EQ(rejected("vocabulary_page", {{"filter", {{"query", quotes + "\u2019"}}}}), too_long);
}

}  // namespace
}  // namespace pavendor
