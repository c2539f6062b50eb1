#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/entry_finishing.hpp"
#include "support/dictionary_values.hpp"
#include "support/temp_dir.hpp"
#include "support/test_dictionary.hpp"

namespace pavendor {
namespace {

using dictionary::DictionaryEntry;
using dictionary::Meaning;
using dictionary::Phonetic;
using dictionary::PhoneticRegion;
using dictionary::VerbForms;
using testing::entry_of;
using testing::TempDir;

constexpr auto Uk = PhoneticRegion::Uk;
constexpr auto Us = PhoneticRegion::Us;
constexpr auto Unspecified = PhoneticRegion::Unspecified;

DictionaryEntry with_meanings(std::string word, std::size_t count = 1) {
  auto entry = entry_of(std::move(word));
  entry.meanings.resize(count);
  return entry;
}

TEST(RegionFromIpa, OneAccentsMarkersAloneDecide) {
  const std::pair<std::string_view, std::optional<PhoneticRegion>> cases[] = {
      {"/\u0261\u0259\u028a/", Uk},         // əʊ
      {"/\u0261o\u028a/", Us},              // oʊ
      {"/h\u0252t/", Uk},                   // ɒ
      {"/b\u025c\u02d0d/", Uk},             // ɜː
      {"/b\u025dd/", Us},                   // ɝ
      {"/\u02c8w\u0254t\u025a/", Us},       // ɚ
      {"/h\u026a\u0259/", Uk},              // ɪə
      {"/\u0283e\u0259/", Uk},              // eə
      {"/p\u028a\u0259/", Uk},              // ʊə
      {"/k\u0251t/", Us},                   // ɑ
      {"/f\u0251\u02d0st/", std::nullopt},  // ɑː holds ɑ: both accents
      {"/\u0261\u0259\u028a \u0261o\u028a/", std::nullopt},
      {"/\u02c8w\u0254\u02d0t\u0259/", std::nullopt},  // no marker at all
      {"", std::nullopt},
  };
  for (const auto& [ipa, region] : cases) {
    EXPECT_EQ(dictionary::region_from_ipa(ipa), region) << ipa;
  }
}

TEST(FinishEntry, RegionsComeFromTheRecordingThenTheTranscription) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> audio;
    PhoneticRegion before;
    PhoneticRegion want;
  };
  const std::string uk_ipa = "/\u0261\u0259\u028a/";
  const std::string us_ipa = "/\u0261o\u028a/";
  const Case cases[] = {
      {uk_ipa, "https://x.test/media/go-us.mp3", Uk, Us},
      {us_ipa, "https://x.test/media/go-uk.mp3", Us, Uk},
      {uk_ipa, "https://X.TEST/GO_US_1.MP3", Unspecified, Us},
      {uk_ipa, "https://x.test/american/go.ogg", Unspecified, Us},
      {us_ipa, "https://x.test/en-GB/go.ogg", Unspecified, Uk},
      {us_ipa, "https://x.test/go-gb.ogg", Unspecified, Uk},
      // Both lists match: the American one is tried first.
      {std::nullopt, "https://x.test/british/go-us.mp3", Unspecified, Us},
      // No marker in the address: the transcription decides.
      {us_ipa, "https://x.test/go.mp3", Uk, Us},
      {uk_ipa, "https://x.test/usage/go.mp3", Us, Uk},
      {"/f\u0251\u02d0st/", std::nullopt, Uk, Unspecified},
      {std::nullopt, "https://x.test/go.mp3", Uk, Unspecified},
      {std::nullopt, std::nullopt, Us, Unspecified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no text)") + " " + c.audio.value_or("(no audio)"));
    auto entry = entry_of("zzz");
    entry.phonetics = {Phonetic{c.text, c.audio, c.before}};
    const auto finished = dictionary::finish_entry(entry, nullptr);
    ASSERT_EQ(finished.phonetics.size(), 1u);
    EXPECT_EQ(finished.phonetics[0].region, c.want);
    EXPECT_EQ(finished.phonetics[0].text, c.text);
    EXPECT_EQ(finished.phonetics[0].audio, c.audio);
  }
}

