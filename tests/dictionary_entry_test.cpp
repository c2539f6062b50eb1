#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dictionary_entry.hpp"
#include "json.hpp"
#include "support/dictionary_values.hpp"

namespace pavendor {
namespace {

using dictionary::Definition;
using dictionary::DictionaryEntry;
using dictionary::Meaning;
using dictionary::Phonetic;
using dictionary::PhoneticRegion;
using dictionary::UzbekSense;
using dictionary::VerbForms;
using testing::entry_of;
using testing::sense_of;

std::string written(const DictionaryEntry& entry) {
  return dictionary::serialize_entry(entry);
}

// Every record filled, with non-ASCII text and characters that must be escaped.
DictionaryEntry full_entry() {
  DictionaryEntry entry;
  entry.word = "caf\u00e9";
  entry.phonetic = "/k\u00e6\u02c8fe\u026a/";
  entry.phonetics = {
      {"/\u02c8k\u00e6f.e\u026a/", "https://x.test/uk.mp3", PhoneticRegion::Uk},
      {std::nullopt, std::nullopt, PhoneticRegion::Unspecified},
      {"/k\u00e6\u02c8fe\u026a/", std::nullopt, PhoneticRegion::Us},
  };
  entry.meanings = {Meaning{
      .part_of_speech = "noun",
      .definitions =
          {{"A small\trestaurant.\x01", "Meet me at the \"caf\u00e9\".", {"bistro"}, {}}},
      .synonyms = {},
      .antonyms = {"home"},
      .cefr = "A2",
      .cefr_estimated = true,
      .translation = "kafe, qahvaxona",
  }};
  entry.uzbek_senses = {
      UzbekSense{
          .part_of_speech = "noun",
          .translation = "qahvaxona",
          .cefr = "A2",
          .cefr_estimated = false,
          .countable = "[c]",
          .examples = {"Two caf\u00e9s\nopened.", "back\\slash\x1f"},
          .community = true,
          .contributors = 3,
      },
      sense_of("", "kafe"),
  };
  entry.verb_forms = VerbForms{"go", "went", "gone"};
  entry.base_form = "caf\u00e9";
  entry.base_phonetic = "/\u02c8k\u00e6fe\u026a/";
  entry.source_urls = {"https://en.wiktionary.org/wiki/caf\u00e9"};
  entry.license = "CC BY-SA 4.0";
  entry.attribution = "Wiktionary \u00b7 CC BY-SA 4.0";
  return entry;
}

// Every key, always, but for the base form's transcription, written only where there is one.
TEST(DictionaryEntryWriter, WritesEveryKeyInOrderCompactly) {
  EXPECT_EQ(
      written(entry_of("cat")),
      R"({"word":"cat","phonetic":null,"phonetics":[],"meanings":[],"uzbekSenses":[],)"
      R"("verbForms":null,"baseForm":null,"sourceUrls":[],"license":null,"attribution":null})");

  EXPECT_EQ(
      written(full_entry()),
      R"json({"word":"café","phonetic":"/kæˈfeɪ/","phonetics":[)json"
      R"json({"text":"/ˈkæf.eɪ/","audio":"https://x.test/uk.mp3","region":"uk"},)json"
      R"json({"text":null,"audio":null,"region":"unspecified"},)json"
      R"json({"text":"/kæˈfeɪ/","audio":null,"region":"us"}],)json"
      R"json("meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"A small\trestaurant.\u0001",)json"
      R"json("example":"Meet me at the \"café\".","synonyms":["bistro"],"antonyms":[]}],)json"
      R"json("synonyms":[],"antonyms":["home"],"cefr":"A2","cefrEstimated":true,)json"
      R"json("translation":"kafe, qahvaxona"}],)json"
      R"json("uzbekSenses":[{"partOfSpeech":"noun","translation":"qahvaxona","cefr":"A2",)json"
      R"json("cefrEstimated":false,"countable":"[c]","examples":["Two cafés\nopened.","back\\slash\u001f"],)json"
      R"json("community":true,"contributors":3},)json"
      R"json({"partOfSpeech":"","translation":"kafe","cefr":null,"cefrEstimated":false,)json"
      R"json("countable":null,"examples":[],"community":false,"contributors":null}],)json"
      R"json("verbForms":{"base":"go","past":"went","pastParticiple":"gone"},"baseForm":"café",)json"
      R"json("basePhonetic":"/ˈkæfeɪ/",)json"
      R"json("sourceUrls":["https://en.wiktionary.org/wiki/café"],"license":"CC BY-SA 4.0",)json"
      R"json("attribution":"Wiktionary · CC BY-SA 4.0"})json");
}

TEST(DictionaryEntryWriter, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  auto entry = entry_of("caf\xe9");
  entry.source_urls = {"x\xff\xfe"};
  const std::string text = written(entry);
  EXPECT_TRUE(text.starts_with("{\"word\":\"caf\uFFFD\",")) << text;
  const auto read = dictionary::deserialize_entry(std::string_view(text));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->word, "caf\uFFFD");
  EXPECT_EQ(read->source_urls, std::vector<std::string>{"x\uFFFD\uFFFD"});
}

