// The data the program ships for the dictionary: the graded word lists built into it, the
// offline dictionary built beside it, the tool that builds that file, and the test dictionary
// that the lookup tests read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/local_dictionary.hpp"
#include "log.hpp"
#include "services/cefr_words.hpp"
#include "services/irregular_forms.hpp"
#include "support/dictionary_tool.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_dictionary.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using dictionary::cefr_word_lists;
using pavendor::testing::TempDir;

// Indexed in step with cefr_word_lists(): the tests use one number for both, so the order here has
// to stay the order of the lists.
constexpr std::array<std::string_view, 6> kLevels{"A1", "A2", "B1", "B2", "C1", "C2"};

// Merges the six levels into one set, for checks where the level does not matter. The set holds
// views into the lists' own text and copies no letters.
std::set<std::string_view> all_listed_words() {
  std::set<std::string_view> words;
  for (const auto& list : cefr_word_lists()) words.insert(list.begin(), list.end());
  return words;
}

// Pins each list by its length and its first six words, so adding or removing even one word means
// changing the size here too.
TEST(CefrWordLists, SizesAndFirstWords) {
  struct Case {
    std::size_t size;
    std::array<std::string_view, 6> first;
  };
  const std::array<Case, 6> cases{{
      {629, {"a", "about", "after", "again", "all", "always"}},
      {406, {"accident", "activity", "actor", "add", "address", "adult"}},
      {924, {"absolutely", "accept", "account", "achieve", "active", "actual"}},
      {346, {"abandon", "abstract", "abuse", "accommodate", "accomplish", "accumulate"}},
      {411, {"abrupt", "absurd", "abundance", "adjacent", "adverse", "affluent"}},
      {149, {"abstruse", "anachronism", "antipathy", "apocryphal", "arcane", "ascetic"}},
  }};
  for (std::size_t level = 0; level < cases.size(); ++level) {
    SCOPED_TRACE(kLevels[level]);
    const auto list = cefr_word_lists()[level];
    EXPECT_EQ(list.size(), cases[level].size);
    // Has to be an ASSERT: the size check above lets the test go on, and std::equal below reads
    // six items from the list without knowing where it ends.
    ASSERT_GE(list.size(), 6u);
    EXPECT_TRUE(std::equal(cases[level].first.begin(), cases[level].first.end(), list.begin()));
  }
}

// Two checks together rule out duplicates: strict order finds a repeat inside one list, and the
// map finds a word that two lists share. The order also matters to NamedWords, whose binary search
// needs sorted input.
TEST(CefrWordLists, AlphabeticalLowerCaseWordsEachInOneList) {
  std::map<std::string_view, std::string_view> level_of;
  for (std::size_t level = 0; level < kLevels.size(); ++level) {
    const auto list = cefr_word_lists()[level];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto word = list[i];
      EXPECT_FALSE(word.empty()) << kLevels[level] << " item " << i;
      // Only a to z pass, so a capital, space, hyphen, apostrophe or accented letter fails. With
      // this alphabet, comparing bytes is the same as alphabetical order.
      EXPECT_TRUE(
          std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
          << kLevels[level] << ": " << word;
      if (i > 0) {
        // Strictly less, so two equal neighbours fail as well as a swapped pair.
        EXPECT_LT(list[i - 1], word) << kLevels[level] << " is out of order at " << word;
      }
      // emplace leaves an existing entry alone, so on a repeat it->second still names the level
      // that held the word first, and the message can give both levels.
      const auto [it, added] = level_of.emplace(word, kLevels[level]);
      EXPECT_TRUE(added) << word << " is in " << it->second << " and " << kLevels[level];
    }
  }
}

