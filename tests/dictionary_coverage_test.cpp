// Looking words up with no network, as a learner offline would: through `dictionary_lookup`,
// every remote service pointed at a loopback port that refuses connections.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/local_dictionary.hpp"
#include "lib.hpp"
#include "services/endpoints.hpp"
#include "support/dictionary_tool.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;

fs::path test_data(std::string_view name) {
  return fs::path(PAVENDOR_SOURCE_DIR) / "tests" / "data" / name;
}

std::string every_service_at(const std::string& address) {
  std::string value;
  for (const auto& endpoint : services::endpoints::kEndpoints) {
    value += fmt::format("{}={} ", endpoint.name, address);
  }
  return value;
}

// The dispatcher over a fresh account database and the given offline dictionary file, with no
// service reachable.
class OfflineLookup {
 public:
  explicit OfflineLookup(const fs::path& dictionary_file) {
    auto state = testing::make_state(m_dir.path(), m_dir / "pavendor.db");
    state->local_dictionary = open_local_dictionary_file(dictionary_file);
    EXPECT_NE(state->local_dictionary, nullptr) << dictionary_file;
    m_app.manage(std::move(state));
  }
  // The background refreshes that offline answers start end before the services come back.
  ~OfflineLookup() { m_app.runtime().shutdown(); }

  testing::Answer lookup(std::string_view word) {
    return *testing::invoke(m_app, "dictionary_lookup", {{"word", word}});
  }

 private:
  testing::RefusingAddress m_refusing;
  testing::ScopedEnv m_services{std::string(services::endpoints::kOverrideVariable),
                                every_service_at(m_refusing.url())};
  testing::ScopedEnv m_api{"KEPRA_API_URL", m_refusing.url()};
  testing::TempDir m_dir;
  App m_app;
};

std::vector<std::string> glosses(const Json& entry) {
  std::vector<std::string> out;
  for (const auto& sense : entry.at("uzbekSenses")) out.push_back(sense.at("translation"));
  return out;
}

// Words that are a form of another, and words that only look like one, answered by the small
// dictionary in tests/data/inflected_words.tsv built by the build's own tool.
TEST(OfflineLookupOfForms, ReachesTheTrueBaseAndNeverAFalseOne) {
  testing::TempDir dir;
  ASSERT_EQ(testing::run_dictionary_tool(test_data("inflected_words.tsv"), dir / "dictionary_uz.db",
                                         dir / "errors.txt"),
            0)
      << testing::read_file(dir / "errors.txt");
  OfflineLookup offline(dir / "dictionary_uz.db");

  struct Case {
    std::string word;
    std::optional<std::string> base;  // the answer's base form; none when it is the word
    std::vector<std::string> glosses;
  };
  const std::vector<Case> cases{
      // Irregular forms, through the table.
      {"is", "be", {"bo\u2018lmoq"}},
      {"am", "be", {"bo\u2018lmoq"}},
      {"are", "be", {"bo\u2018lmoq"}},
      {"were", "be", {"bo\u2018lmoq"}},
      {"being", "be", {"bo\u2018lmoq"}},
      {"has", "have", {"ega bo\u2018lmoq"}},
      {"does", "do", {"qilmoq"}},
      {"goes", "go", {"bormoq"}},
      {"going", "go", {"bormoq"}},
      {"children", "child", {"bola"}},
      {"Women", "woman", {"ayol"}},
      {"feet", "foot", {"oyoq panjasi"}},
      {"teeth", "tooth", {"tish"}},
      {"mice", "mouse", {"sichqon"}},
      {"wives", "wife", {"xotin"}},
      {"knives", "knife", {"pichoq"}},
      // Only the senses of the part of speech the form belongs to.
      {"men", "man", {"erkak"}},
      {"better", "good", {"yaxshi"}},
      {"best", "good", {"yaxshi"}},
      {"worst", "bad", {"yomon"}},
      // The program's own irregular verbs.
      {"was", "be", {"bo\u2018lmoq"}},
      {"did", "do", {"qilmoq"}},
      {"done", "do", {"qilmoq"}},
      {"went", "go", {"bormoq"}},
      // Suffix rules, each to a base whose part of speech takes the suffix.
      {"studies", "study", {"o\u2018qimoq", "tadqiqot"}},
      {"running", "run", {"yugurmoq"}},
      {"happily", "happy", {"baxtli"}},
      {"bigger", "big", {"katta"}},
      {"cooks", "cook", {"oshpaz", "pishirmoq"}},
      {"cooked", "cook", {"pishirmoq"}},
      {"lived", "live", {"yashamoq"}},
      {"bets", "bet", {"garov o\u2018ynamoq", "garov"}},
      {"betting", "bet", {"garov o\u2018ynamoq"}},
      {"offices", "office", {"idora"}},
      {"thousands", "thousand", {"ming"}},
      // Headwords answer as themselves, whatever base a rule could make of them.
      {"seed", std::nullopt, {"urug\u2018"}},
      {"officer", std::nullopt, {"ofitser"}},
      {"manner", std::nullopt, {"tarz"}},
      {"owner", std::nullopt, {"ega"}},
      {"user", std::nullopt, {"foydalanuvchi"}},
      {"liver", std::nullopt, {"jigar"}},
      {"good", std::nullopt, {"yaxshi", "foyda"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto answer = offline.lookup(c.word);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["provider"], "offline");
    const Json& entry = answer.value["entry"];
    EXPECT_EQ(entry["baseForm"], c.base ? Json(*c.base) : Json(nullptr));
    EXPECT_EQ(glosses(entry), c.glosses);
  }

  // A word whose only base would be a false one has no offline answer: the lookup goes on to
  // the dictionaries online, here unreachable.
  for (const std::string_view word : {"weekly", "cooker"}) {
    SCOPED_TRACE(word);
    const auto answer = offline.lookup(word);
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["code"], "OFFLINE");
  }

  // Senses carry the level of the base word from the graded lists, else the estimate.
  const std::vector<std::tuple<std::string, std::string, bool>> levels{
      {"is", "A1", false}, {"knives", "A2", false}, {"seed", "A1", true}, {"officer", "B1", true}};
  for (const auto& [word, level, estimated] : levels) {
    SCOPED_TRACE(word);
    const auto answer = offline.lookup(word);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    for (const auto& sense : answer.value["entry"]["uzbekSenses"]) {
      EXPECT_EQ(sense["cefr"], level);
      EXPECT_EQ(sense["cefrEstimated"], estimated);
    }
  }
}

}  // namespace
}  // namespace pavendor