TEST(DictionaryEntryReader, MissingOptionalsTakeTheirDefaults) {
  auto phonetics = entry_of("cat");
  phonetics.phonetics = {Phonetic{}, Phonetic{"/k/", std::nullopt, PhoneticRegion::Us}};
  auto meanings = entry_of("cat");
  meanings.meanings = {Meaning{}};
  meanings.meanings[0].part_of_speech = "noun";
  meanings.meanings[0].definitions = {Definition{}};
  meanings.meanings[0].definitions[0].definition = "A pet.";
  auto senses = entry_of("cat");
  senses.uzbek_senses = {sense_of("noun", "mushuk")};
  auto verb = entry_of("go");
  verb.verb_forms = VerbForms{"go", "went", "gone"};

  struct Case {
    std::string text;
    DictionaryEntry want;
  };
  const Case cases[] = {
      {R"({"word":"cat"})", entry_of("cat")},
      {R"({"phonetic":null,"verbForms":null,"baseForm":null,"license":null,"attribution":null,)"
       R"("extra":1,"more":{"deep":[1,{"x":null}]},"word":"cat"} )",
       entry_of("cat")},
      {R"({"word":"cat","phonetics":[{},{"text":"/k/","region":"us","note":"x"}]})", phonetics},
      {R"({"word":"cat","meanings":[{"partOfSpeech":"noun","unknown":true,)"
       R"("definitions":[{"definition":"A pet."}]}]})",
       meanings},
      {R"({"word":"cat","uzbekSenses":[{"translation":"mushuk","partOfSpeech":"noun"}]})", senses},
      {R"({"word":"go","verbForms":{"pastParticiple":"gone","x":[1],"past":"went","base":"go"}})",
       verb},
  };
  for (const auto& c : cases) {
    const auto entry = dictionary::deserialize_entry(std::string_view(c.text));
    ASSERT_TRUE(entry.ok()) << c.text << ": " << entry.error().message;
    EXPECT_EQ(*entry, c.want) << c.text;
  }
}

TEST(DictionaryEntryReader, RefusesMalformedPayloadsNamingTheField) {
  const std::string deep = std::string(80, '[') + std::string(80, ']');
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"phonetic":"/k/"})", "missing field `word`"},
      {R"({"word":7})", "invalid type: integer `7`, expected a string for `word`"},
      {R"({"word":"cat","meanings":null})",
       "invalid type: null, expected a sequence for `meanings`"},
      {R"({"word":"cat","phonetics":{"text":"x"}})",
       "invalid type: map, expected a sequence for `phonetics`"},
      {R"({"word":"cat","sourceUrls":null})",
       "invalid type: null, expected a sequence for `sourceUrls`"},
      {R"({"word":"cat","phonetics":[{"region":"UK"}]})",
       "unknown variant `UK`, expected one of `uk`, `us`, `unspecified` for `region`"},
      {R"({"word":"cat","phonetics":[{"region":null}]})",
       "invalid type: null, expected variant identifier for `region`"},
      {R"({"word":"cat","meanings":[{"definitions":[]}]})", "missing field `partOfSpeech`"},
      {R"({"word":"cat","meanings":[{"partOfSpeech":"noun","cefrEstimated":null}]})",
       "invalid type: null, expected a boolean for `cefrEstimated`"},
      {R"({"word":"cat","meanings":[{"partOfSpeech":"noun","definitions":[{"example":"x"}]}]})",
       "missing field `definition`"},
      {R"({"word":"cat","meanings":[{"partOfSpeech":"n","definitions":[{"definition":"d",)"
       R"("synonyms":null}]}]})",
       "invalid type: null, expected a sequence for `synonyms`"},
      {R"({"word":"cat","uzbekSenses":[{"partOfSpeech":"noun"}]})", "missing field `translation`"},
      {R"({"word":"cat","uzbekSenses":[{"partOfSpeech":"","translation":"a","community":null}]})",
       "invalid type: null, expected a boolean for `community`"},
      {R"({"word":"cat","uzbekSenses":[{"partOfSpeech":"","translation":"a","contributors":2.5}]})",
       "invalid type: floating point `2.5`, expected i64 for `contributors`"},
      {R"({"word":"cat","uzbekSenses":[{"partOfSpeech":"","translation":"a","translation":"b"}]})",
       "duplicate field `translation`"},
      {R"({"word":"go","verbForms":{"base":"go","past":"went"}})",
       "missing field `pastParticiple`"},
      {R"({"word":"go","verbForms":"go"})",
       "invalid type: string \"go\", expected struct VerbForms"},
      {R"({"word":"cat","word":"dog"})", "duplicate field `word`"},
      {R"({"word":"cat"} {})", "expected end of input"},
      {R"(["cat"])", "invalid type: sequence, expected struct DictionaryEntry"},
      {"", "parse error"},
      {R"({"word":"cat","extra":)" + deep + "}", "nested deeper than"},
  };
  for (const auto& c : cases) {
    const auto entry = dictionary::deserialize_entry(std::string_view(c.text));
    ASSERT_FALSE(entry.ok()) << c.text;
    EXPECT_EQ(entry.error().kind, ErrorKind::BadResponse);
    EXPECT_NE(entry.error().message.find(c.error), std::string::npos)
        << c.text << ": " << entry.error().message;
  }
}

