/*
 * Checks how settings move between raw text rows, a typed record and JSON, using a real SQLite
 * file opened in a temporary folder. The load tests plant text straight into the table and compare
 * what the load makes of it; the update tests start from a JSON patch and check both the stored
 * row and the record answered. One rule joins the two directions: writing accepts loosely, loading
 * is strict, so unusable text stays in its row while the load answers a default or a clamped
 * value. Later tests cover the storage report and the cache clearing, with triggers that force a
 * write to fail so that the rollback can be seen. The database fixtures share one base class that
 * owns the folder and the connection, so no rows pass from test to test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "commands/mod.hpp"
#include "commands/settings_patch.hpp"
#include "db/cache.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "log.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using db::SettingRows;

// A migrated account database in a temporary folder.
class SettingsDb : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a connection that
  // did not open.
  void SetUp() override {
    auto opened = db::open_database(path());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    conn = std::move(opened).value();
  }

  std::filesystem::path path() const { return dir / "account.db"; }

  // Writes past the settings code, so a test can plant text exactly as given, padding and control
  // characters included. A second call with the same key replaces the value. The ASSERT returns
  // only from this helper: the calling test is marked as failed but goes on.
  void store(const std::string& key, const std::string& value) {
    auto done = conn.execute(
        "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  // ASSERT needs a void function, so a failed load is recorded with EXPECT and an empty map is
  // returned instead.
  SettingRows rows() {
    auto loaded = db::load_setting_rows(conn);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : SettingRows{};
  }

  // Keeps two cases apart that tests rely on: nullopt means no row at all, an empty string means a
  // row holding empty text, which is how a cleared field is stored.
  std::optional<std::string> row(const std::string& key) {
    // The map must be held in a local: rows() returns a temporary, and the iterator would dangle
    // without it.
    const auto all = rows();
    const auto it = all.find(key);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  // The one bound value fills both id and name, so a group is named after its id.
  std::string add_group(const std::string& id) {
    auto done = conn.execute(
        "INSERT INTO vocabulary_groups (id, name, created_at, updated_at) VALUES (?1, ?1, 0, 0)",
        id);
    EXPECT_TRUE(done.ok());
    return id;
  }

  // Runs the whole path from rows to typed record to JSON. A failed load marks the test as failed
  // and yields a null Json, so a caller that expects null is still reported through the EXPECT
  // here.
  Json loaded() {
    auto settings = db::load_settings(conn);
    EXPECT_TRUE(settings.ok()) << (settings.ok() ? "" : settings.error().message);
    return settings.ok() ? db::serialize_settings(*settings) : Json();
  }

  // Members are destroyed in reverse order, so the connection closes before the temporary folder
  // goes. Swapping the two declarations would leave the database file open while its folder is
  // being cleaned up.
  testing::TempDir dir;
  db::Connection conn;
};

using SettingsLoad = SettingsDb;

TEST_F(SettingsLoad, EmptyTableGivesTheDefaultsInDeclarationOrder) {
  auto settings = db::load_settings(conn);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(*settings, db::default_settings());

  // The keys stand in the order the serializer must emit them. A new setting has to be added here
  // in its place and counted in both size checks, in this test and the next.
  const auto expected = Json::parse(R"({
    "theme": "system", "uiLanguage": "en", "editorFontSize": 17, "editorFontFamily": "serif",
    "editorWidth": "comfortable", "editorLineHeight": 1.75, "spellcheckEnabled": true,
    "lookupOnDoubleClick": false, "autosaveIntervalMs": 1000,
    "dictionaryProvider": "freeDictionary", "translationProvider": "myMemory",
    "translationTargetLang": "uz", "autoTranslateOnDefine": true, "showEditorStats": true,
    "reduceMotion": false, "cacheTtlDays": 90, "requestTimeoutMs": 12000,
    "translationContactEmail": "", "learnerCefrLevel": "A2", "reviewSessionSize": 10,
    "rememberVocabularyGroup": false, "activeVocabularyGroupId": null,
    "contributeVocabulary": true, "geminiApiKey": null, "learnerName": null,
    "learnerAge": null, "learnerInterests": null, "learnerGoal": null})");
  // Dumped text compares key order too.
  EXPECT_EQ(db::serialize_settings(*settings).dump(), expected.dump());
  // Checks the literal itself: a key written twice would be merged by the parser and give a
  // smaller count.
  EXPECT_EQ(expected.size(), 28u);
}

// Fills the six optional fields that are null by default. The count stays 28, as in the defaults,
// because an unset field is written as null and not left out.
TEST_F(SettingsLoad, EveryFieldPresentSerializesWithItsJsonType) {
  db::Settings s;
  s.active_vocabulary_group_id = "g1";
  s.gemini_api_key = "key";
  s.learner_name = "Ali";
  s.learner_age = 30;
  s.learner_interests = "music";
  s.learner_goal = "speak";
  s.editor_line_height = 1.8;
  const Json json = db::serialize_settings(s);
  ASSERT_EQ(json.size(), 28u);
  EXPECT_EQ(json.begin().key(), "theme");
  // An iterator to the last element is reached by stepping back from end(); with the check on the
  // first key it pins both ends of the order.
  EXPECT_EQ((--json.end()).key(), "learnerGoal");
  EXPECT_TRUE(json["editorLineHeight"].is_number_float());
  EXPECT_TRUE(json["learnerAge"].is_number_integer());
  EXPECT_EQ(json["learnerAge"], 30);
  EXPECT_EQ(json["activeVocabularyGroupId"], "g1");
  EXPECT_EQ(json["learnerGoal"], "speak");
}

TEST_F(SettingsLoad, StoredValueRules) {
  const std::string domain = "@b.co";
  // The domain has 5 characters, so 115 letters bring the address to exactly 120, the longest
  // accepted. One more letter makes 121, and the load answers the empty default.
  const std::string email_120 = std::string(120 - domain.size(), 'a') + domain;
  const std::string email_121 = "a" + email_120;
  // The stored key is in snake case and the JSON key in camel case, so both are spelled out for
  // each case.
  struct Case {
    std::string key;
    std::string stored;
    std::string json_key;
    Json expected;
  };
  // Clamping applies only to text that parses. "99" becomes 24, the upper limit, but twenty nines
  // do not fit in 64 bits and give the default 17. The smallest 64-bit integer still parses and
  // clamps to 14. In the same way "1e400" overflows a double and gives 1.75, not 2.2. Trimming
  // covers Unicode spaces too: the escaped bytes around 18 are U+00A0 and U+2003. That literal is
  // split because a hex escape would otherwise swallow the digits that follow it.
  const Case cases[] = {
      // Integers: clamped to their range; anything but sign-and-digits is the default.
      {"editor_font_size", "13", "editorFontSize", 14},
      {"editor_font_size", "99", "editorFontSize", 24},
      {"editor_font_size", " 18 ", "editorFontSize", 18},
      {"editor_font_size",
       "\xC2\xA0"
       "18\xE2\x80\x83",
       "editorFontSize", 18},
      {"editor_font_size", "+18", "editorFontSize", 18},
      {"editor_font_size", "18.0", "editorFontSize", 17},
      {"editor_font_size", "", "editorFontSize", 17},
      {"editor_font_size", "-", "editorFontSize", 17},
      {"editor_font_size", "+-18", "editorFontSize", 17},
      {"editor_font_size", "1 8", "editorFontSize", 17},
      {"editor_font_size", "99999999999999999999", "editorFontSize", 17},
      {"editor_font_size", "-9223372036854775808", "editorFontSize", 14},
      {"request_timeout_ms", "500", "requestTimeoutMs", 2000},
      {"autosave_interval_ms", "100000", "autosaveIntervalMs", 10000},
      {"cache_ttl_days", "0", "cacheTtlDays", 1},
      // Line height: any finite decimal, clamped.
      {"editor_line_height", "1.3", "editorLineHeight", 1.4},
      {"editor_line_height", "3", "editorLineHeight", 2.2},
      {"editor_line_height", "1.35e0", "editorLineHeight", 1.4},
      {"editor_line_height", "+1.8", "editorLineHeight", 1.8},
      {"editor_line_height", "++1.8", "editorLineHeight", 1.75},
      {"editor_line_height", "-1", "editorLineHeight", 1.4},
      {"editor_line_height", "tall", "editorLineHeight", 1.75},
      {"editor_line_height", "inf", "editorLineHeight", 1.75},
      {"editor_line_height", "NaN", "editorLineHeight", 1.75},
      {"editor_line_height", "1e400", "editorLineHeight", 1.75},
      // Exact sizes only, no rounding.
      {"review_session_size", "12", "reviewSessionSize", 10},
      {"review_session_size", "25", "reviewSessionSize", 10},
      {"review_session_size", " 15 ", "reviewSessionSize", 15},
      {"learner_age", "4", "learnerAge", nullptr},
      {"learner_age", "121", "learnerAge", nullptr},
      {"learner_age", "5", "learnerAge", 5},
      {"learner_age", "120", "learnerAge", 120},
      {"learner_age", "old", "learnerAge", nullptr},
      // Choices compare exactly after trimming.
      {"theme", "Dark", "theme", "system"},
      {"theme", " dark ", "theme", "dark"},
      {"ui_language", "ru", "uiLanguage", "en"},
      {"ui_language", "uz", "uiLanguage", "uz"},
      {"editor_width", "full", "editorWidth", "full"},
      {"dictionary_provider", "offline", "dictionaryProvider", "freeDictionary"},
      {"translation_provider", "googleWeb", "translationProvider", "googleWeb"},
      {"learner_cefr_level", "c1", "learnerCefrLevel", "A2"},
      {"learner_cefr_level", "C1", "learnerCefrLevel", "C1"},
      {"translation_target_lang", "UZ", "translationTargetLang", "uz"},
      {"translation_target_lang", "de", "translationTargetLang", "de"},
      // Booleans: 1/true and 0/false only.
      {"spellcheck_enabled", "false", "spellcheckEnabled", false},
      {"spellcheck_enabled", "0", "spellcheckEnabled", false},
      {"spellcheck_enabled", "no", "spellcheckEnabled", true},
      {"lookup_on_double_click", "1", "lookupOnDoubleClick", true},
      {"lookup_on_double_click", "TRUE", "lookupOnDoubleClick", false},
      // Contact e-mail.
      {"translation_contact_email", " a@b.co ", "translationContactEmail", "a@b.co"},
      {"translation_contact_email", "@b.co", "translationContactEmail", "@b.co"},
      {"translation_contact_email", "a@bco", "translationContactEmail", ""},
      {"translation_contact_email", "a.b@co", "translationContactEmail", ""},
      {"translation_contact_email", "a@b@c.co", "translationContactEmail", ""},
      {"translation_contact_email", "a b@c.co", "translationContactEmail", ""},
      {"translation_contact_email", email_120, "translationContactEmail", email_120},
      {"translation_contact_email", email_121, "translationContactEmail", ""},
      // The AI key is dropped whole when a control character is left after trimming.
      {"gemini_api_key", "key\n", "geminiApiKey", "key"},
      {"gemini_api_key", "ab\tcd", "geminiApiKey", nullptr},
      {"gemini_api_key", "   ", "geminiApiKey", nullptr},
      // Optional texts lose their control characters, then are trimmed.
      {"learner_name", "Ali\tVali", "learnerName", "AliVali"},
      {"learner_name", "   ", "learnerName", nullptr},
      {"learner_interests", "\x01music\x7f", "learnerInterests", "music"},
      {"learner_interests", "\xC2\x85 art", "learnerInterests", "art"},
      {"learner_goal", "  speak  ", "learnerGoal", "speak"},
  };
  // The table is emptied before each case, so the load sees one stored row and every other setting
  // at its default.
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.exec("DELETE FROM settings").ok());
    store(c.key, c.stored);
    EXPECT_EQ(loaded()[c.json_key], c.expected) << c.key << " stored as \"" << c.stored << '"';
  }
}

// Unusable text must neither fail the load nor be repaired by it: the record equals the defaults
// and the rows are the same afterwards.
TEST_F(SettingsLoad, UnusableValuesEverywhereGiveTheDefaultsAndStayStored) {
  for (const char* key : {"theme",
                          "ui_language",
                          "editor_font_size",
                          "editor_font_family",
                          "editor_width",
                          "editor_line_height",
                          "spellcheck_enabled",
                          "lookup_on_double_click",
                          "autosave_interval_ms",
                          "dictionary_provider",
                          "translation_provider",
                          "translation_target_lang",
                          "auto_translate_on_define",
                          "show_editor_stats",
                          "reduce_motion",
                          "cache_ttl_days",
                          "request_timeout_ms",
                          "translation_contact_email",
                          "learner_cefr_level",
                          "review_session_size",
                          "remember_vocabulary_group",
                          "contribute_vocabulary",
                          "learner_age",
                          "gemini_api_key"}) {
    // One text fails for all these kinds: it is no number, boolean or listed choice, it has no @
    // for an address, and the tab inside it rules out the AI key.
    store(key, "x\tjunk");
  }
  // The junk text would not do for a name, because optional texts only lose their control
  // characters and "xjunk" would be left. Here nothing remains, so the name loads as null.
  store("learner_name", "\t\n");
  store("some_future_key", "whatever");
  const SettingRows before = rows();

  auto settings = db::load_settings(conn);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(*settings, db::default_settings());
  EXPECT_EQ(rows(), before);
}

TEST_F(SettingsLoad, ActiveGroupIsKeptOnlyWhileTheGroupExists) {
  add_group("g-1");
  // The padding shows that the id is trimmed before it is looked up among the groups.
  store("active_vocabulary_group_id", "  g-1 ");
  EXPECT_EQ(loaded()["activeVocabularyGroupId"], "g-1");

  ASSERT_TRUE(conn.execute("DELETE FROM vocabulary_groups WHERE id = 'g-1'").ok());
  EXPECT_EQ(loaded()["activeVocabularyGroupId"], nullptr);
  // The load only hides an id whose group is gone. The row keeps its text, padding included.
  EXPECT_EQ(row("active_vocabulary_group_id"), "  g-1 ");
}

TEST_F(SettingsLoad, GroupQueryRunsOnlyForAStoredIdAndItsFailureFailsTheLoad) {
  // With the groups table gone, a query on it can only fail. The blank id below still loads, which
  // proves that the query is skipped when nothing is left after trimming.
  ASSERT_TRUE(
      conn.exec("DROP TABLE vocabulary_group_memberships; DROP TABLE vocabulary_groups").ok());
  store("active_vocabulary_group_id", "   ");
  EXPECT_EQ(loaded()["activeVocabularyGroupId"], nullptr);

  store("active_vocabulary_group_id", "g-1");
  // A query that fails is not the same as a group that is not found: the first must surface as an
  // error, while the second quietly gives null.
  auto settings = db::load_settings(conn);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().kind, ErrorKind::Database);
}

TEST_F(SettingsLoad, LockedLoadFailsOnAPoisonedLock) {
  AppState state;
  // The exception leaves the block while the guard is still held, so the guard is destroyed during
  // unwinding and the lock counts as poisoned. The catch only lets the test go on.
  try {
    auto guard = state.db.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto settings = db::load_settings_locked(state);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), poisoned_lock_error());
}

using SettingsStore = SettingsDb;

// No trimming happens on this way in: the tab after "light" is stored, and removing it is left to
// the load. The second call must replace the first row, hence the count of 1.
TEST_F(SettingsStore, PutSettingUpsertsTheValueAsGivenWithATimeStamp) {
  ASSERT_TRUE(db::put_setting(conn, "theme", " dark ").ok());
  ASSERT_TRUE(db::put_setting(conn, "theme", "light\t").ok());
  EXPECT_EQ(row("theme"), "light\t");
  auto stamped = conn.query_int64("SELECT updated_at FROM settings WHERE key = 'theme'");
  ASSERT_TRUE(stamped.ok());
  // The bound tells milliseconds from seconds: a current time in seconds since 1970 is about a
  // thousand times too small to pass.
  EXPECT_GT(*stamped, 1'600'000'000'000);
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM settings").value(), 1);
}

TEST_F(SettingsStore, SignInTokenIsReadTrimmedAndDeletedAlone) {
  EXPECT_EQ(db::read_auth_token(conn).value(), std::nullopt);
  ASSERT_TRUE(db::delete_setting(conn).ok());  // no token: no error

  store("auth_token", "  tok.en \n");
  store("theme", "dark");
  EXPECT_EQ(db::read_auth_token(conn).value(), "tok.en");

  // The call takes no key. It removes the auth_token row and nothing else, so the theme must
  // survive it.
  ASSERT_TRUE(db::delete_setting(conn).ok());
  EXPECT_EQ(db::read_auth_token(conn).value(), std::nullopt);
  EXPECT_EQ(row("theme"), "dark");
}

// Works on a plain map, without the database. Blank text, text with a control character and a
// missing key all give the same nullopt. The last control character is U+009F, two bytes in UTF-8,
// so a test for single bytes below 0x20 would not find it.
TEST_F(SettingsStore, GetSettingTextRefusesBlankAndControlCharacters) {
  const SettingRows stored{{"a", " x "}, {"b", "  "}, {"c", "x\x1fy"}, {"d", "x\xC2\x9Fy"}};
  EXPECT_EQ(db::get_setting_text(stored, "a"), "x");
  EXPECT_EQ(db::get_setting_text(stored, "b"), std::nullopt);
  EXPECT_EQ(db::get_setting_text(stored, "c"), std::nullopt);
  EXPECT_EQ(db::get_setting_text(stored, "d"), std::nullopt);
  EXPECT_EQ(db::get_setting_text(stored, "missing"), std::nullopt);
}

TEST_F(SettingsStore, RestoreWritesKnownKeysTrimmedAndCutAndWarnsForTheRest) {
  std::string long_goal;
  // 500 characters make 1000 bytes. The goal is cut to 400 characters, which is the 800 bytes
  // expected below; a cut at 400 bytes would keep only 200 characters.
  for (int i = 0; i < 500; ++i) long_goal += "\xC3\xA9";  // two bytes each: cut by characters
  const std::map<std::string, std::string> backup{
      {"theme", " dark "},   {"learner_goal", long_goal}, {"gemini_api_key", "secret"},
      {"auth_token", "tok"}, {"future_key", "1"},         {"learner_name", ""},
  };
  // The capture has to exist before the restore runs, since it is what collects the warnings.
  log::Capture capture;
  ASSERT_TRUE(db::restore_settings(conn, backup).ok());

  EXPECT_EQ(row("theme"), "dark");
  EXPECT_EQ(row("learner_goal"), long_goal.substr(0, 800));
  // An empty value in the backup is written as an empty row, not skipped.
  EXPECT_EQ(row("learner_name"), "");
  EXPECT_EQ(row("gemini_api_key"), std::nullopt);
  EXPECT_EQ(row("auth_token"), std::nullopt);
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    if (record.target == "pavendor_lib::db::settings" && record.level == log::Level::Warn) {
      warnings.push_back(record.message);
    }
  }
  // ElementsAre also fixes the order, which is the sorted key order of the std::map. The messages
  // name the key but not its value, so a token or AI key found in a backup does not reach the log
  // through them.
  EXPECT_THAT(warnings,
              ::testing::ElementsAre("ignoring unknown setting in backup: auth_token",
                                     "ignoring unknown setting in backup: future_key",
                                     "ignoring unknown setting in backup: gemini_api_key"));
}

TEST(SettingsLanguages, TheEightTargetsMatchExactly) {
  std::string codes;
  // Joining the codes checks members, number and order in one comparison, so the label at index 7
  // belongs to the last code, "de".
  for (const auto& language : db::kTargetLanguages) codes += std::string(language.code) + ' ';
  EXPECT_EQ(codes, "uz ru tr kk ar es fr de ");
  EXPECT_EQ(db::kTargetLanguages[7].label, "German");
  EXPECT_TRUE(db::is_translation_language("kk"));
  EXPECT_FALSE(db::is_translation_language("KK"));
  EXPECT_FALSE(db::is_translation_language(" kk"));
  EXPECT_FALSE(db::is_translation_language(""));
}

// A clearable field is an optional inside an optional: the outer one says whether the key was
// sent, the inner one whether it held a value or null. For a field such as theme, null counts as
// absent. Ranges are not checked here, so a font size of 13 passes, and unknown keys are ignored
// whatever they hold.
TEST(SettingsPatchDecode, KeepsAbsentNullAndValueApart) {
  const auto patch = commands::decode_settings_patch(Json::parse(R"({
      "theme": null, "editorFontSize": 13, "editorLineHeight": 2, "spellcheckEnabled": false,
      "learnerName": null, "learnerAge": 30, "geminiApiKey": "k", "unknownKey": [1, 2]})"));
  EXPECT_EQ(patch.theme, std::nullopt);
  EXPECT_EQ(patch.editor_font_size, 13);
  EXPECT_EQ(patch.editor_line_height, 2.0);
  EXPECT_EQ(patch.spellcheck_enabled, false);
  ASSERT_TRUE(patch.learner_name.has_value());
  EXPECT_EQ(*patch.learner_name, std::nullopt);
  EXPECT_EQ(patch.learner_age, std::optional<std::optional<std::int64_t>>(30));
  EXPECT_EQ(patch.gemini_api_key, std::optional<std::optional<std::string>>("k"));
  EXPECT_FALSE(patch.learner_goal.has_value());
  EXPECT_FALSE(patch.ui_language.has_value());
}

// Kind errors throw before anything touches the database. The number for learnerAge is one more
// than the largest signed 64-bit integer, so it is reported as an invalid value and not as an
// invalid type. A patch that is not an object has no key to name in its message.
TEST(SettingsPatchDecode, WrongKindsAreRejectedWithTheDecoderMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"editorFontSize": 17.5})",
       "invalid type: floating point `17.5`, expected i64 at key `editorFontSize`"},
      {R"({"editorFontSize": "17"})",
       "invalid type: string \"17\", expected i64 at key `editorFontSize`"},
      {R"({"learnerAge": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at key `learnerAge`"},
      {R"({"spellcheckEnabled": "true"})",
       "invalid type: string \"true\", expected a boolean at key `spellcheckEnabled`"},
      {R"({"editorLineHeight": "1.5"})",
       "invalid type: string \"1.5\", expected f64 at key `editorLineHeight`"},
      {R"({"theme": 3})", "invalid type: integer `3`, expected a string at key `theme`"},
      {R"({"learnerName": false})",
       "invalid type: boolean `false`, expected a string at key `learnerName`"},
      {R"([])", "invalid type: sequence, expected struct SettingsPatch"},
  };
  for (const auto& [json, message] : cases) {
    try {
      (void)commands::decode_settings_patch(Json::parse(json));
      // Reached only when the decoder did not throw. An exception of another type is not caught
      // here and fails the test through GoogleTest.
      ADD_FAILURE() << json << " was accepted";
    } catch (const commands::DecodeError& error) {
      EXPECT_STREQ(error.what(), message) << json;
    }
  }
}

class SettingsUpdate : public SettingsDb {
 protected:
  // A patch of the wrong kind throws from the decoder, so it does not come back as an error in the
  // Result. Only failures of the update itself do.
  Result<db::Settings> update(const char* patch) {
    return db::update_settings(conn, commands::decode_settings_patch(Json::parse(patch)));
  }
};

TEST_F(SettingsUpdate, StoresLooselyAndAnswersWhatTheLoadMakesOfIt) {
  // 450 characters exceed the limit for a name, so both the row and the answer must hold the first
  // 400.
  const std::string long_name(450, 'n');
  struct Case {
    std::string patch;
    std::string key;
    std::optional<std::string> stored;  // none: no row written
    std::string json_key;
    Json answered;
  };
  // The row keeps what was sent and the answer shows what a load makes of it: font size 13 is
  // stored as "13" and answered as 14. Line heights are stored in plain decimal form, so 2 becomes
  // "2" and 1e-7 becomes "0.0000001" without an exponent. A null profile field is stored as an
  // empty row, while a null theme or an unknown key writes no row.
  const Case cases[] = {
      {R"({"theme": "purple"})", "theme", "purple", "theme", "system"},
      {R"({"theme": null})", "theme", std::nullopt, "theme", "system"},
      {R"({"editorFontSize": 13})", "editor_font_size", "13", "editorFontSize", 14},
      {R"({"editorFontSize": -5})", "editor_font_size", "-5", "editorFontSize", 14},
      {R"({"editorLineHeight": 1.35})", "editor_line_height", "1.35", "editorLineHeight", 1.4},
      {R"({"editorLineHeight": 2})", "editor_line_height", "2", "editorLineHeight", 2.0},
      {R"({"editorLineHeight": 1.8})", "editor_line_height", "1.8", "editorLineHeight", 1.8},
      {R"({"editorLineHeight": 1e-7})", "editor_line_height", "0.0000001", "editorLineHeight", 1.4},
      {R"({"spellcheckEnabled": false})", "spellcheck_enabled", "false", "spellcheckEnabled",
       false},
      {R"({"reviewSessionSize": 12})", "review_session_size", "12", "reviewSessionSize", 10},
      {R"({"learnerName": "  Ali  "})", "learner_name", "Ali", "learnerName", "Ali"},
      {R"({"learnerName": ")" + long_name + R"("})", "learner_name", long_name.substr(0, 400),
       "learnerName", long_name.substr(0, 400)},
      {R"({"learnerName": null})", "learner_name", "", "learnerName", nullptr},
      {R"({"learnerAge": 3})", "learner_age", "3", "learnerAge", nullptr},
      {R"({"learnerAge": 30})", "learner_age", "30", "learnerAge", 30},
      {R"({"geminiApiKey": "ab\tcd"})", "gemini_api_key", "ab\tcd", "geminiApiKey", nullptr},
      {R"({"activeVocabularyGroupId": "  "})", "active_vocabulary_group_id", "",
       "activeVocabularyGroupId", nullptr},
      {R"({"translationContactEmail": "nobody"})", "translation_contact_email", "nobody",
       "translationContactEmail", ""},
      {R"({"unknownKey": "x"})", "unknownKey", std::nullopt, "theme", "system"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.exec("DELETE FROM settings").ok());
    auto answer = update(c.patch.c_str());
    ASSERT_TRUE(answer.ok()) << c.patch << ": " << answer.error().message;
    EXPECT_EQ(row(c.key), c.stored) << c.patch;
    EXPECT_EQ(db::serialize_settings(*answer)[c.json_key], c.answered) << c.patch;
  }
}

TEST_F(SettingsUpdate, EmptyPatchChangesNothingAndAnswersTheCurrentRecord) {
  store("theme", "dark");
  const SettingRows before = rows();
  auto answer = update("{}");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->theme, "dark");
  EXPECT_EQ(rows(), before);
}

TEST_F(SettingsUpdate, NullClearsAProfileFieldAndAbsentKeepsTheOthers) {
  ASSERT_TRUE(update(R"({"learnerName": "Ali", "learnerAge": 30})").ok());
  auto answer = update(R"({"learnerAge": null})");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->learner_name, "Ali");
  EXPECT_EQ(answer->learner_age, std::nullopt);
  // Clearing overwrites the row with empty text and does not delete it; the load then reads that
  // as no value.
  EXPECT_EQ(row("learner_age"), "");
}

TEST_F(SettingsUpdate, ActiveGroupIsTrimmedAndMustExist) {
  add_group("g-1");
  auto chosen = update(R"({"activeVocabularyGroupId": " g-1 "})");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->active_vocabulary_group_id, "g-1");
  EXPECT_EQ(row("active_vocabulary_group_id"), "g-1");

  store("theme", "light");
  // The theme in this patch is valid by itself. It must still not be stored, because an unknown
  // group refuses the patch as a whole.
  auto refused = update(R"({"theme": "dark", "activeVocabularyGroupId": "nope"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), not_found_error("That vocabulary group"));
  EXPECT_EQ(row("theme"), "light");
  EXPECT_EQ(row("active_vocabulary_group_id"), "g-1");
}

TEST_F(SettingsUpdate, AFailedWriteRollsBackTheWholePatch) {
  store("theme", "light");
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction open,
  // so the theme reads "light" again only if the update rolls back by itself. A TEMP trigger
  // belongs to this connection and is not written to the account file.
  ASSERT_TRUE(conn.exec("CREATE TEMP TRIGGER refuse_goal BEFORE INSERT ON settings "
                        "WHEN NEW.key = 'learner_goal' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  auto answer = update(R"({"theme": "dark", "learnerGoal": "speak"})");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, ErrorKind::Database);
  EXPECT_EQ(row("theme"), "light");
  // Autocommit is off while a transaction is open, so this shows that none was left behind to
  // catch later writes.
  EXPECT_TRUE(conn.autocommit());
}

using SettingsReset = SettingsUpdate;

TEST_F(SettingsReset, AnswersTheDefaultsAndKeepsTheSignInToken) {
  add_group("g-1");
  ASSERT_TRUE(update(R"({"theme": "dark", "geminiApiKey": "k", "learnerName": "Ali",
                         "activeVocabularyGroupId": "g-1"})")
                  .ok());
  store("auth_token", "tok");
  store("future_key", "1");

  auto answer = db::reset_settings(conn);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, db::default_settings());
  // Everything but the sign-in token goes, including a key that the settings code does not know.
  EXPECT_EQ(rows(), (SettingRows{{"auth_token", "tok"}}));
  EXPECT_EQ(db::read_auth_token(conn).value(), "tok");
  EXPECT_EQ(db::load_settings(conn).value(), db::default_settings());
}

class StorageReport : public SettingsDb {
 protected:
  // The values are given by position, so a change to the columns of either cache table must be
  // followed here. Two dictionary rows and one translation row let a test notice swapped counts.
  void fill_caches() {
    ASSERT_TRUE(conn.exec("INSERT INTO dictionary_cache VALUES ('a', 'p', '{}', 0);"
                          "INSERT INTO dictionary_cache VALUES ('b', 'p', '{}', 0);"
                          "INSERT INTO translation_cache VALUES ('a', 'en', 'uz', 'p', 'x', "
                          "NULL, 0);")
                    .ok());
  }
  db::CacheCounts counts() { return db::count_cache_entries(conn).value(); }
};

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before a test reads the size.
void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Plain files are enough, as only sizes are added up: 100, then 107 with the -shm file, then 137
// with the -wal file. The suffix follows the full name, giving "x.db-wal". A missing file counts
// as 0 and is no error.
TEST(StorageSize, SumsTheDatabaseAndTheCompanionsThatExist) {
  testing::TempDir dir;
  const auto main = dir / "x.db";
  EXPECT_EQ(db::database_bytes(main), 0u);
  write_file(main, 100);
  EXPECT_EQ(db::database_bytes(main), 100u);
  write_file(dir / "x.db-shm", 7);
  EXPECT_EQ(db::database_bytes(main), 107u);
  write_file(dir / "x.db-wal", 30);
  EXPECT_EQ(db::database_bytes(main), 137u);
  EXPECT_EQ(db::database_bytes(dir.path()), 0u);  // a folder has no file size
}

TEST(StorageSize, PathTextReplacesOnlyBytesThatAreNotUtf8) {
  // The literals are split because the letter b is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(db::path_display_text("/data/\xC3\xBC"
                                  "ber.db"),
            "/data/\xC3\xBC"
            "ber.db");
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD. The valid two-byte
  // letter in the first path is kept.
  EXPECT_EQ(db::path_display_text("/data/a\xFF"
                                  "b.db"),
            "/data/a\xEF\xBF\xBD"
            "b.db");
}

TEST_F(StorageReport, ReportsCountsVersionPathAndTheSizeOfAllThreeFiles) {
  fill_caches();
  const auto info = db::make_storage_info("1.0.3", path(), counts());
  std::uint64_t expected_bytes = std::filesystem::file_size(path());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    // The overload with an error code does not throw for a missing file, so the sum is right
    // whether or not SQLite has its companion files on disk at this moment.
    const auto size = std::filesystem::file_size(with_suffix(path(), suffix), ec);
    if (!ec) expected_bytes += size;
  }
  const Json json = db::serialize_storage_info(info);
  // Comparing dumped text checks the order of the keys along with the values.
  EXPECT_EQ(json.dump(), Json({{"appVersion", "1.0.3"},
                               {"databasePath", path().string()},
                               {"databaseBytes", expected_bytes},
                               {"dictionaryCacheEntries", 2},
                               {"translationCacheEntries", 1}})
                             .dump());
}

TEST_F(StorageReport, ClearingEmptiesBothCachesWithoutShrinkingTheFile) {
  fill_caches();
  const auto before = db::database_bytes(path());
  ASSERT_TRUE(db::clear_caches(conn).ok());
  EXPECT_EQ(counts().dictionary, 0);
  EXPECT_EQ(counts().translation, 0);
  // SQLite keeps freed pages inside the file for reuse, and the deletes may add to the -wal file,
  // so the total can stay the same or grow.
  EXPECT_GE(db::database_bytes(path()), before);
}

TEST_F(StorageReport, AFailedClearLeavesBothCachesAsTheyWere) {
  fill_caches();
  // The trigger fires once for each row to be deleted, so it needs the translation row stored
  // above. The dictionary count must still be 2 afterwards, which holds only if both deletes
  // succeed or fail together.
  ASSERT_TRUE(conn.exec("CREATE TEMP TRIGGER keep_translations BEFORE DELETE ON translation_cache "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  auto cleared = db::clear_caches(conn);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().kind, ErrorKind::Database);
  EXPECT_EQ(counts().dictionary, 2);
  EXPECT_EQ(counts().translation, 1);
}

TEST_F(StorageReport, ThroughTheAppStateAPoisonedPathLockShowsTheSignedOutDatabase) {
  fill_caches();
  // The open connection moves into the state, so conn and counts() must not be used after that.
  // Each lock taken here is a temporary that is released at the end of its statement; one still
  // held would block the calls below.
  AppState state;
  state.data_dir = dir.path();
  state.app_version = "1.0.3";
  *state.db.lock().value() = std::move(conn);
  *state.db_path.lock().value() = path();

  auto info = db::build_storage_info(state);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->database_path, path().string());
  EXPECT_GT(info->database_bytes, 0u);

  // Only the path lock is poisoned; the lock on the connection stays usable.
  try {
    auto guard = state.db_path.lock();
    throw std::runtime_error("failure while holding the path lock");
  } catch (const std::runtime_error&) {
  }
  auto cleared = db::clear_cache_and_report(state);
  ASSERT_TRUE(cleared.ok());
  // The clearing still worked on the connection to account.db, so the counts are 0. The path fell
  // back to pavendor.db in the data folder, and as no such file was created there, its size is 0.
  EXPECT_EQ(cleared->database_path, (dir / "pavendor.db").string());
  EXPECT_EQ(cleared->database_bytes, 0u);
  EXPECT_EQ(cleared->dictionary_cache_entries, 0);
  EXPECT_EQ(cleared->translation_cache_entries, 0);
}

}  // namespace
}  // namespace pavendor
