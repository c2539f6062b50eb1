#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dictionary_cache.hpp"
#include "db/learned_senses.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "state.hpp"
#include "support/dictionary_values.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using dictionary::DictionaryEntry;
using dictionary::DictionaryProvider;
using dictionary::UzbekSense;
using pavendor::testing::entry_of;
using pavendor::testing::kDay;
using pavendor::testing::sense_of;

// A migrated account database behind the state's lock, as commands see it.
class DictionaryStore : public ::testing::Test {
 protected:
  void SetUp() override { state = testing::make_state(dir.path(), dir / "pavendor.db"); }

  template <class F>
  auto with_db(F&& run) {
    auto db = state->db.lock();
    EXPECT_TRUE(db.ok());
    return run(**db);
  }

  std::int64_t count(std::string_view sql) {
    return with_db([&](db::Connection& conn) { return conn.query_int64(sql).value(); });
  }

  void exec(std::string_view sql) {
    with_db([&](db::Connection& conn) {
      const auto done = conn.exec(sql);
      ASSERT_TRUE(done.ok()) << done.error().message;
    });
  }

  std::optional<db::CachedEntry> cached(
      std::string_view word, DictionaryProvider provider = DictionaryProvider::FreeDictionary) {
    auto found =
        with_db([&](db::Connection& conn) { return db::get_cached_entry(conn, word, provider); });
    EXPECT_TRUE(found.ok()) << found.error().message;
    return found.ok() ? *found : std::nullopt;
  }

  std::int64_t store(std::string_view word, const DictionaryEntry& entry,
                     DictionaryProvider provider = DictionaryProvider::FreeDictionary) {
    auto stored = with_db(
        [&](db::Connection& conn) { return db::store_cached_entry(conn, word, provider, entry); });
    EXPECT_TRUE(stored.ok()) << stored.error().message;
    return stored.ok() ? *stored : 0;
  }

  void look_up(std::string_view word) {
    const auto done = with_db([&](db::Connection& conn) { return db::record_lookup(conn, word); });
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  std::vector<std::string> recent(std::int64_t limit) {
    auto words = with_db([&](db::Connection& conn) { return db::recent_lookups(conn, limit); });
    EXPECT_TRUE(words.ok());
    return words.ok() ? *words : std::vector<std::string>{};
  }

  void poison() {
    try {
      auto db = state->db.lock();
      throw std::runtime_error("a store failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->db.is_poisoned());
  }

  testing::TempDir dir;
  std::unique_ptr<AppState> state;
};

using DictionaryCache = DictionaryStore;

TEST_F(DictionaryCache, AWordItsCapitalsAndItsPunctuatedFormShareOneKey) {
  auto entry = entry_of("cat");
  entry.attribution = "Free Dictionary API";
  const std::int64_t before = now_ms();
  const std::int64_t fetched_at = store("Cat", entry);
  EXPECT_GE(fetched_at, before);
  EXPECT_LE(fetched_at, now_ms());

  for (const char* form : {"cat", "CAT", "  \u00abCat!\u00bb ", "\"cat\"..."}) {
    const auto found = cached(form);
    ASSERT_TRUE(found.has_value()) << form;
    EXPECT_EQ(found->entry, entry);
    EXPECT_EQ(found->fetched_at, fetched_at);
  }
  store("\"CAT!\"", entry);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache WHERE word = 'cat' AND "
                  "provider = 'freeDictionary'"),
            1);
  EXPECT_FALSE(cached("cat", DictionaryProvider::Wiktionary).has_value());
}

TEST_F(DictionaryCache, AWordWithoutLettersIsNeitherStoredNorLookedFor) {
  const std::int64_t before = now_ms();
  EXPECT_GE(store(" ?! ", entry_of("?!")), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache"), 0);
  exec("INSERT INTO dictionary_cache VALUES ('', 'freeDictionary', '{\"word\":\"\"}', 1)");
  EXPECT_FALSE(cached("...").has_value());
}

TEST_F(DictionaryCache, StoringAgainReplacesPayloadAndTime) {
  store("tree", entry_of("tree"), DictionaryProvider::Wiktionary);
  exec("UPDATE dictionary_cache SET fetched_at = 5");
  auto newer = entry_of("tree");
  newer.license = "CC BY-SA 4.0";
  const std::int64_t fetched_at = store("tree", newer, DictionaryProvider::Wiktionary);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache"), 1);
  const auto found = cached("tree", DictionaryProvider::Wiktionary);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->entry, newer);
  EXPECT_EQ(found->fetched_at, fetched_at);
  EXPECT_GT(fetched_at, 5);
}

TEST_F(DictionaryCache, AnUnreadablePayloadIsDeletedOnTheFirstRead) {
  const char* payloads[] = {
      "not json",
      R"({"phonetic":"/k/"})",
      R"({"word":"cat","word":"dog"})",
      R"({"word":"cat","meanings":null})",
      R"({"word":"cat"} trailing)",
  };
  for (const char* payload : payloads) {
    exec("DELETE FROM dictionary_cache");
    with_db([&](db::Connection& conn) {
      for (const char* provider : {"offline", "wiktionary"}) {
        ASSERT_TRUE(conn.execute("INSERT INTO dictionary_cache VALUES ('cat', ?1, ?2, 1)", provider,
                                 payload)
                        .ok());
      }
    });
    log::Capture capture;
    EXPECT_FALSE(cached("Cat", DictionaryProvider::Offline).has_value()) << payload;
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << payload;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "pavendor_lib::db::cache");
    EXPECT_TRUE(
        records[0].message.starts_with("discarding unreadable dictionary cache row for cat: "))
        << records[0].message;

    // Only that provider's row goes; the second read finds nothing and logs nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache WHERE provider = 'offline'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache WHERE provider = 'wiktionary'"), 1);
    EXPECT_FALSE(cached("cat", DictionaryProvider::Offline).has_value());
    EXPECT_EQ(capture.records().size(), 1u);
  }
}