// The lines of a table in data/dictionary after its header, each split at its tabs.
std::vector<std::vector<std::string>> table_rows(const std::string& name) {
  // If the file can't be opened, the reads below fail and the result is empty; the caller's size
  // check turns that into a test failure.
  std::ifstream source(fs::path(PAVENDOR_SOURCE_DIR) / "data" / "dictionary" / name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(source, line);  // the header
  while (std::getline(source, line)) {
    auto& fields = rows.emplace_back();
    std::size_t start = 0;
    // Empty fields are kept: "a\t\tb" gives "a", "" and "b". Each round takes the text from start
    // up to the tab, then moves start just past it.
    for (auto tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    // The text after the last tab has no tab to end it, so it is added here. A line without tabs
    // becomes one field.
    fields.push_back(line.substr(start));
  }
  return rows;
}

// Turns the built-in tables into rows of strings shaped like the split source lines, so a single
// comparison covers the number of rows, their order and each field.
TEST(IrregularFormTables, HoldEveryLineOfTheirSourcesWithEachFieldWhole) {
  struct Case {
    std::string file;
    std::vector<std::vector<std::string>> built;
  };
  std::vector<std::vector<std::string>> forms;
  for (const auto& row : dictionary::irregular_forms()) {
    // The fields must go in the order of the file's columns, since rows are compared position by
    // position.
    forms.push_back(
        {std::string(row.form), std::string(row.base), std::string(row.parts_of_speech)});
  }
  std::vector<std::vector<std::string>> false_bases;
  for (const auto& row : dictionary::false_bases()) {
    false_bases.push_back({std::string(row.form), std::string(row.base)});
  }
  const Case cases[] = {{"irregular_forms.tsv", forms}, {"false_bases.tsv", false_bases}};
  for (const auto& [file, built] : cases) {
    SCOPED_TRACE(file);
    const auto source = table_rows(file);
    // Stops before the comparison when the source could not be read or is far too short; otherwise
    // an empty source would match an empty built-in table.
    ASSERT_GT(source.size(), 2000u);
    EXPECT_EQ(built, source);
  }
}

TEST(CefrWordLists, NamedWords) {
  const auto a1 = cefr_word_lists()[0];
  for (const std::string_view word : {"apple", "go"}) {
    EXPECT_TRUE(std::binary_search(a1.begin(), a1.end(), word)) << word;
  }
  // Left out on purpose: their levels come from the estimate by length and suffix, and
  // inflected forms reach their level through the base form.
  const auto listed = all_listed_words();
  for (const std::string_view word :
       {"strawberry", "celebration", "happiness", "disappearing", "went", "gone"}) {
    EXPECT_FALSE(listed.contains(word)) << word;
  }
}

// Start-up resolves `resources/dictionary_uz.db` against the program's folder.
fs::path program_dir() {
  return fs::path(PAVENDOR_BINARY).parent_path();
}

// One row of the shipped table. The optional fields keep a missing value apart from an empty
// string, which the checks on countable depend on.
struct ShippedRow {
  std::int64_t id;
  std::string english;
  std::optional<std::string> type;
  std::optional<std::string> transcript;
  std::optional<std::string> uzbek;
  std::optional<std::string> countable;
};

// Reads the whole table in id order, which the test of consecutive ids relies on. Failures are
// recorded with EXPECT because ASSERT can't be used in a function that returns a value; the caller
// then gets an empty list, or the rows read before the error.
std::vector<ShippedRow> shipped_rows() {
  auto conn =
      db::Connection::open(program_dir() / "resources" / "dictionary_uz.db", SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn.ok());
  if (!conn) return {};
  auto stmt = conn->prepare(
      "SELECT id, english, type, transcript, uzbek, countable FROM dictionary ORDER BY id");
  EXPECT_TRUE(stmt.ok());
  if (!stmt) return {};
  std::vector<ShippedRow> rows;
  while (true) {
    auto more = stmt->step();
    EXPECT_TRUE(more.ok());
    // Ends the loop both on an error and after the last row; only the error has been recorded as a
    // failure above.
    if (!more || !*more) break;
    // Column numbers follow the SELECT list above, so the two must change together.
    rows.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text_opt(2),
                    stmt->column_text_opt(3), stmt->column_text_opt(4), stmt->column_text_opt(5)});
  }
  return rows;
}

std::string lower_ascii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII UTF-8 letters would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  // Text that is empty or all white space has no first character to keep, and passing npos to
  // substr would throw.
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Splits a type field at its commas into trimmed, lower-case names, keeping their order and
// dropping empty ones: "Noun, , verb" gives "noun" and "verb".
std::vector<std::string> type_pieces(std::string_view type) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto comma = type.find(',', start);
    // Without a further comma, comma is npos and the length becomes huge; substr cuts it off at
    // the end of the text. After a trailing comma, start equals the size, which substr allows, and
    // the empty piece is dropped.
    auto piece = lower_ascii(trim(type.substr(start, comma - start)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Splits UTF-8 text into its characters, each as its bytes.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The first byte tells the length: "ə" starts with 0xC9 and takes 2 bytes, U+2018 starts with
    // 0xE2 and takes 3. The length is at least 1, so the loop ends even on malformed text.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

TEST(ShippedDictionary, StartUpFindsItBesideTheProgramAndCountsEverySense) {
  std::ifstream source(fs::path(PAVENDOR_SOURCE_DIR) / "data" / "dictionary" / "entries.tsv");
  // Starts at -1 so that the header brings the count to 0. An unreadable file leaves -1 and a file
  // with only a header leaves 0; the check below rejects both.
  std::int64_t source_rows = -1;  // the header line
  for (std::string line; std::getline(source, line);) ++source_rows;
  ASSERT_GT(source_rows, 0);

  // Must exist before the dictionary is opened, or the start-up message would be missed. The
  // comparison below also fails if anything else is logged.
  log::Capture capture;
  const auto dictionary = open_local_dictionary(program_dir());
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->senses, source_rows) << "the built dictionary is older than its source";
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"offline dictionary ready: " + std::to_string(source_rows) +
                                     " senses in " +
                                     (program_dir() / "resources" / "dictionary_uz.db").string()});
}