TEST(FillVerbForms, BaseAndInflectedForms) {
  struct Case {
    std::string word;
    std::optional<std::string> base_before;
    std::optional<VerbForms> forms_before;
    std::optional<std::string> base;
    std::optional<VerbForms> forms;
  };
  const VerbForms go{"go", "went", "gone"};
  const VerbForms lie{"lie", "lay", "lain"};
  const VerbForms lay{"lay", "laid", "laid"};
  const Case cases[] = {
      {"went", std::nullopt, std::nullopt, "go", go},
      {"gone", std::nullopt, std::nullopt, "go", go},
      {" Went ", std::nullopt, std::nullopt, "go", go},
      {"go", std::nullopt, std::nullopt, std::nullopt, go},
      // A base form leaves an earlier base form alone; an inflected form replaces it.
      {"go", "goes", std::nullopt, "goes", go},
      {"went", "wend", std::nullopt, "go", go},
      // lay is a base form and also lie's past simple: the base form wins.
      {"lay", std::nullopt, std::nullopt, std::nullopt, lay},
      {"lain", std::nullopt, std::nullopt, "lie", lie},
      {"laid", std::nullopt, std::nullopt, "lay", lay},
      {"found", std::nullopt, std::nullopt, "find", VerbForms{"find", "found", "found"}},
      {"was", std::nullopt, std::nullopt, "be", VerbForms{"be", "was", "been"}},
      {"cut", std::nullopt, std::nullopt, std::nullopt, VerbForms{"cut", "cut", "cut"}},
      // Not in the table: nothing changes, earlier forms included.
      {"walked", "walk", lay, "walk", lay},
      {"  ", std::nullopt, lay, std::nullopt, lay},
      {"goes", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"went-", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.word + "\"");
    auto entry = entry_of(c.word);
    entry.base_form = c.base_before;
    entry.verb_forms = c.forms_before;
    dictionary::fill_verb_forms(entry);
    EXPECT_EQ(entry.base_form, c.base);
    EXPECT_EQ(entry.verb_forms, c.forms);
  }
}

TEST(FillVerbForms, TableShape) {
  const auto verbs = dictionary::irregular_verbs();
  EXPECT_EQ(verbs.size(), 183u);
  std::set<std::string_view> bases;
  for (const auto& verb : verbs) bases.insert(verb.base);
  EXPECT_EQ(bases.size(), verbs.size());
  std::set<std::string_view> forms;
  for (const auto& verb : verbs) {
    forms.insert(verb.past);
    forms.insert(verb.past_participle);
    EXPECT_FALSE(verb.base.empty() || verb.past.empty() || verb.past_participle.empty());
  }
  EXPECT_EQ(forms.size(), 254u);
  // Every inflected form that is also a base form is a form of that same verb, except lay.
  std::vector<std::string_view> crossing;
  for (const auto& verb : verbs) {
    for (const auto form : {verb.past, verb.past_participle}) {
      if (form != verb.base && bases.contains(form)) crossing.push_back(form);
    }
  }
  EXPECT_EQ(crossing, std::vector<std::string_view>{"lay"});
}

TEST(EstimateCefr, ListedWordsThenLengthAndSuffix) {
  struct Case {
    std::string word;
    std::optional<std::string> base_form;
    std::optional<std::string> level;
    bool estimated;
  };
  const Case cases[] = {
      {"apple", std::nullopt, "A1", false},
      {" Apple ", std::nullopt, "A1", false},
      {"go", std::nullopt, "A1", false},
      {"abandon", std::nullopt, "B2", false},
      {"abstruse", std::nullopt, "C2", false},
      // The base form, when there is one, is what is graded.
      {"went", "go", "A1", false},
      {"qzxwvkjh", "apple", "A1", false},
      {"strawberry", std::nullopt, "B2", true},
      {"celebration", std::nullopt, "C1", true},
      {"happiness", std::nullopt, "B1", true},
      {"disappearing", std::nullopt, "B1", true},
      {"qzx", std::nullopt, "A1", true},
      {"qzxw", std::nullopt, "A1", true},
      {"qzxwv", std::nullopt, "A2", true},
      {"qzxwvk", std::nullopt, "A2", true},
      {"qzxwvkj", std::nullopt, "B1", true},
      {"qzxwvkjhg", std::nullopt, "B1", true},
      {"qzxwvkjhgf", std::nullopt, "B2", true},
      // One level up for the first matching ending; the cap only lowers.
      {"qzxic", std::nullopt, "B1", true},
      {"qzxwical", std::nullopt, "B2", true},
      {"qzxwvology", std::nullopt, "C1", true},
      {"qzness", std::nullopt, "A2", true},
      {"qzxwvkjless", std::nullopt, "B1", true},
      // No level: under three letters, or anything but a to z.
      {"qz", std::nullopt, std::nullopt, false},
      {"well-known", std::nullopt, std::nullopt, false},
      {"don't", std::nullopt, std::nullopt, false},
      {"mp3", std::nullopt, std::nullopt, false},
      {"caf\u00e9", std::nullopt, std::nullopt, false},
      {"\u212aing", std::nullopt, std::nullopt, false},  // KELVIN SIGN lower-cases to k
      {"", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.word + "\"");
    auto entry = with_meanings(c.word, 2);
    entry.base_form = c.base_form;
    dictionary::estimate_cefr(entry);
    for (const auto& meaning : entry.meanings) {
      EXPECT_EQ(meaning.cefr, c.level);
      EXPECT_EQ(meaning.cefr_estimated, c.estimated);
    }
  }
}