TEST_F(DictionaryCache, TheNewestTwentyThousandRowsRemain) {
  with_db([&](db::Connection& conn) {
    auto tx = db::Transaction::begin(conn);
    ASSERT_TRUE(tx.ok());
    // Older rows first; the oldest has fetched_at 1.
    for (int i = 1; i <= 20'000; ++i) {
      ASSERT_TRUE(conn.execute("INSERT INTO dictionary_cache VALUES (?1, 'offline', ?2, ?3)",
                               "w" + std::to_string(i), R"({"word":"w"})", i)
                      .ok());
    }
    ASSERT_TRUE(tx->commit().ok());
  });

  store("w20000", entry_of("again"), DictionaryProvider::Offline);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache"), 20'000);
  EXPECT_TRUE(cached("w1", DictionaryProvider::Offline).has_value());

  store("fresh", entry_of("fresh"), DictionaryProvider::Offline);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_cache"), 20'000);
  EXPECT_FALSE(cached("w1", DictionaryProvider::Offline).has_value());
  EXPECT_TRUE(cached("w2", DictionaryProvider::Offline).has_value());
  EXPECT_TRUE(cached("fresh", DictionaryProvider::Offline).has_value());
  EXPECT_EQ(cached("w20000", DictionaryProvider::Offline)->entry.word, "again");
}

TEST(DictionaryCacheFreshness, AgeAgainstTheLifetimeInDays) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t fetched_at;
    std::int64_t ttl_days;
    std::int64_t now;
    bool fresh;
  };
  const Case cases[] = {
      {1'000, 90, 1'000 + 90 * kDay, true},
      {1'000, 90, 1'000 + 90 * kDay + 1, false},
      {0, 1, kDay, true},
      {0, 1, kDay + 1, false},
      {0, 0, kDay, true},  // a lifetime below one day counts as one day
      {0, 0, kDay + 1, false},
      {0, -30, kDay + 1, false},
      {0, 3'650, 3'650 * kDay, true},
      {5'000, 90, 4'000, true},  // stored in the future
      {kMax, 1, 0, true},
      {0, kMax, kMax, true},  // a lifetime too long to count
      {0, kMax / kDay + 1, kMax, true},
      {0, kMax / kDay, kMax, false},
      {kMin, 3'650, 1, false},  // the age saturates instead of wrapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::cache_entry_is_fresh(c.fetched_at, c.ttl_days, c.now), c.fresh)
        << c.fetched_at << " / " << c.ttl_days << " / " << c.now;
  }
}

using LookupHistory = DictionaryStore;

