#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/local_dictionary.hpp"
#include "log.hpp"
#include "services/cefr_words.hpp"
#include "services/offline_dictionary.hpp"
#include "support/dictionary_values.hpp"
#include "support/temp_dir.hpp"
#include "support/test_dictionary.hpp"

namespace pavendor {
namespace {

using dictionary::Definition;
using dictionary::DictionaryEntry;
using dictionary::Meaning;
using dictionary::OfflineDictionaryRow;
using dictionary::Phonetic;
using dictionary::PhoneticRegion;
using dictionary::UzbekSense;
using testing::entry_of;
using testing::glosses_of;
using testing::sense_of;
using testing::TempDir;

Meaning meaning_of(std::string part_of_speech, std::vector<std::string> examples = {}) {
  Meaning meaning;
  meaning.part_of_speech = std::move(part_of_speech);
  for (auto& example : examples) {
    meaning.definitions.push_back(Definition{"A sense.", std::move(example), {}, {}});
  }
  return meaning;
}

UzbekSense community_sense(std::string gloss) {
  auto sense = sense_of("noun", std::move(gloss));
  sense.community = true;
  sense.contributors = 2;
  return sense;
}

// A failure escaping while the lock is held leaves it poisoned.
void poison(LocalDictionary& dictionary) {
  try {
    auto guard = dictionary.connection.lock();
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(dictionary.connection.is_poisoned());
}

class OfflineDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dictionary = testing::open_test_dictionary(m_dir.path());
    ASSERT_NE(m_dictionary, nullptr);
  }

  std::vector<std::string> query_glosses(std::string_view key) {
    auto rows = dictionary::query_offline_dictionary(*m_dictionary, key);
    EXPECT_TRUE(rows.ok()) << app_error_display(rows.error());
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.uzbek);
    }
    return out;
  }

  DictionaryEntry looked_up(DictionaryEntry entry) {
    dictionary::offline_lookup(entry, m_dictionary.get());
    return entry;
  }

  TempDir m_dir;
  std::unique_ptr<LocalDictionary> m_dictionary;
};

TEST(PartOfSpeech, ShortFormsAreSpelledOut) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"adj", "adjective"},
      {" ADJ ", "adjective"},
      {"Adjective", "adjective"},
      {"adv", "adverb"},
      {"det", "determiner"},
      {"num", "numeral"},
      {"number", "numeral"},
      {"aux", "verb"},
      {"auxiliary verb", "verb"},
      {"prep", "preposition"},
      {"conj", "conjunction"},
      {"pron", "pronoun"},
      {"excl", "interjection"},
      {"exclamation", "interjection"},
      {"pl noun", "noun"},
      {"Plural Noun", "noun"},
      {"noun", "noun"},
      {"Verb", "verb"},
      {"Phrasal Verb", "phrasal verb"},
      {"pl  noun", "pl  noun"},
      {"", ""},
      {" \t", ""},
  };
  for (const auto& [input, name] : cases) {
    EXPECT_EQ(dictionary::part_of_speech_name(input), name) << "\"" << input << "\"";
  }
}

TEST(PartOfSpeech, RowTypesMatchMeaningsByName) {
  struct Case {
    std::string_view row_type;
    std::string_view meaning;
    bool matches;
  };
  const Case cases[] = {
      {"noun", "noun", true},
      {"adj, adv", "adverb", true},
      {"adj, adv", "Adjective", true},
      {" , adv", "adverb", true},
      {"pl noun", "noun", true},
      {"ADJ", "adj", true},
      {"noun", "", true},
      {"", "  ", true},
      {"", "noun", false},
      {"noun", "verb", false},
      {"nouns", "noun", false},
      {"adj adv", "adverb", false},
      {" , ", "noun", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary::part_of_speech_matches(c.row_type, c.meaning), c.matches)
        << "\"" << c.row_type << "\" against \"" << c.meaning << "\"";
  }
}