TEST(EstimateCefr, ReplacesTheProvidersLevelButNeverTouchesSenses) {
  auto entry = with_meanings("apple");
  entry.meanings[0].cefr = "C2";
  entry.meanings[0].cefr_estimated = true;
  entry.uzbek_senses.resize(1);
  entry.uzbek_senses[0].translation = "olma";
  entry.uzbek_senses[0].cefr = "B1";
  dictionary::estimate_cefr(entry);
  EXPECT_EQ(entry.meanings[0].cefr, "A1");
  EXPECT_FALSE(entry.meanings[0].cefr_estimated);
  EXPECT_EQ(entry.uzbek_senses[0].cefr, "B1");

  // Unlisted two-letter word: the provider's level stays.
  auto short_word = with_meanings("qz");
  short_word.meanings[0].cefr = "B2";
  dictionary::estimate_cefr(short_word);
  EXPECT_EQ(short_word.meanings[0].cefr, "B2");
}

class FinishEntryOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dictionary = testing::open_test_dictionary(m_dir.path());
    ASSERT_NE(m_dictionary, nullptr);
  }

  TempDir m_dir;
  std::unique_ptr<LocalDictionary> m_dictionary;
};

TEST_F(FinishEntryOffline, VerbFormsLeadTheLevelAndTheLookup) {
  auto went = with_meanings(" Went ");
  went.meanings[0].part_of_speech = "verb";
  const auto finished = dictionary::finish_entry(went, m_dictionary.get());
  EXPECT_EQ(finished.base_form, "go");
  EXPECT_EQ(finished.verb_forms, (VerbForms{"go", "went", "gone"}));
  EXPECT_EQ(finished.meanings[0].cefr, "A1");
  EXPECT_FALSE(finished.meanings[0].cefr_estimated);
  EXPECT_EQ(finished.meanings[0].translation, "bormoq, ketmoq");
  // Only go's verb rows, and never go's transcription as went's own (the base form's would come
  // from those verb rows, which this dictionary gives none).
  ASSERT_EQ(finished.uzbek_senses.size(), 2u);
  for (const auto& sense : finished.uzbek_senses) {
    EXPECT_EQ(sense.cefr, "A1") << sense.translation;
    EXPECT_FALSE(sense.cefr_estimated);
  }
  EXPECT_TRUE(finished.phonetics.empty());
  EXPECT_EQ(finished.phonetic, std::nullopt);
  EXPECT_EQ(finished.base_phonetic, std::nullopt);

  // "was" is no headword and makes no candidates: only its base form finds be.
  const auto was = dictionary::finish_entry(entry_of("was"), m_dictionary.get());
  EXPECT_EQ(was.base_form, "be");
  ASSERT_EQ(was.uzbek_senses.size(), 1u);
  EXPECT_EQ(was.uzbek_senses[0].translation, "bo\u2018lmoq");
  // With no meanings to copy a level from, the senses take the base form's own.
  EXPECT_EQ(was.uzbek_senses[0].cefr, "A1");
  EXPECT_FALSE(was.uzbek_senses[0].cefr_estimated);
}

// Finishing runs on several command threads at once: whichever call comes first builds the tables
// while others wait for them, and the lookups share the dictionary's lock.
TEST_F(FinishEntryOffline, ConcurrentCallsAgreeWithOneThread) {
  const std::vector<std::string> words{"went", "studies", "celebration", "lain",  "order",
                                       "book", "happily", "zebras",      "house", "set"};
  std::vector<DictionaryEntry> inputs;
  for (const auto& word : words) inputs.push_back(with_meanings(word));

  std::vector<std::vector<DictionaryEntry>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        result.clear();
        for (const auto& input : inputs) {
          result.push_back(dictionary::finish_entry(input, m_dictionary.get()));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<DictionaryEntry> alone;
  for (const auto& input : inputs) {
    alone.push_back(dictionary::finish_entry(input, m_dictionary.get()));
  }
  EXPECT_EQ(alone[0].base_form, "go");
  EXPECT_EQ(alone[2].meanings[0].cefr, "C1");
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace pavendor