TEST_F(LookupHistory, KeepsTheNewestFiveHundredRows) {
  for (int i = 0; i <= 500; ++i) look_up("word" + std::to_string(i));
  EXPECT_EQ(count("SELECT COUNT(*) FROM lookup_history"), 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM lookup_history WHERE word = 'word0'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM lookup_history WHERE word = 'word1'"), 1);
  EXPECT_EQ(recent(1), std::vector<std::string>{"word500"});
}

TEST_F(LookupHistory, RecordsCollapsedTextAndSkipsBlanks) {
  look_up("  big \t\u00a0 cat\n");
  look_up(" \t\u3000 ");
  look_up("");
  look_up("cat");
  look_up("cat");
  EXPECT_EQ(count("SELECT COUNT(*) FROM lookup_history"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM lookup_history WHERE word = 'big cat'"), 1);
}

TEST_F(LookupHistory, RecentListsEachWordOnceNewestFirst) {
  look_up("apple");
  look_up("APPLE");
  look_up("pear");
  const auto words = recent(10);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], "pear");
  EXPECT_TRUE(words[1] == "apple" || words[1] == "APPLE") << words[1];

  // Looking a word up again moves it to the front, even when every row has the same time.
  exec("UPDATE lookup_history SET looked_up_at = 7");
  look_up("Apple");
  exec("UPDATE lookup_history SET looked_up_at = 7");
  const auto again = recent(10);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(to_lower(again[0]), "apple");
  EXPECT_EQ(again[1], "pear");
}

TEST_F(LookupHistory, RecentClampsItsLimit) {
  for (int i = 0; i < 150; ++i) look_up("w" + std::to_string(i));
  struct Case {
    std::int64_t limit;
    std::size_t size;
  };
  const Case cases[] = {{0, 1},
                        {-5, 1},
                        {1, 1},
                        {37, 37},
                        {100, 100},
                        {1000, 100},
                        {std::numeric_limits<std::int64_t>::min(), 1}};
  for (const auto& c : cases) {
    const auto words = recent(c.limit);
    EXPECT_EQ(words.size(), c.size) << c.limit;
    if (!words.empty()) {
      EXPECT_EQ(words[0], "w149") << c.limit;
    }
  }
}

using LearnedSenses = DictionaryStore;

struct SenseRow {
  std::string word;
  std::string part_of_speech;
  std::string translation;
  bool operator==(const SenseRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SenseRow& row) {
  return out << row.word << "|" << row.part_of_speech << "|" << row.translation;
}

TEST_F(LearnedSenses, StoresEachGlossOnceTrimmedInAnyLetterCase) {
  const std::vector<db::LearnedPair> pairs = {
      {" noun ", " kitob "}, {"noun", "KITOB"}, {"verb", "  "}, {"", "daftar"}, {"noun", "kitob"}};
  auto added = db::remember_learned_senses(*state, "  book\t", pairs);
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(*added, 2);

  added = db::remember_learned_senses(
      *state, "BOOK", std::vector<db::LearnedPair>{{"noun", "Kitob"}, {"noun", "jild"}});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, 1);

  std::vector<SenseRow> rows;
  std::int64_t times = 0;
  with_db([&](db::Connection& conn) {
    auto stmt =
        conn.prepare("SELECT word, part_of_speech, translation FROM learned_senses ORDER BY id");
    while (stmt->step().value()) {
      rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2)});
    }
    times = conn.query_int64(
                    "SELECT COUNT(DISTINCT created_at) FROM learned_senses WHERE "
                    "word = 'book'")
                .value();
  });
  EXPECT_EQ(rows,
            (std::vector<SenseRow>{
                {"book", "noun", "kitob"}, {"book", "", "daftar"}, {"BOOK", "noun", "jild"}}));
  EXPECT_EQ(times, 1);  // one time for all pairs of one call
}

