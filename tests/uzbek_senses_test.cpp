/*
 * Checks two ways of finding Uzbek glosses for an English word: one queries a translate endpoint
 * and stores what it learns in the learned_senses table, the other posts to a community service
 * and appends glosses to the entry in memory. The fixture joins a fake HTTP server to an
 * application state backed by a temporary database. A test first scripts the server's answers and
 * writes the settings it needs, then makes the call, and last compares table rows, entry contents
 * and recorded requests. Requests are compared in sequence, so the order of lookups is part of
 * what is pinned down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/settings.hpp"
#include "log.hpp"
#include "services/uzbek_senses.hpp"
#include "state.hpp"
#include "support/dictionary_values.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using dictionary::Definition;
using dictionary::DictionaryEntry;
using dictionary::GoogleSenseGroup;
using dictionary::Meaning;
using dictionary::UzbekSense;
using pavendor::testing::glosses_of;
using pavendor::testing::kGoogleTranslatePath;
using pavendor::testing::kPatientTimeoutMs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kEnrich = "/vocab/enrich";
const std::string kCommunityToken = "community-token-1";

// One learned_senses row without its id; the defaulted equality is what lets ElementsAre compare
// rows directly.
struct Learned {
  std::string part_of_speech;
  std::string translation;

  bool operator==(const Learned&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Learned; without it a failed match would print raw bytes.
void PrintTo(const Learned& learned, std::ostream* out) {
  *out << "(" << learned.part_of_speech << ", " << learned.translation << ")";
}

UzbekSense verb_sense(std::string gloss) {
  UzbekSense sense;
  sense.part_of_speech = "verb";
  sense.translation = std::move(gloss);
  return sense;
}

// Numbering starts at 1, so a count of 3 gives m1, m2, m3 and 0 gives no senses. Equal counts give
// equal entries, which is why tests call it again to get an untouched copy to compare with.
DictionaryEntry run_with_senses(std::size_t count) {
  DictionaryEntry entry;
  entry.word = "run";
  for (std::size_t i = 1; i <= count; ++i)
    entry.uzbek_senses.push_back(verb_sense(fmt::format("m{}", i)));
  return entry;
}

// Builds the nested answer: "tez" becomes [[["tez","source"]]], and a block, when given, follows
// as the second top-level element. Json::array is spelled out because a braced pair starting with
// a string could otherwise turn into an object.
std::string google_answer(std::string_view text, const Json& block = nullptr) {
  Json answer = Json::array({Json::array({Json::array({text, "source"})})});
  if (!block.is_null()) answer.push_back(block);
  return answer.dump();
}

class UzbekSenses : public ::testing::Test {
 protected:
  void SetUp() override { state = testing::make_state(dir.path(), dir / "pavendor.db"); }

  // Returns void because the ASSERT macros need it; a failed assertion leaves only this helper,
  // not the calling test. The lock result ends with the helper, before the code under test needs
  // the database.
  void set(std::string_view key, std::string_view value) {
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db::put_setting(**db, key, value).ok());
  }

  std::optional<std::string> token() {
    auto db = state->db.lock();
    return db::read_auth_token(**db).value();
  }

  // Bind positions count from 1 but columns from 0. Sorting by id gives the rows a fixed order,
  // which the ElementsAre checks rely on.
  std::vector<Learned> learned(std::string_view word) {
    auto db = state->db.lock();
    auto stmt = (*db)->prepare(
        "SELECT part_of_speech, translation FROM learned_senses WHERE word = ?1 ORDER BY id");
    EXPECT_TRUE(stmt->bind(1, word).ok());
    std::vector<Learned> out;
    while (*stmt->step()) out.push_back({stmt->column_text(0), stmt->column_text(1)});
    return out;
  }

  // The endpoint answers the dictionary request (the one with dt=bd) and each single translation
  // by its text; anything else gets 404.
  void answer_google(std::optional<std::pair<int, std::string>> block,
                     std::map<std::string, std::pair<int, std::string>> singles) {
    // The handler runs after answer_google has returned, so it captures both arguments by value.
    fake.server.on("GET", std::string(kGoogleTranslatePath),
                   [block, singles](const httplib::Request& request, httplib::Response& response) {
                     std::optional<std::pair<int, std::string>> reply;
                     // The dictionary request carries dt twice (dt=t&dt=bd), a single translation
                     // only once, so the count tells them apart.
                     if (request.get_param_value_count("dt") == 2) {
                       reply = block;
                     } else if (auto found = singles.find(request.get_param_value("q"));
                                found != singles.end()) {
                       reply = found->second;
                     }
                     // Reached with an empty reply when no block was scripted or the text in q has
                     // no entry in singles.
                     if (!reply) reply = {404, "{}"};
                     response.status = reply->first;
                     response.set_content(reply->second, "application/json");
                   });
  }

  std::vector<std::string> google_queries() {
    std::vector<std::string> out;
    for (const auto& request : fake.server.requests()) {
      if (request.path == kGoogleTranslatePath) out.push_back(request.query);
    }
    return out;
  }

  std::vector<testing::RecordedRequest> enrich_requests() {
    std::vector<testing::RecordedRequest> out;
    for (const auto& request : fake.server.requests()) {
      if (request.path == kEnrich) out.push_back(request);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the state goes before the directory holding its
  // database and before the fake services.
  testing::FakeServices fake;
  testing::TempDir dir;
  std::unique_ptr<AppState> state;
};

TEST_F(UzbekSenses, TheDictionaryBlockIsStoredWithFullPartOfSpeechNames) {
  // Each oddity tests one rule: " Noun " is trimmed and lowercased, "adv" is spelled out as
  // adverb, the blank gloss and the number 7 are skipped, and the group with no glosses and the
  // bare string yield no rows.
  const Json block = Json::parse(R"([
    [" Noun ", ["yugurish", "  ", "chopish", 7], [["extra"]]],
    ["adv", ["tez"]],
    ["verb", []],
    "not a group"
  ])");
  answer_google({{200, google_answer("yugurish", block)}}, {});
  const DictionaryEntry entry = run_with_senses(2);

  dictionary::uzbek_senses_from_translate_endpoint(*state, "run", entry, kPatientTimeoutMs);

  // A usable block ends the lookup: no single translations follow.
  EXPECT_THAT(google_queries(), ElementsAre("client=gtx&sl=en&tl=uz&dt=t&dt=bd&q=run"));
  EXPECT_EQ(fake.server.requests()[0].header("User-Agent")->substr(0, 11), "Mozilla/5.0");
  EXPECT_THAT(learned("run"), ElementsAre(Learned{"noun", "yugurish"}, Learned{"noun", "chopish"},
                                          Learned{"adverb", "tez"}));
  EXPECT_EQ(entry, run_with_senses(2));
}

TEST_F(UzbekSenses, WithoutABlockTheWordAndUpToThreeSynonymsAreTranslatedOneByOne) {
  answer_google({{503, "{}"}}, {
                                   {"run", {200, google_answer(" Yugurmoq ")}},
                                   {"sprint", {200, google_answer("yugurmoq")}},
                                   {"dash", {500, "{}"}},
                                   {"quick", {200, google_answer("tez")}},
                               });
  // Candidates are trimmed and compared without case. "RUN" equals the word, the blank is skipped
  // and "Sprint" repeats " sprint ", so sprint, dash and quick use up the three places and "fast"
  // is never sent. The failed "dash" still counts towards the limit.
  DictionaryEntry entry;
  entry.word = "run";
  Meaning verb;
  verb.part_of_speech = "verb";
  verb.synonyms = {"RUN", " sprint ", "  "};
  verb.definitions = {Definition{"To move fast.", std::nullopt, {"Sprint", "dash"}, {}}};
  Meaning adjective;
  adjective.part_of_speech = "adj";
  adjective.synonyms = {"quick", "fast"};
  entry.meanings = {verb, adjective};

  dictionary::uzbek_senses_from_translate_endpoint(*state, "run", entry, kPatientTimeoutMs);

  EXPECT_THAT(
      google_queries(),
      ElementsAre("client=gtx&sl=en&tl=uz&dt=t&dt=bd&q=run", "client=gtx&sl=en&tl=uz&dt=t&q=run",
                  "client=gtx&sl=en&tl=uz&dt=t&q=sprint", "client=gtx&sl=en&tl=uz&dt=t&q=dash",
                  "client=gtx&sl=en&tl=uz&dt=t&q=quick"));
  // "yugurmoq" for sprint differs from the first gloss only in case, so it is dropped and the
  // earlier spelling stays. The word's own gloss is filed as verb, the part of speech of the first
  // meaning here.
  EXPECT_THAT(learned("run"),
              ElementsAre(Learned{"verb", "Yugurmoq"}, Learned{"adjective", "tez"}));
}

TEST_F(UzbekSenses, NothingIsStoredWhenEveryRequestFails) {
  // Connections fail outright here, unlike the error statuses used elsewhere; the call still has
  // to return normally and leave the table empty.
  testing::RefusingAddress refusing;
  fake.point("google-translate", refusing.url());
  DictionaryEntry entry;
  entry.word = "run";
  Meaning verb;
  verb.part_of_speech = "verb";
  verb.synonyms = {"sprint"};
  entry.meanings = {verb};

  dictionary::uzbek_senses_from_translate_endpoint(*state, "run", entry, kPatientTimeoutMs);
  EXPECT_THAT(learned("run"), IsEmpty());
}

TEST_F(UzbekSenses, AnEntryWithThreeSensesAsksOnlyTheCommunity) {
  set("auth_token", kCommunityToken);
  answer_google({{200, google_answer("x", Json::parse(R"([["noun",["y"]]])"))}}, {});
  fake.server.reply("POST", std::string(kEnrich), 200, R"({"entries":{"run":[{"uzbek":"z"}]}})");
  // Three senses are enough to skip the translate endpoint, although it is scripted to answer; two
  // were not enough in the first test. The community has a higher limit, so it still adds "z".
  DictionaryEntry entry = run_with_senses(3);

  dictionary::uzbek_senses_from_translate_endpoint(*state, "run", entry, kPatientTimeoutMs);
  dictionary::community_senses(*state, "run", entry, kPatientTimeoutMs);

  EXPECT_THAT(google_queries(), IsEmpty());
  EXPECT_THAT(glosses_of(entry), ElementsAre("m1", "m2", "m3", "z"));
}

TEST(GoogleSenseGroups, OnlyGroupsWithGlossesAreRead) {
  struct Case {
    std::string answer;
    std::vector<GoogleSenseGroup> groups;
  };
  // In the second case only [5,["x"]] has a list in second place, so it alone yields a group, and
  // its non-string name becomes empty. A block that is null or absent, or an answer that is an
  // object, gives no groups.
  const std::vector<Case> cases = {
      {R"([[["a","b"]],[["noun",["x"," y "]],["verb",["z"]]]])",
       {{"noun", {"x", "y"}}, {"verb", {"z"}}}},
      {R"([[],[[5,["x"]],[null],["adj"],[["x"]],["adj","x"]]])", {{"", {"x"}}}},
      {R"([[],null])", {}},
      {R"([[]])", {}},
      {R"({"dict":[]})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary::read_google_sense_groups(Json::parse(c.answer)), c.groups) << c.answer;
  }
  // Flattening makes one pair per gloss in the original order, expands "Pron" to pronoun and
  // leaves an empty name empty.
  const auto pairs = dictionary::flatten_google_senses({{"Pron", {"u"}}, {"", {"v", "w"}}});
  std::vector<Learned> flat;
  for (const auto& pair : pairs) flat.push_back({pair.part_of_speech, pair.translation});
  EXPECT_THAT(flat, ElementsAre(Learned{"pronoun", "u"}, Learned{"", "v"}, Learned{"", "w"}));
}

TEST_F(UzbekSenses, TheCommunityAnswerForTheWordIsAddedOnceEachGloss) {
  set("auth_token", " " + kCommunityToken + " ");
  UzbekSense shared;
  shared.part_of_speech = "verb";
  shared.translation = "chopmoq";
  shared.examples = {"He runs home."};
  shared.community = true;
  shared.contributors = 3;
  UzbekSense bare;
  bare.translation = "qochmoq";
  bare.community = true;

  struct Case {
    std::string name;
    int status;
    std::string body;
    std::vector<UzbekSense> added;
  };
  // The first item has every text field trimmed to match shared. "M1" repeats m1 apart from case,
  // and the next two have no usable gloss. In the last, the fractional count, blank example and
  // numeric part of speech are ignored while the gloss is kept, which gives bare.
  const std::string senses =
      R"([{"uzbek":" chopmoq ","part_of_speech":" verb ","contributors":3,)"
      R"("example":" He runs home. "},{"uzbek":"M1"},{"uzbek":"  "},{"part_of_speech":"noun"},)"
      R"({"uzbek":"qochmoq","contributors":2.5,"example":" ","part_of_speech":4}])";
  // The call asks for "Run" but the first answer's key is "run" beside a second member, so the
  // match must ignore case. A sole member is accepted under another name; with two unfamiliar
  // names neither is chosen. Doubled braces are fmt escapes for literal ones.
  const std::vector<Case> cases = {
      {"the word's own member",
       200,
       fmt::format(R"({{"entries":{{"run":{},"ran":[]}}}})", senses),
       {shared, bare}},
      {"one member under another name",
       200,
       fmt::format(R"({{"entries":{{"running":{}}}}})", senses),
       {shared, bare}},
      {"two members, neither the word",
       200,
       fmt::format(R"({{"entries":{{"running":{0},"ran":{0}}}}})", senses),
       {}},
      {"a member that is no list", 200, R"({"entries":{"run":{"uzbek":"x"}}})", {}},
      {"no entries map", 200, R"({"run":[{"uzbek":"x"}]})", {}},
      {"not JSON", 200, "<html>", {}},
      {"a server error", 500, R"({"entries":{"run":[{"uzbek":"x"}]}})", {}},
      {"a rejected token", 401, R"({"entries":{"run":[{"uzbek":"x"}]}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing per case lets the later size check count this round's request alone.
    fake.server.clear_requests();
    fake.server.reply("POST", std::string(kEnrich), c.status, c.body);
    DictionaryEntry entry = run_with_senses(1);

    dictionary::community_senses(*state, "Run", entry, kPatientTimeoutMs);

    auto expected = run_with_senses(1).uzbek_senses;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(entry.uzbek_senses, expected);
    const auto sent = enrich_requests();
    // Must be an ASSERT, since sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), Json({{"word", "Run"}}));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + kCommunityToken);
  }
  EXPECT_EQ(token(), kCommunityToken) << "a 401 from the community service keeps the session";
}

TEST_F(UzbekSenses, CommunitySensesFillTheEntryUpToTwelve) {
  set("auth_token", kCommunityToken);
  // "M2" repeats m2 and must not use up a place. With 5 senses there is room for 12 - 5 = 7, so c1
  // to c7 all fit; with 11 the one free place goes to c1.
  Json senses = Json::array({{{"uzbek", "M2"}}});
  for (int i = 1; i <= 10; ++i) senses.push_back({{"uzbek", fmt::format("c{}", i)}});
  fake.server.reply("POST", std::string(kEnrich), 200, Json{{"entries", {{"run", senses}}}}.dump());
  struct Case {
    std::size_t senses;
    std::vector<std::string> glosses;
  };
  const std::vector<Case> cases = {
      {5, {"m1", "m2", "m3", "m4", "m5", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}},
      {11, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.senses);
    DictionaryEntry entry = run_with_senses(c.senses);
    dictionary::community_senses(*state, "run", entry, kPatientTimeoutMs);
    EXPECT_EQ(glosses_of(entry), c.glosses);
  }
}

TEST_F(UzbekSenses, ACommunityGlossTypedWithAnotherApostropheIsARepeat) {
  set("auth_token", kCommunityToken);
  fake.server.reply(
      "POST", std::string(kEnrich), 200,
      R"({"entries":{"study":[{"uzbek":"o'qimoq"},{"uzbek":"O\u02bbQIMOQ"},{"uzbek":"o`rganmoq"}]}})");
  DictionaryEntry entry = run_with_senses(0);
  UzbekSense own;
  own.translation = "o\u2018qimoq";
  entry.uzbek_senses.push_back(own);
  dictionary::community_senses(*state, "study", entry, kPatientTimeoutMs);
  EXPECT_EQ(glosses_of(entry), (std::vector<std::string>{"o\u2018qimoq", "o`rganmoq"}));
}

TEST_F(UzbekSenses, TheCommunityIsNotAskedWithoutASessionOrSharingOrRoom) {
  fake.server.reply("POST", std::string(kEnrich), 200, R"({"entries":{"run":[{"uzbek":"x"}]}})");
  struct Case {
    std::string name;
    std::string token;
    std::string sharing;
    std::size_t senses;
  };
  // Each row breaks one condition and satisfies the others, so only the named reason can stop the
  // request. Other tests never write contribute_vocabulary and are still served, so sharing has to
  // be turned off explicitly.
  const std::vector<Case> cases = {
      {"signed out", "", "true", 0},
      {"a blank token", "   ", "true", 0},
      {"sharing off", kCommunityToken, "false", 0},
      {"twelve senses already", kCommunityToken, "true", 12},
  };
  // The rows share one state, so both settings are rewritten every round to keep the previous
  // row's values from carrying over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("auth_token", c.token);
    set("contribute_vocabulary", c.sharing);
    DictionaryEntry entry = run_with_senses(c.senses);

    dictionary::community_senses(*state, "run", entry, kPatientTimeoutMs);

    EXPECT_EQ(entry, run_with_senses(c.senses));
    // Requests are not cleared between rounds, so this also covers the earlier rows.
    EXPECT_THAT(enrich_requests(), IsEmpty());
  }
}

}  // namespace
}  // namespace pavendor