// Checks each column of every row. The ASSERTs guard values that later lines dereference, so one
// of those failing ends the test at that row, while a failed EXPECT lets the remaining rows be
// checked.
TEST(ShippedDictionary, EveryRowIsAUsableSense) {
  // The inputs that the part-of-speech names know, the plural noun and the noun included.
  const auto known_list = type_pieces(
      "adj, adjective, adv, adverb, det, determiner, num, number, numeral, aux, auxiliary verb, "
      "prep, preposition, conj, conjunction, pron, pronoun, excl, exclamation, interjection, "
      "pl noun, plural noun, noun, verb");
  const std::set<std::string> known_types(known_list.begin(), known_list.end());
  const std::set<std::string> nouns{"noun", "pl noun", "plural noun"};
  // Latin-script Uzbek as the interface texts write it: o‘ and g‘ with U+2018, the tutuq belgisi
  // with U+2019; one gloss a row, so no commas.
  const std::string_view gloss_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ -";
  // Symbols are checked one character at a time, so "tʃ" passes as "t" and "ʃ", and stress and
  // length marks need their own entries. The set holds the IPA letter "ɡ", so a plain ASCII "g"
  // fails.
  const std::set<std::string_view> ipa_symbols{"a", "b", "d", "e", "f", "h", "i", "j", "k", "l",
                                               "m", "n", "p", "r", "s", "t", "u", "v", "w", "z",
                                               "æ", "ð", "ŋ", "ɑ", "ɒ", "ɔ", "ə", "ɜ", "ɡ", "ɪ",
                                               "ʃ", "ʊ", "ʌ", "ʒ", "θ", "ˈ", "ˌ", "ː"};

  const auto rows = shipped_rows();
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row.id) + " (" + row.english + ")");
    EXPECT_FALSE(trim(row.english).empty());
    EXPECT_EQ(row.english, trim(row.english));

    ASSERT_TRUE(row.uzbek.has_value());
    const auto gloss = trim(*row.uzbek);
    EXPECT_FALSE(gloss.empty());
    EXPECT_EQ(gloss, *row.uzbek);
    // A gloss between slashes looks like a transcript that landed in the wrong column.
    EXPECT_FALSE(gloss.size() >= 2 && gloss.front() == '/' && gloss.back() == '/') << gloss;
    const auto letters = characters(gloss);
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const auto c = letters[i];
      // The neighbour before the mark decides: in "o‘g‘il" each U+2018 follows o or g and passes,
      // while one at the start of a gloss fails.
      if (c == "\u2018") {
        EXPECT_TRUE(i > 0 && (letters[i - 1] == "o" || letters[i - 1] == "O" ||
                              letters[i - 1] == "g" || letters[i - 1] == "G"))
            << "U+2018 only follows o or g: " << gloss;
      } else if (c == "\u2019") {
        EXPECT_TRUE(i > 0 && letters[i - 1] != "o" && letters[i - 1] != "g")
            << "o and g take U+2018, not U+2019: " << gloss;
      } else {
        EXPECT_TRUE(c.size() == 1 && gloss_letters.find(c[0]) != std::string_view::npos)
            << "unexpected \"" << c << "\" in " << gloss;
      }
    }

    ASSERT_TRUE(row.type.has_value());
    const auto pieces = type_pieces(*row.type);
    // Needed before pieces.front() below, which is undefined on an empty vector.
    ASSERT_FALSE(pieces.empty());
    for (const auto& piece : pieces) EXPECT_TRUE(known_types.contains(piece)) << piece;
    // Only the first piece decides: "noun, verb" needs [C] or [U], while "verb, noun" must have no
    // countable value.
    if (nouns.contains(pieces.front())) {
      // An optional without a value equals neither string, so a noun with no mark fails here
      // without a separate check.
      EXPECT_TRUE(row.countable == "[C]" || row.countable == "[U]")
          << row.countable.value_or("(none)");
    } else {
      EXPECT_FALSE(row.countable.has_value()) << *row.countable;
    }

    ASSERT_TRUE(row.transcript.has_value());
    const auto& ipa = *row.transcript;
    // Two slashes alone are not enough; there must be something between them for the loop below to
    // check.
    ASSERT_GT(ipa.size(), 2u);
    EXPECT_TRUE(ipa.front() == '/' && ipa.back() == '/') << ipa;
    for (const auto symbol : characters(std::string_view(ipa).substr(1, ipa.size() - 2))) {
      EXPECT_TRUE(ipa_symbols.contains(symbol)) << "\"" << symbol << "\" in " << ipa;
    }
  }
}