TEST_F(LearnedSenses, NothingIsStoredForNoPairsOrABlankWord) {
  const std::vector<db::LearnedPair> pairs = {{"noun", "kitob"}};
  EXPECT_EQ(db::remember_learned_senses(*state, "book", {}).value(), 0);
  EXPECT_EQ(db::remember_learned_senses(*state, " \t ", pairs).value(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM learned_senses"), 0);
}

DictionaryEntry entry_with_senses(std::string word, std::size_t count) {
  auto entry = entry_of(std::move(word));
  for (std::size_t i = 0; i < count; ++i) {
    entry.uzbek_senses.push_back(sense_of("noun", "ma'no" + std::to_string(i), "B1", true));
  }
  return entry;
}

TEST_F(LearnedSenses, MergeAppendsUpToTwelveSensesSkippingKnownGlosses) {
  ASSERT_TRUE(
      db::remember_learned_senses(
          *state, "Light",
          std::vector<db::LearnedPair>{
              {"noun", "yorug'lik"}, {"noun", "MA'NO0"}, {"adjective", "yengil"}, {"", "chiroq"}})
          .ok());
  const UzbekSense light = sense_of("noun", "yorug'lik", "B1", true);
  struct Case {
    std::string word;
    std::size_t existing;
    std::vector<std::string> appended;
  };
  const Case cases[] = {
      {"light", 0, {"yorug'lik", "MA'NO0", "yengil", "chiroq"}},
      {" LIGHT ", 1, {"yorug'lik", "yengil", "chiroq"}},  // "MA'NO0" is the first sense's gloss
      {"light", 10, {"yorug'lik", "yengil"}},
      {"light", 11, {"yorug'lik"}},
      {"light", 12, {}},
      {"light", 13, {}},
      {"dark", 2, {}},
      {"  ", 0, {}},
  };
  for (const auto& c : cases) {
    auto entry = entry_with_senses(c.word, c.existing);
    const auto before = entry.uzbek_senses;
    const auto merged =
        with_db([&](db::Connection& conn) { return db::merge_learned_senses(conn, entry); });
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    ASSERT_EQ(entry.uzbek_senses.size(), c.existing + c.appended.size()) << c.word << c.existing;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), entry.uzbek_senses.begin()));
    for (std::size_t i = 0; i < c.appended.size(); ++i) {
      EXPECT_EQ(entry.uzbek_senses[c.existing + i].translation, c.appended[i]) << c.existing;
    }
  }

  // New senses take the first sense's level, or none without senses, and nothing else.
  auto bare = entry_with_senses("light", 0);
  ASSERT_TRUE(
      with_db([&](db::Connection& conn) { return db::merge_learned_senses(conn, bare); }).ok());
  EXPECT_EQ(bare.uzbek_senses[0], sense_of("noun", "yorug'lik", std::nullopt, false));
  EXPECT_EQ(bare.uzbek_senses[2].part_of_speech, "adjective");
  EXPECT_EQ(bare.uzbek_senses[3].part_of_speech, "");
  auto rated = entry_with_senses("light", 1);
  ASSERT_TRUE(
      with_db([&](db::Connection& conn) { return db::merge_learned_senses(conn, rated); }).ok());
  EXPECT_EQ(rated.uzbek_senses[1], light);

  // A gloss the entry holds with another apostrophe (here the dictionary's U+2018) is known.
  auto typed = entry_with_senses("light", 0);
  typed.uzbek_senses.push_back(sense_of("noun", "Yorug\u2018lik", std::nullopt, false));
  ASSERT_TRUE(
      with_db([&](db::Connection& conn) { return db::merge_learned_senses(conn, typed); }).ok());
  std::vector<std::string> glosses;
  for (const auto& sense : typed.uzbek_senses) glosses.push_back(sense.translation);
  EXPECT_EQ(glosses, (std::vector<std::string>{"Yorug\u2018lik", "MA'NO0", "yengil", "chiroq"}));
}