// The same document with every object's keys in reverse order.
Json reversed_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(reversed_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, member] : value.items()) members.emplace_back(key, member);
  Json out = Json::object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    out[it->first] = reversed_keys(it->second);
  }
  return out;
}

class RandomEntries {
 public:
  explicit RandomEntries(unsigned seed) : m_rng(seed) {}

  DictionaryEntry next() {
    DictionaryEntry entry;
    entry.word = text();
    entry.phonetic = opt_text();
    for (int i = count(); i > 0; --i) {
      entry.phonetics.push_back({opt_text(), opt_text(), static_cast<PhoneticRegion>(pick(3))});
    }
    for (int i = count(); i > 0; --i) {
      Meaning meaning;
      meaning.part_of_speech = text();
      for (int j = count(); j > 0; --j) {
        meaning.definitions.push_back({text(), opt_text(), texts(), texts()});
      }
      meaning.synonyms = texts();
      meaning.antonyms = texts();
      meaning.cefr = opt_text();
      meaning.cefr_estimated = pick(2) == 1;
      meaning.translation = opt_text();
      entry.meanings.push_back(std::move(meaning));
    }
    for (int i = count(); i > 0; --i) {
      entry.uzbek_senses.push_back({
          .part_of_speech = text(),
          .translation = text(),
          .cefr = opt_text(),
          .cefr_estimated = pick(2) == 1,
          .countable = opt_text(),
          .examples = texts(),
          .community = pick(2) == 1,
          .contributors = opt_integer(),
      });
    }
    if (pick(2)) entry.verb_forms = VerbForms{text(), text(), text()};
    entry.base_form = opt_text();
    entry.source_urls = texts();
    entry.license = opt_text();
    entry.attribution = opt_text();
    return entry;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
  int count() { return pick(4); }

  std::string text() {
    static const char* const kPieces[] = {
        "a",  "word", " ",    "\u00e9", "o\u02bbzbek", "\u0436", "\U0001F600", "\n",
        "\t", "\x01", "\x1f", "\"",     "\\",          "/",      "\x7f",       "null"};
    std::string out;
    for (int i = pick(5); i > 0; --i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  std::optional<std::string> opt_text() {
    if (pick(2)) return std::nullopt;
    return text();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int i = count(); i > 0; --i) out.push_back(text());
    return out;
  }
  std::optional<std::int64_t> opt_integer() {
    static constexpr std::int64_t kValues[] = {0,
                                               1,
                                               -1,
                                               12,
                                               std::numeric_limits<std::int64_t>::max(),
                                               std::numeric_limits<std::int64_t>::min()};
    if (pick(2)) return std::nullopt;
    return kValues[pick(std::size(kValues))];
  }

  std::mt19937 m_rng;
};

TEST(DictionaryEntryRoundTrip, ReadingWhatWasWrittenGivesTheSameEntry) {
  std::vector<DictionaryEntry> entries = {full_entry(), entry_of("")};
  RandomEntries random(20240611);
  for (int i = 0; i < 300; ++i) entries.push_back(random.next());

  for (const auto& entry : entries) {
    const std::string text = written(entry);
    const auto read = dictionary::deserialize_entry(std::string_view(text));
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
    EXPECT_EQ(*read, entry) << text;
    EXPECT_EQ(written(*read), text);

    const std::string shuffled = reversed_keys(Json::parse(text)).dump();
    const auto reordered = dictionary::deserialize_entry(std::string_view(shuffled));
    ASSERT_TRUE(reordered.ok()) << shuffled << ": " << reordered.error().message;
    EXPECT_EQ(*reordered, entry) << shuffled;
  }
}

TEST(DictionaryEnums, KeysReadBackAndOthersAreRefused) {
  for (const auto region : {PhoneticRegion::Uk, PhoneticRegion::Us, PhoneticRegion::Unspecified}) {
    EXPECT_EQ(dictionary::parse_phonetic_region(dictionary::phonetic_region_key(region)), region);
  }
  using dictionary::DictionaryProvider;
  EXPECT_EQ(dictionary::dictionary_provider_key(DictionaryProvider::FreeDictionary),
            "freeDictionary");
  EXPECT_EQ(dictionary::dictionary_provider_key(DictionaryProvider::Wiktionary), "wiktionary");
  EXPECT_EQ(dictionary::dictionary_provider_key(DictionaryProvider::Offline), "offline");
  EXPECT_EQ(dictionary::parse_dictionary_provider("offline"), DictionaryProvider::Offline);
  for (const char* other : {"Offline", "free_dictionary", "", "UK"}) {
    EXPECT_FALSE(dictionary::parse_dictionary_provider(other).has_value()) << other;
    EXPECT_FALSE(dictionary::parse_phonetic_region(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace pavendor