TEST(ShippedDictionary, HeadwordsHoldOneToSixDistinctGlosses) {
  std::map<std::string, int> senses;
  std::set<std::pair<std::string, std::string>> pairs;
  std::int64_t previous_id = 0;
  for (const auto& row : shipped_rows()) {
    // previous_id takes the id actually read, so one gap is reported once: for 1, 2, 4, 5 only the
    // 4 fails.
    EXPECT_EQ(row.id, previous_id + 1) << "ids run 1, 2, 3, ... in source order";
    previous_id = row.id;
    const auto key = lower_ascii(row.english);
    // Counted under the lower-case headword, so spellings that differ only in capitals share the
    // limit of six.
    ++senses[key];
    // Compared as the lookup compares glosses: letter case and apostrophe forms aside.
    EXPECT_TRUE(pairs.emplace(key, comparison_form(row.uzbek.value_or(""))).second)
        << row.english << " / " << row.uzbek.value_or("");
  }
  for (const auto& [word, count] : senses) {
    EXPECT_TRUE(count >= 1 && count <= 6) << word << " has " << count << " senses";
  }
}

// One failure names every missing word, level by level.
TEST(ShippedDictionary, EveryWordOfTheGradedListsIsAHeadword) {
  std::set<std::string> headwords;
  // The graded lists are lower case, so headwords are lowered to match; a capitalised headword
  // still counts.
  for (const auto& row : shipped_rows()) headwords.insert(lower_ascii(row.english));
  std::string report;
  std::size_t missing_total = 0;
  for (std::size_t level = 0; level < kLevels.size(); ++level) {
    std::vector<std::string_view> missing;
    for (const auto word : cefr_word_lists()[level]) {
      if (!headwords.contains(std::string(word))) missing.push_back(word);
    }
    if (missing.empty()) continue;
    missing_total += missing.size();
    report += "\n" + std::string(kLevels[level]) + ": " + std::to_string(missing.size()) + " of " +
              std::to_string(cefr_word_lists()[level].size()) + " missing:";
    for (const auto word : missing) report += " " + std::string(word);
  }
  EXPECT_EQ(missing_total, 0u) << report;
}

// Binary mode writes the bytes as given, which the carriage return case depends on. The stream is
// a temporary, so the file is closed before the tool reads it.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each bad source must make the tool exit with 1, name the file and line, leave the earlier output
// untouched and leave no partial file behind.
TEST(DictionaryTool, BadSourceLinesAreNamedAndTheOldFileStays) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view error;
  };
  const std::string header = "english\ttype\ttranscript\tuzbek\tcountable\n";
  // Each text breaks one rule and is otherwise well formed. The blank gloss, for instance, still
  // has its four tabs, so it passes the field count and reaches the check for an empty gloss.
  const std::array<Case, 7> cases{{
      {"no header", "cat\tnoun\t/kæt/\tmushuk\t[C]\n", ":1: the header line must be: "},
      {"empty file", "", ":1: the file is empty"},
      {"four fields", header + "cat\tnoun\t/kæt/\tmushuk\n", ":2: expected 5 tab-separated fields"},
      {"blank gloss", header + "cat\tnoun\t/kæt/\t\t[C]\n", ":2: the Uzbek gloss is empty"},
      {"blank headword", header + "\tnoun\t/kæt/\tmushuk\t[C]\n",
       ":2: the English headword is empty"},
      {"padded field", header + "cat\tnoun\t/kæt/\tmushuk \t[C]\n",
       ":2: a field starts or ends with a space"},
      {"carriage return",
       "english\ttype\ttranscript\tuzbek\tcountable\r\ncat\tnoun\t/kæt/\tmushuk\t[C]\r\n",
       ":1: carriage return in line"},
  }};
  TempDir dir;
  const auto target = dir / "dictionary_uz.db";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Written again for each case, so one that damaged the target can't affect the next.
    write_text(target, "previous build");
    write_text(dir / "entries.tsv", c.text);
    EXPECT_EQ(testing::run_dictionary_tool(dir / "entries.tsv", target, dir / "errors.txt"), 1);
    const auto errors = testing::read_file(dir / "errors.txt");
    // Path and message are searched for as one string, so the line number has to follow the file
    // name directly.
    EXPECT_NE(errors.find((dir / "entries.tsv").string() + std::string(c.error)), std::string::npos)
        << errors;
    EXPECT_EQ(testing::read_file(target), "previous build");
    EXPECT_FALSE(fs::exists(dir / "dictionary_uz.db.partial"));
  }
}