TEST_F(LearnedSenses, MarkingCountsEachSenseOnceAndKeepsTheFirstTime) {
  ASSERT_TRUE(
      db::remember_learned_senses(
          *state, "book", std::vector<db::LearnedPair>{{"noun", "kitob"}, {"noun", "daftar"}})
          .ok());
  const std::vector<std::int64_t> first = {1};
  EXPECT_EQ(db::mark_sense_contributed(*state, first).value(), 1);
  exec("UPDATE learned_senses SET contributed_at = 42 WHERE id = 1");
  EXPECT_EQ(db::mark_sense_contributed(*state, first).value(), 0);
  EXPECT_EQ(count("SELECT contributed_at FROM learned_senses WHERE id = 1"), 42);

  const std::vector<std::int64_t> mixed = {2, 1, 2, 999};
  EXPECT_EQ(db::mark_sense_contributed(*state, mixed).value(), 1);
  EXPECT_EQ(db::mark_sense_contributed(*state, {}).value(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM learned_senses WHERE contributed_at IS NULL"), 0);
}

TEST_F(LearnedSenses, APoisonedLockIsAnInternalError) {
  poison();
  const std::vector<db::LearnedPair> pairs = {{"noun", "kitob"}};
  const std::vector<std::int64_t> ids = {1};
  const auto remembered = db::remember_learned_senses(*state, "book", pairs);
  ASSERT_FALSE(remembered.ok());
  EXPECT_EQ(remembered.error(), poisoned_lock_error());
  const auto marked = db::mark_sense_contributed(*state, ids);
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ(marked.error(), poisoned_lock_error());
}

TEST_F(DictionaryStore, ACachedStatementServesAgainAndASecondHolderGetsItsOwn) {
  with_db([](db::Connection& conn) {
    ASSERT_TRUE(
        conn.exec("CREATE TEMP TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)").ok());
    constexpr std::string_view kSql = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
    for (int round = 0; round < 2; ++round) {
      auto outer = conn.prepare_cached(kSql);
      ASSERT_TRUE(outer.ok());
      ASSERT_TRUE((*outer)->bind(1, 2).ok());
      ASSERT_TRUE((*outer)->step().value());
      {
        auto inner = conn.prepare_cached(kSql);
        ASSERT_TRUE(inner.ok());
        ASSERT_TRUE((*inner)->bind(1, 1).ok());
        ASSERT_TRUE((*inner)->step().value());
        EXPECT_EQ((*inner)->column_int64(0), 1);
      }
      // The outer statement was neither reset nor rebound by the inner one.
      EXPECT_EQ((*outer)->column_int64(0), 2);
      ASSERT_TRUE((*outer)->step().value());
      EXPECT_EQ((*outer)->column_int64(0), 3);
    }
  });
}

class DictionaryCommands : public ::testing::Test {
 protected:
  void SetUp() override { app.manage(testing::make_state(dir.path(), dir / "pavendor.db")); }

  testing::Answer call(std::string_view name, Json args) {
    const auto answer = testing::invoke(app, name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : testing::Answer{};
  }

  testing::TempDir dir;
  App app;
};

TEST_F(DictionaryCommands, RecentAnswersUpToItsLimit) {
  {
    auto db = app.state()->db.lock();
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(db::record_lookup(**db, "w" + std::to_string(i)).ok());
  }
  struct Case {
    Json args;
    std::size_t size;
  };
  const Case cases[] = {
      {Json::object(), 10},  {{{"limit", nullptr}}, 10}, {{{"limit", 0}}, 10},
      {{{"limit", -3}}, 10}, {{{"limit", 7}}, 7},        {{{"limit", 200}}, 50},
  };
  for (const auto& c : cases) {
    const auto answer = call("dictionary_recent", c.args);
    ASSERT_TRUE(answer.ok) << c.args.dump() << answer.value.dump();
    ASSERT_TRUE(answer.value.is_array());
    EXPECT_EQ(answer.value.size(), c.size) << c.args.dump();
    EXPECT_EQ(answer.value[0], "w59");
  }
  const auto refused = call("dictionary_recent", {{"limit", "7"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.is_string());
}

TEST_F(DictionaryCommands, RecentOfAnEmptyHistoryIsAnEmptyList) {
  const auto answer = call("dictionary_recent", Json::object());
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json::array());
}

TEST_F(DictionaryCommands, ContextSentenceFindsTheSentenceOrAnswersNull) {
  const std::string body = "I like dogs. The Cat sat on the mat! Then it slept";
  struct Case {
    std::string word;
    Json want;
  };
  const Case cases[] = {
      {"cat", "The Cat sat on the mat!"},
      {"slept", "Then it slept"},
      {"horse", nullptr},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = call("dictionary_context_sentence", {{"textBody", body}, {"word", c.word}});
    ASSERT_TRUE(answer.ok) << c.word;
    EXPECT_EQ(answer.value, c.want) << c.word;
  }
  const auto missing = call("dictionary_context_sentence", {{"word", "cat"}});
  EXPECT_FALSE(missing.ok);
  ASSERT_TRUE(missing.value.is_string());
  EXPECT_NE(missing.value.get<std::string>().find("textBody"), std::string::npos);
}

}  // namespace
}  // namespace pavendor