TEST(PartOfSpeech, RowsFitTheNamedPartsOfSpeech) {
  struct Case {
    std::string_view row_type;
    std::string_view parts;
    bool fits;
  };
  const Case cases[] = {
      {"noun", "noun,verb", true},  {"verb", "noun,verb", true}, {"ADJ", "adjective,adverb", true},
      {"adj, adv", "adverb", true}, {"pl noun", "noun", true},   {"aux", "verb", true},
      {"det", "adjective", false},  {"noun", "verb", false},     {"", "noun", false},
      {" , ", "noun,verb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary::row_fits(c.row_type, c.parts), c.fits)
        << "\"" << c.row_type << "\" in \"" << c.parts << "\"";
  }
}

TEST(BaseFormCandidates, EnglishSpellingRulesInOrderWithoutRepeats) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      // -ies after a consonant is -y; an -ie base takes a plain -s.
      {"studies", {"study", "studie"}},
      {"movies", {"movy", "movie"}},
      {"kitties", {"kitty", "kittie"}},
      // A doubled consonant is undoubled only where the base doubles it (run, stop, admit, big);
      // a base of one syllable that doubles never takes the plain suffix (hoped is no hop).
      {"running", {"runn", "runne", "run"}},
      {"stopped", {"stopp", "stoppe", "stop"}},
      {"admitted", {"admitt", "admitte", "admit"}},
      {"bigger", {"bigg", "bigge", "big"}},
      {"falling", {"fall", "falle", "fal"}},
      {"hoped", {"hope"}},
      {"biting", {"bite"}},
      {"opened", {"open", "opene"}},
      {"dying", {"die", "dye"}},
      // -es only after s, x, z, ch, sh and o; other words in -es take a plain -s.
      {"classes", {"class", "classe"}},
      {"watches", {"watch", "watche"}},
      {"goes", {"goe"}},
      {"hopes", {"hope"}},
      {"cares", {"care"}},
      {"tubes", {"tube"}},
      // A verb that makes its past without -ed is never the base of a word in -ed.
      {"seed", {}},
      {"freed", {"fre", "free"}},
      // -ly after an adjective in -y, -le (tried before the bare stem: arably is of arable, not
      // Arab), -ll, -ical before -ic (politically is of political), and -ue; other adjectives keep
      // their e (primly is of prim, not prime).
      {"happily", {"happy", "happile", "happi"}},
      {"simply", {"simple", "simp"}},
      {"arably", {"arable", "arab"}},
      {"fully", {"fulle", "ful", "full"}},
      {"basically", {"basical", "basic", "basicalle", "basicall"}},
      {"politically", {"political", "politic", "politicalle", "politicall"}},
      {"truly", {"trule", "tru", "true"}},
      {"primly", {"primle", "prim"}},
      // Only short adjectives compare with -er: householder is no form of household.
      {"householder", {}},
      {"simpler", {"simpl", "simple"}},
      // Stems count characters, not bytes: "éé" is two.
      {"\u00e9\u00e9ed", {"\u00e9\u00e9e"}},
      {"is", {}},
      {"was", {}},
      {"ies", {}},
      {"s", {}},
      {"cat", {}},
      {"", {}},
  };
  for (const auto& [key, bases] : cases) {
    std::vector<std::string> found;
    for (const auto& candidate : dictionary::base_form_candidates(key)) {
      found.push_back(candidate.base);
    }
    EXPECT_EQ(found, bases) << key;
  }
}

TEST(BaseFormCandidates, EachSuffixNamesThePartsOfSpeechThatTakeIt) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"studies", "noun,verb,numeral,pronoun"},
      {"studied", "verb"},
      {"happier", "adjective,adverb"},
      {"happiest", "adjective,adverb"},
      {"happily", "adjective"},
      {"walking", "verb"},
      {"walked", "verb"},
      {"boxes", "noun,verb,numeral,pronoun"},
      {"faster", "adjective,adverb"},
      {"fastest", "adjective,adverb"},
      {"slowly", "adjective"},
      {"cats", "noun,verb,numeral,pronoun"},
  };
  for (const auto& [key, parts] : cases) {
    const auto candidates = dictionary::base_form_candidates(key);
    ASSERT_FALSE(candidates.empty()) << key;
    EXPECT_EQ(candidates.front().parts_of_speech, parts) << key;
  }
}