TEST(DictionaryTool, BuildsRowsInSourceOrderWithEmptyFieldsAsNull) {
  TempDir dir;
  write_text(dir / "entries.tsv",
             "english\ttype\ttranscript\tuzbek\tcountable\n"
             "cat\tnoun\t/kæt/\tmushuk\t[C]\n"
             "cat\t\t\tpishak\t\n");
  // This text is not a SQLite database, so the queries below can only work if the tool replaced
  // the file.
  write_text(dir / "dictionary_uz.db", "previous build");
  ASSERT_EQ(testing::run_dictionary_tool(dir / "entries.tsv", dir / "dictionary_uz.db",
                                         dir / "errors.txt"),
            0);

  auto conn = db::Connection::open(dir / "dictionary_uz.db", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn.ok());
  auto stmt = conn->prepare(
      "SELECT id, english, type, transcript, uzbek, countable FROM dictionary ORDER BY id");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 1);
  EXPECT_EQ(stmt->column_text(1), "cat");
  EXPECT_EQ(stmt->column_text_opt(2), "noun");
  EXPECT_EQ(stmt->column_text_opt(3), "/kæt/");
  EXPECT_EQ(stmt->column_text(4), "mushuk");
  EXPECT_EQ(stmt->column_text_opt(5), "[C]");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 2);
  EXPECT_EQ(stmt->column_text(4), "pishak");
  // Type, transcript and countable, the fields left empty in the second source line.
  for (int column : {2, 3, 5}) EXPECT_TRUE(stmt->column_is_null(column)) << column;
  // No third row: the header line was not stored as an entry.
  EXPECT_FALSE(*stmt->step());
}

// The lookup tests rely on these rows doing what their comments in the SQL say.
TEST(TestDictionary, RowsSetUpTheLookupRules) {
  TempDir dir;
  const auto dictionary = testing::open_test_dictionary(dir.path());
  ASSERT_NE(dictionary, nullptr);
  auto conn = dictionary->connection.lock();
  ASSERT_TRUE(conn.ok());
  // The key is bound as a parameter and must be lower case, because it is compared with
  // lower(english). The ordering is SQL text, which can't be bound, so it is joined to the query;
  // the calls here pass only literals.
  const auto glosses = [&](std::string_view key, std::string_view order) {
    auto stmt = (*conn)->prepare("SELECT uzbek FROM dictionary WHERE lower(english) = ?1 " +
                                 std::string(order));
    EXPECT_TRUE(stmt.ok());
    std::vector<std::string> out;
    if (!stmt || !stmt->bind(1, key)) return out;
    for (auto row = stmt->step(); row.ok() && *row; row = stmt->step()) {
      out.push_back(stmt->column_text(0));
    }
    return out;
  };
  // The same two rows come back in opposite orders here and below, so the ids must be stored in a
  // form that does not sort by number. As text, for example, "10" comes before "9".
  EXPECT_EQ(glosses("order", "ORDER BY CAST(id AS INTEGER)"),
            (std::vector<std::string>{"buyurtma", "buyurtma bermoq"}));
  EXPECT_EQ(glosses("order", "ORDER BY id"),
            (std::vector<std::string>{"buyurtma bermoq", "buyurtma"}));
  EXPECT_GT(glosses("set", "").size(), 24u);
  EXPECT_EQ(glosses("english", "").size(), 2u);
  // No row may match these. Several are what remains when an ending is cut off, such as "runn"
  // from "running"; with a row of its own, such a stem would be a match in itself.
  for (const std::string_view missing : {"studi", "runn", "runne", "stopp", "stoppe", "bigg",
                                         "bigge", "happi", "is", "was", "bed"}) {
    EXPECT_TRUE(glosses(missing, "").empty()) << missing;
  }
}

}  // namespace
}  // namespace pavendor