TEST(IrregularForms, SortedLowerCaseWordsWithTheirBasesInOrder) {
  const auto forms = dictionary::irregular_forms();
  ASSERT_GT(forms.size(), 3000u);
  for (std::size_t i = 1; i < forms.size(); ++i) {
    EXPECT_LE(forms[i - 1].form, forms[i].form) << "out of order at " << forms[i].form;
    EXPECT_NE(forms[i].form, forms[i].base);
  }
  const auto bases = [](std::string_view form) {
    std::vector<std::string> out;
    for (const auto& entry : dictionary::irregular_bases(form)) {
      out.push_back(std::string(entry.base) + "/" + std::string(entry.parts_of_speech));
    }
    return out;
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(bases("is"), List{"be/verb"});
  EXPECT_EQ(bases("children"), List{"child/noun"});
  EXPECT_EQ(bases("women"), List{"woman/noun"});
  EXPECT_EQ(bases("better"), (List{"good/adjective", "well/adjective,adverb"}));
  EXPECT_EQ(bases("goes"), List{"go/verb,noun"});
  // Every form of the program's irregular verbs.
  EXPECT_EQ(bases("went"), List{"go/verb"});
  EXPECT_EQ(bases("gotten"), List{"get/verb"});
  // WordNet's own pairs that would mislead a learner are left out.
  EXPECT_EQ(bases("data"), List{});
  EXPECT_EQ(bases("offer"), List{});
  EXPECT_EQ(bases("walked"), List{});
  EXPECT_EQ(bases(""), List{});
}

TEST_F(OfflineDictionary, QueryReadsAHeadwordsRowsInIdOrder) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      // Text ids order as numbers.
      {"order", {"buyurtma", "buyurtma bermoq"}},
      {"english", {"inglizcha", "ingliz tili"}},
      // Glosses that are blank or a transcription between slashes give no row.
      {"water", {"suv", "sug\u2018ormoq"}},
      {"slash", {"/", "qiya chiziq"}},
      {"book", {"kitob", "daftar", "band qilmoq", " kitob "}},
      // The key is compared as given; callers lower-case it.
      {"English", {}},
      {"", {}},
      {"studi", {}},
  };
  for (const auto& [key, glosses] : cases) {
    EXPECT_EQ(query_glosses(key), glosses) << key;
  }

  std::vector<std::string> sets;
  for (int i = 1; i <= 24; ++i) sets.push_back("to\u2018plam " + std::to_string(i));
  EXPECT_EQ(query_glosses("set"), sets);
}

TEST_F(OfflineDictionary, QueryReadsNullAndBlankColumnsAsEmptyOrAbsent) {
  const auto go = dictionary::query_offline_dictionary(*m_dictionary, "go");
  ASSERT_TRUE(go.ok());
  EXPECT_EQ(*go, (std::vector<OfflineDictionaryRow>{
                     {"go", "verb", std::nullopt, "bormoq", std::nullopt},
                     {"go", "verb", std::nullopt, "ketmoq", std::nullopt},
                     {"go", "noun", "/\u0261\u0259\u028a/", "urinish", "[C]"},
                 }));
  const auto hello = dictionary::query_offline_dictionary(*m_dictionary, "hello");
  ASSERT_TRUE(hello.ok());
  ASSERT_EQ(hello->size(), 2u);
  EXPECT_EQ(hello->at(1).type, "");
  const auto cheese = dictionary::query_offline_dictionary(*m_dictionary, "cheese");
  ASSERT_TRUE(cheese.ok());
  ASSERT_EQ(cheese->size(), 1u);
  EXPECT_EQ(cheese->front().countable, std::nullopt);
}

TEST_F(OfflineDictionary, RepeatedQueriesReuseOnePreparedStatement) {
  for (const auto key : {"apple", "book", "studies", "apple"}) {
    ASSERT_TRUE(dictionary::query_offline_dictionary(*m_dictionary, key).ok());
  }
  auto conn = m_dictionary->connection.lock();
  ASSERT_TRUE(conn.ok());
  int statements = 0;
  for (auto* stmt = sqlite3_next_stmt((*conn)->raw(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt((*conn)->raw(), stmt)) {
    ++statements;
  }
  EXPECT_EQ(statements, 1);
}

TEST_F(OfflineDictionary, HeadwordsAndBaseFormsAreFound) {
  struct Case {
    std::string word;
    std::optional<std::string> base_form;
    std::vector<std::string> glosses;
  };
  std::string e80;
  for (int i = 0; i < 80; ++i) e80 += "\u00e9";
  const Case cases[] = {
      {"apple", std::nullopt, {"olma"}},
      // Stored only in capitals, or looked up in capitals: the same word, so no base form.
      {"english", std::nullopt, {"inglizcha", "ingliz tili"}},
      {"ENGLISH", std::nullopt, {"inglizcha", "ingliz tili"}},
      {"  Apple ", std::nullopt, {"olma"}},
      {"studies", "study", {"o\u2018qimoq", "tadqiqot"}},
      {"running", "run", {"yugurmoq"}},
      {"stopped", "stop", {"to\u2018xtamoq"}},
      {"bigger", "big", {"katta"}},
      {"happily", "happy", {"baxtli"}},
      {"Running", "run", {"yugurmoq"}},
      // Irregular forms reach their base through the table, with the rows of their part of
      // speech only: went finds go's verb rows, not its noun.
      {"is", "be", {"bo\u2018lmoq"}},
      {"was", "be", {"bo\u2018lmoq"}},
      {"went", "go", {"bormoq", "ketmoq"}},
      // A base that is an irregular form itself lends its own senses, not the form's.
      {"found", std::nullopt, {"topdi", "asos solmoq"}},
      {"founded", "found", {"asos solmoq"}},
      {"founding", "found", {"asos solmoq"}},
      // No candidates under three letters: bed never reaches be.
      {"bed", std::nullopt, {}},
      // A candidate counts only with rows whose part of speech takes the suffix: rows without a
      // type take none.
      {"hellos", std::nullopt, {}},
      {e80, std::nullopt, {"uzun kalit"}},
      // Written with marks or ligatures, found without them, in either case and composed or not;
      // a headword with the marks wins, and a word that is not Latin is not folded.
      {"na\u00efve", std::nullopt, {"sodda"}},
      {"Na\u00cfve", std::nullopt, {"sodda"}},
      {"nai\u0308ve", std::nullopt, {"sodda"}},
      {"caf\u00e9s", "cafe", {"kafe"}},
      {"encyclop\u00e6dia", std::nullopt, {"qomus"}},
      {"r\u00e9sum\u00e9", std::nullopt, {"rezyume"}},
      {"R\u00e9sum\u00e9s", "r\u00e9sum\u00e9", {"rezyume"}},
      {"resume", std::nullopt, {"davom ettirmoq"}},
      // Where nothing else answers a word in -est or -eth: a longer adjective's superlative,
      // else a verb of older English; never a headword's own ending.
      {"pleasantest", "pleasant", {"yoqimli"}},
      {"openest", "open", {"ochiq"}},
      {"knowest", "know", {"bilmoq"}},
      {"knoweth", "know", {"bilmoq"}},
      {"maketh", "make", {"yasamoq"}},
      {"crieth", "cry", {"yig\u2018lamoq"}},
      {"stoppeth", "stop", {"to\u2018xtamoq"}},
      {"earnest", std::nullopt, {"jiddiy"}},
      // An adjective in -ish or a noun in -ness, nothing else answering: its adjective.
      {"greyish", "grey", {"kulrang"}},
      {"reddish", "red", {"qizil"}},
      {"whitish", "white", {"oq"}},
      {"boyish", std::nullopt, {}},
      {"lameness", "lame", {"cho\u2018loq"}},
      // A hyphenated word closed up, unless its prefix makes another word of it closed.
      {"to-day", "today", {"bugun"}},
      {"re-cover", "cover", {"yopmoq"}},
      {"co-operate", "cooperate", {"hamkorlik qilmoq"}},
      {"co-operated", "cooperate", {"hamkorlik qilmoq"}},
      {"post-mortem", "postmortem", {"murdani yorib tekshirish"}},
      {"post-cover", "cover", {"yopmoq"}},
      // A last part that makes adjectives answers as its combining form, after the closed word.
      {"sugar-free", "-free", {"-siz"}},
      {"Sugar-Free", "-free", {"-siz"}},
      {"care-free", "carefree", {"beg\u2018am"}},
      {"re-free", "free", {"bepul"}},
      {"free", std::nullopt, {"bepul"}},
      // After a prefix that turns it to its opposite, only the word closed up.
      {"anti-social", "antisocial", {"odamovi"}},
      {"anti-clockwise", std::nullopt, {}},
      {"non-social", std::nullopt, {}},
      {"ill-health", std::nullopt, {}},
      {"ILL-HEALTH", std::nullopt, {}},
      // A numeral's plural, and an ordinal's, which is a fraction.
      {"thousands", "thousand", {"ming"}},
      {"thirds", "third", {"uchdan bir"}},
      // Headwords that differ only in letter case answer in the file's order, but a form of
      // them is the word's before the name's: turkeys are no Turkeys.
      {"turkey", std::nullopt, {"Turkiya", "kurka"}},
      {"Turkey", std::nullopt, {"Turkiya", "kurka"}},
      {"turkeys", "turkey", {"kurka", "Turkiya"}},
      {"Turkeys", "turkey", {"kurka", "Turkiya"}},
      // A plural's pronoun row comes last: mines are kon; ones still bir and biri.
      {"mines", "mine", {"kon", "meniki"}},
      {"ones", "one", {"bir", "biri"}},
      // A word that lost its first letters to an apostrophe, cut from text without it or not.
      {"tis", std::nullopt, {"bu -dir"}},
      {"\u2019tis", std::nullopt, {"bu -dir"}},
      {"\u0430\u043f\u043f\u043b\u0435", std::nullopt, {}},
      {std::string(81, 'a'), std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto entry = looked_up(entry_of(c.word));
    EXPECT_EQ(entry.base_form, c.base_form);
    EXPECT_EQ(glosses_of(entry), c.glosses);
  }
}

TEST_F(OfflineDictionary, AnEarlierBaseFormIsTheKeyAndStays) {
  auto entry = entry_of("went");
  entry.base_form = "go";
  entry = looked_up(std::move(entry));
  EXPECT_EQ(entry.base_form, "go");
  EXPECT_EQ(glosses_of(entry), (std::vector<std::string>{"bormoq", "ketmoq"}));
}

TEST_F(OfflineDictionary, SensesTakeNamesCountabilityLevelAndExamplesOfTheirFirstSense) {
  auto entry = entry_of("book");
  entry.meanings = {
      meaning_of("noun", {" One. ", "Two.", "One.", "", "   ", "Three.", "Four.", "Five.", "Six.",
                          "Seven."}),
      meaning_of("verb", {"Book a table."}),
  };
  entry.meanings[0].cefr = "A1";
  entry.meanings[1].cefr = "B2";
  entry.meanings[1].cefr_estimated = true;
  entry.meanings[0].definitions.push_back(Definition{"No example.", std::nullopt, {}, {}});
  entry = looked_up(std::move(entry));

  const std::vector<std::string> five{"One.", "Two.", "Three.", "Four.", "Five."};
  const auto sense = [](std::string pos, std::string gloss, std::optional<std::string> countable,
                        std::vector<std::string> examples) {
    auto made = sense_of(std::move(pos), std::move(gloss));
    made.cefr = "A1";
    made.countable = std::move(countable);
    made.examples = std::move(examples);
    return made;
  };
  // A repeated gloss is still a sense of its own.
  EXPECT_EQ(entry.uzbek_senses, (std::vector<UzbekSense>{
                                    sense("noun", "kitob", "[C]", five),
                                    sense("noun", "daftar", "[C]", {}),
                                    sense("verb", "band qilmoq", std::nullopt, {"Book a table."}),
                                    sense("noun", "kitob", "[C]", {}),
                                }));
  EXPECT_EQ(entry.meanings[0].translation, "kitob, daftar");
  EXPECT_EQ(entry.meanings[1].translation, "band qilmoq");
}

TEST_F(OfflineDictionary, TypesNameSensesByTheirFirstPieceAndMatchMeaningsByAny) {
  auto fast = entry_of("fast");
  fast.meanings = {meaning_of("adjective", {"A fast car."}), meaning_of("adv", {"Run fast."})};
  fast = looked_up(std::move(fast));
  ASSERT_EQ(fast.uzbek_senses.size(), 3u);
  EXPECT_EQ(fast.uzbek_senses[0].part_of_speech, "adjective");
  EXPECT_EQ(fast.uzbek_senses[0].examples, (std::vector<std::string>{"A fast car.", "Run fast."}));
  EXPECT_EQ(fast.uzbek_senses[1].part_of_speech, "adverb");
  EXPECT_EQ(fast.uzbek_senses[1].examples, std::vector<std::string>{"Run fast."});
  EXPECT_EQ(fast.uzbek_senses[2].part_of_speech, "verb");
  EXPECT_TRUE(fast.uzbek_senses[2].examples.empty());
  EXPECT_EQ(fast.meanings[0].translation, "tez");
  EXPECT_EQ(fast.meanings[1].translation, "tez, tezlik bilan");
  // The first meaning has no level, so neither have the senses.
  EXPECT_EQ(fast.uzbek_senses[0].cefr, std::nullopt);

  const auto jeans = looked_up(entry_of("jeans"));
  ASSERT_EQ(jeans.uzbek_senses.size(), 1u);
  EXPECT_EQ(jeans.uzbek_senses[0].part_of_speech, "noun");
  EXPECT_EQ(jeans.uzbek_senses[0].countable, "[U]");

  const auto big = looked_up(entry_of("big"));
  ASSERT_EQ(big.uzbek_senses.size(), 1u);
  EXPECT_EQ(big.uzbek_senses[0].part_of_speech, "adjective");

  // Empty and NULL types give unnamed senses; only the first takes examples, and a meaning
  // without a part of speech matches them.
  auto hello = entry_of("hello");
  hello.meanings = {meaning_of("", {"Hello there."}), meaning_of("interjection", {"Hi!"})};
  hello = looked_up(std::move(hello));
  ASSERT_EQ(hello.uzbek_senses.size(), 2u);
  EXPECT_EQ(hello.uzbek_senses[0].part_of_speech, "");
  EXPECT_EQ(hello.uzbek_senses[0].examples, std::vector<std::string>{"Hello there."});
  EXPECT_TRUE(hello.uzbek_senses[1].examples.empty());
  EXPECT_EQ(hello.meanings[0].translation, "salom, assalomu alaykum");
  EXPECT_EQ(hello.meanings[1].translation, std::nullopt);
}

TEST_F(OfflineDictionary, MeaningGlossesFillOnlyMeaningsWithoutOne) {
  auto entry = entry_of("book");
  entry.meanings = {meaning_of("noun"), meaning_of("verb"), meaning_of(""),
                    meaning_of("adjective")};
  entry.meanings[1].translation = "kitobga yozmoq";
  entry = looked_up(std::move(entry));
  EXPECT_EQ(entry.meanings[0].translation, "kitob, daftar");
  EXPECT_EQ(entry.meanings[1].translation, "kitobga yozmoq");
  EXPECT_EQ(entry.meanings[2].translation, "kitob, daftar, band qilmoq");
  EXPECT_EQ(entry.meanings[3].translation, std::nullopt);
}

TEST_F(OfflineDictionary, CommunitySensesFollowTheNewOnesAndOthersAreDropped) {
  struct Case {
    std::string name;
    std::string word;
    std::vector<std::string> community;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"glosses in other letter case are repeats",
       "house",
       {"Uy", "kulba", "KULBA"},
       {"uy", "bino", "joylashtirmoq", "kulba"}},
      {"appending stops at twelve senses",
       "house",
       {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"},
       {"uy", "bino", "joylashtirmoq", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}},
      {"glosses with other apostrophes are repeats",
       "study",
       {"o'qimoq", "O\u02bbqimoq", "o\u2018rganmoq"},
       {"o\u2018qimoq", "tadqiqot", "o\u2018rganmoq"}},
      {"none is appended to a full list", "set", {"to\u2018plamlar"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = entry_of(c.word);
    entry.uzbek_senses.push_back(sense_of("noun", "uy-joy"));
    for (const auto& gloss : c.community) entry.uzbek_senses.push_back(community_sense(gloss));
    entry.uzbek_senses.push_back(sense_of("", "imorat"));
    entry = looked_up(std::move(entry));

    auto want = c.want;
    if (c.word == "set") {
      for (int i = 1; i <= 24; ++i) want.push_back("to\u2018plam " + std::to_string(i));
    }
    EXPECT_EQ(glosses_of(entry), want);
    for (const auto& sense : entry.uzbek_senses) {
      const bool kept =
          std::find(c.community.begin(), c.community.end(), sense.translation) != c.community.end();
      EXPECT_EQ(sense.community, kept) << sense.translation;
      if (kept) {
        EXPECT_EQ(sense.contributors, 2);
      }
    }
  }
}

TEST_F(OfflineDictionary, TranscriptionOnlyWhenNoPhoneticHasText) {
  // go's first transcription is on its third row.
  auto bare = looked_up(entry_of("go"));
  EXPECT_EQ(bare.phonetic, "/\u0261\u0259\u028a/");
  EXPECT_EQ(bare.phonetics,
            (std::vector<Phonetic>{{"/\u0261\u0259\u028a/", std::nullopt, PhoneticRegion::Uk}}));

  auto audio_only = entry_of("water");
  audio_only.phonetics = {Phonetic{std::nullopt, "https://x.test/water.mp3", PhoneticRegion::Us}};
  audio_only = looked_up(std::move(audio_only));
  EXPECT_EQ(audio_only.phonetic, "/\u02c8w\u0254\u02d0t\u0259/");
  EXPECT_EQ(audio_only.phonetics,
            (std::vector<Phonetic>{
                {std::nullopt, "https://x.test/water.mp3", PhoneticRegion::Us},
                {"/\u02c8w\u0254\u02d0t\u0259/", std::nullopt, PhoneticRegion::Unspecified}}));

  auto with_text = entry_of("go");
  with_text.phonetic = "/\u0261o\u028a/";
  with_text.phonetics = {Phonetic{"/\u0261o\u028a/", std::nullopt, PhoneticRegion::Us}};
  const auto kept = with_text.phonetics;
  with_text = looked_up(std::move(with_text));
  EXPECT_EQ(with_text.phonetic, "/\u0261o\u028a/");
  EXPECT_EQ(with_text.phonetics, kept);
}

// An entry that finds nothing, for whatever reason, comes back exactly as it went in.
TEST_F(OfflineDictionary, FindingNothingLeavesTheEntryAlone) {
  auto entry = entry_of("zebras");
  entry.meanings = {meaning_of("noun", {"A zebra."})};
  entry.uzbek_senses = {sense_of("noun", "zebra"), community_sense("yo\u2018lli ot")};
  const auto before = entry;

  EXPECT_EQ(looked_up(entry), before);

  auto apple = entry;
  apple.word = "apple";
  const auto apple_before = apple;
  dictionary::offline_lookup(apple, nullptr);
  EXPECT_EQ(apple, apple_before);

  poison(*m_dictionary);
  EXPECT_EQ(looked_up(apple), apple_before);
  const auto rows = dictionary::query_offline_dictionary(*m_dictionary, "apple");
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST(OfflineDictionaryFailure, AFailingQueryIsLoggedAndFindsNothing) {
  TempDir dir;
  // A file that opens and counts its rows but lacks the columns the lookup reads.
  auto broken = testing::open_test_dictionary(
      dir.path(),
      "CREATE TABLE dictionary (id, english); INSERT INTO dictionary VALUES (1, 'cat');");
  ASSERT_NE(broken, nullptr);

  const auto rows = dictionary::query_offline_dictionary(*broken, "cat");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().kind, ErrorKind::Database);

  auto entry = entry_of(" Cats ");
  entry.uzbek_senses = {sense_of("noun", "mushuk")};
  const auto before = entry;
  log::Capture capture;
  dictionary::offline_lookup(entry, broken.get());
  EXPECT_EQ(entry, before);
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    if (record.level == log::Level::Warn) {
      EXPECT_EQ(record.target, "pavendor_lib::db::local_dictionary");
      warnings.push_back(record.message);
    }
  }
  // Reported once, under the dictionary's own target, with the key and the error's text.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("offline dictionary lookup failed for cats: Could not read "
                              "or write local data: "))
      << warnings[0];
}

// The file the build writes beside the program answers every word of the two lowest lists as a
// headword of its own.
TEST(ShippedOfflineDictionary, FindsEveryA1AndA2Word) {
  const auto path =
      std::filesystem::path(PAVENDOR_BINARY).parent_path() / "resources" / "dictionary_uz.db";
  auto shipped = open_local_dictionary_file(path);
  ASSERT_NE(shipped, nullptr) << path;
  std::size_t checked = 0;
  for (const std::size_t level : {0u, 1u}) {
    for (const auto word : dictionary::cefr_word_lists()[level]) {
      auto entry = entry_of(std::string(word));
      dictionary::offline_lookup(entry, shipped.get());
      EXPECT_FALSE(entry.uzbek_senses.empty()) << word;
      // Its own rows, with their transcription, whatever word it may also be a form of.
      EXPECT_TRUE(entry.phonetic.has_value()) << word;
      for (const auto& sense : entry.uzbek_senses) {
        EXPECT_FALSE(sense.translation.empty()) << word;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 629u + 406u);
}

}  // namespace
}  // namespace pavendor
