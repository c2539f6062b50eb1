/*
 * Runs the two online dictionary fetchers against a fake HTTP server and checks the entries,
 * errors and log lines that come back. A test registers a reply under a provider's page path plus
 * the word, calls that provider's fetch, and compares the result with an expected DictionaryEntry
 * or AppError. The reply has to be registered before the fetch that asks for it. The two JSON
 * formats get tests of their own, while the encoding, failure and offline tests go through both
 * providers with the same checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http.hpp"
#include "log.hpp"
#include "services/dictionary.hpp"
#include "support/fake_services.hpp"

namespace pavendor {
namespace {

using dictionary::Definition;
using dictionary::DictionaryEntry;
using dictionary::DictionaryProvider;
using dictionary::Meaning;
using dictionary::Phonetic;
using dictionary::PhoneticRegion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kTimeoutMs = testing::kPatientTimeoutMs;

using Fetch = std::function<Result<DictionaryEntry>(std::string_view, std::int64_t)>;

// Ties a fetch function to the path it requests, so one loop can register a reply and call the
// matching fetcher without branching on the service.
struct Provider {
  // Labels failure output only; the log prefixes in the failure table are spelled out separately.
  const char* name;
  Fetch fetch;
  std::string path;  // the page path before the word
};

const Provider kFreeDictionary{"Free Dictionary API", dictionary::fetch_free_dictionary,
                               std::string(dictionary::kFreeDictionaryPath)};
const Provider kWiktionary{"Wiktionary", dictionary::fetch_wiktionary,
                           std::string(dictionary::kWiktionaryPath)};

// A Free Dictionary meaning with `count` definitions named "{tag} 1", "{tag} 2", ...
Json meaning_json(std::string_view part_of_speech, std::string_view tag, int count) {
  Json definitions = Json::array();
  for (int i = 1; i <= count; ++i) {
    // The double braces matter: they build an object with one key, where a single pair would push
    // a two-string array.
    definitions.push_back({{"definition", fmt::format("{} {}", tag, i)}});
  }
  return {{"partOfSpeech", part_of_speech}, {"definitions", definitions}};
}

// Keeps the entry's order, so an ElementsAre check on the result covers order and count as well as
// text.
std::vector<std::string> definition_texts(const Meaning& meaning) {
  std::vector<std::string> out;
  for (const auto& definition : meaning.definitions) out.push_back(definition.definition);
  return out;
}

std::vector<std::string> parts_of_speech(const DictionaryEntry& entry) {
  std::vector<std::string> out;
  for (const auto& meaning : entry.meanings) out.push_back(meaning.part_of_speech);
  return out;
}

// Matches by prefix, so an expected line can leave out a variable tail. An empty prefix matches
// every message, which turns the call into "was anything logged at this level?".
bool logged(const log::Capture& capture, log::Level level, std::string_view prefix) {
  for (const auto& record : capture.records()) {
    if (record.level == level && record.message.starts_with(prefix)) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own FakeServices.
class OnlineDictionary : public ::testing::Test {
 protected:
  // The word is registered as plain text, not percent-encoded: "ice cream" is the key even though
  // the request line carries "ice%20cream".
  void answer(const Provider& provider, std::string_view word, int status, std::string body) {
    fake.server.reply("GET", provider.path + std::string(word), status, std::move(body));
  }

  // A failed fetch is recorded as a test failure and yields an empty entry, so the caller's later
  // expectations still run and report.
  DictionaryEntry fetched(const Provider& provider, std::string_view word) {
    auto entry = provider.fetch(word, kTimeoutMs);
    EXPECT_TRUE(entry.ok()) << (entry.ok() ? "" : app_error_debug(entry.error()));
    return entry.ok() ? *entry : DictionaryEntry{};
  }

  testing::FakeServices fake;
};

TEST_F(OnlineDictionary, FreeDictionaryMergesItsWordObjectsIntoOneEntry) {
  // The first object has a blank phonetic and no license, so both values have to come from a later
  // object. Its four phonetics cover an http audio link, a truncated link with empty text, audio
  // without text, and an empty object.
  Json first = {
      {"word", "run"},
      {"phonetic", "  "},
      {"phonetics", Json::array({
                        {{"text", " /rʌn/ "}, {"audio", "http://audio.example/run.mp3"}},
                        {{"text", ""}, {"audio", "https:/"}},
                        {{"audio", "https://audio.example/run-us.mp3"}},
                        Json::object(),
                    })},
      {"meanings",
       Json::array({meaning_json("noun", "a", 1), meaning_json("verb", "b", 1),
                    meaning_json(" Adjective ", "c", 1), meaning_json("adverb", "d", 1)})},
      {"sourceUrls", {"https://source.example/run"}},
  };
  // Repeats noun and verb, and pads its strings with spaces, to show that equal parts of speech
  // stay separate meanings and that values are trimmed.
  Json second = {
      {"word", " Run "},
      {"phonetic", " /rʌn/"},
      {"license", {{"name", " CC BY-SA 3.0 "}}},
      {"meanings", Json::array({meaning_json("noun", "e", 1), meaning_json("verb", "f", 1),
                                meaning_json("noun", "g", 1), meaning_json("verb", "h", 1)})},
      {"sourceUrls", {"https://source.example/run", "https://source.example/walk"}},
  };
  // Has no meanings, yet its source URL must still reach the entry, while its license must lose to
  // the one found earlier.
  Json third = {{"word", "RUN"},
                {"license", {{"name", "Other"}}},
                {"sourceUrls", {"https://source.example/RUN"}}};
  answer(kFreeDictionary, "run", 200, Json::array({first, second, third}).dump());

  const auto entry = fetched(kFreeDictionary, "run");
  // The expected spelling is the second object's " Run " after trimming, neither the first "run"
  // nor the last "RUN".
  EXPECT_EQ(entry.word, "Run");
  EXPECT_EQ(entry.phonetic, "/rʌn/");
  // Two of the four survive. The first keeps its trimmed text but loses the http link, the third
  // keeps its https link without text, and the other two have nothing usable. The "-us" in the
  // file name does not set a region.
  EXPECT_THAT(entry.phonetics,
              ElementsAre(Phonetic{"/rʌn/", std::nullopt, PhoneticRegion::Unspecified},
                          Phonetic{std::nullopt, "https://audio.example/run-us.mp3",
                                   PhoneticRegion::Unspecified}));
  // The limit of six meanings spans all objects: four come from the first and two from the second,
  // so "g" and "h" are cut and index 5 holds "f 1".
  EXPECT_THAT(parts_of_speech(entry),
              ElementsAre("noun", "verb", "adjective", "adverb", "noun", "verb"));
  EXPECT_EQ(entry.meanings[5].definitions[0].definition, "f 1");
  EXPECT_EQ(entry.license, "CC BY-SA 3.0");
  EXPECT_EQ(entry.attribution, "Free Dictionary API · CC BY-SA 3.0");
  // Duplicates are dropped by exact text: the repeated "run" link appears once, but the one ending
  // in "RUN" differs in case and stays.
  EXPECT_THAT(entry.source_urls,
              ElementsAre("https://source.example/run", "https://source.example/walk",
                          "https://source.example/RUN"));
  EXPECT_THAT(entry.uzbek_senses, IsEmpty());
}

TEST_F(OnlineDictionary, FreeDictionaryCapsDefinitionsListsAndMeaningItems) {
  // Twelve items in all: d1 to d10, a blank one after d2 and one without a definition after d5.
  // Both unusable items sit among the first eight, so the result shows whether they use up the
  // limit.
  Json definitions = Json::array();
  for (int i = 1; i <= 10; ++i) {
    definitions.push_back({{"definition", fmt::format(" d{} ", i)}, {"example", "  "}});
    if (i == 2) definitions.push_back({{"definition", "   "}});
    if (i == 5) definitions.push_back({{"example", "no definition"}});
  }
  definitions[0]["example"] = " Off we go. ";
  definitions[0]["antonyms"] = {"stop", "Stop", 7, "  "};
  // Three spellings of one word plus s1 to s15 give 18 strings, 16 of them distinct when case is
  // ignored.
  Json synonyms = {"Quick", "quick", "QUICK"};
  for (int i = 1; i <= 15; ++i) synonyms.push_back(fmt::format("s{}", i));

  // Seven items, the second with only an empty definition and the third without a part of speech.
  Json meanings = Json::array({
      {{"partOfSpeech", " Noun "}, {"definitions", definitions}, {"synonyms", synonyms}},
      {{"definitions", {{{"definition", ""}}}}},
      {{"definitions", {{{"definition", "dash"}}}}},
      meaning_json("verb", "v", 1),
      meaning_json("verb", "w", 1),
      meaning_json("verb", "x", 1),
      meaning_json("verb", "beyond the sixth item", 1),
  });
  answer(kFreeDictionary, "go", 200,
         Json::array({{{"word", "go"}, {"meanings", meanings}}}).dump());

  const auto entry = fetched(kFreeDictionary, "go");
  // Only the first six items are considered, and the empty second one still takes a place: six
  // minus one leaves five. The assert stops the test before the indexing below.
  ASSERT_EQ(entry.meanings.size(), 5u);
  const Meaning& first = entry.meanings[0];
  EXPECT_EQ(first.part_of_speech, "noun");
  // Here unusable items do not count towards the limit: eight real definitions are kept. Counting
  // raw items would have stopped at d6.
  EXPECT_THAT(definition_texts(first), ElementsAre("d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"));
  // The antonyms shrink to "stop": "Stop" is a duplicate when case is ignored, 7 is not a string
  // and the last is blank.
  EXPECT_EQ(first.definitions[0], (Definition{"d1", "Off we go.", {}, {"stop"}}));
  EXPECT_EQ(first.definitions[1].example, std::nullopt);
  // The first spelling wins, and duplicates are removed before the limit of twelve applies:
  // "Quick" plus s1 to s11.
  EXPECT_THAT(first.synonyms, ElementsAre("Quick", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8",
                                          "s9", "s10", "s11"));
  // A missing part of speech is shown as an em dash instead of dropping the meaning.
  EXPECT_EQ(entry.meanings[1].part_of_speech, "\u2014");
  EXPECT_EQ(entry.meanings[4].definitions[0].definition, "x 1");
}

TEST_F(OnlineDictionary, WiktionaryHtmlBecomesPlainText) {
  // The first definition's parsedExamples are unusable, one blank once its tags are gone and one
  // lacking the key, so the plain examples list must supply the sentence. The third definition has
  // a usable parsed example, which must win over "ignored".
  const Json answer_body = {
      {"fr", {{{"partOfSpeech", "Verbe"}, {"definitions", {{{"definition", "courir"}}}}}}},
      {"en",
       {
           {{"partOfSpeech", "<b>Verb</b>"},
            {"definitions",
             {
                 {{"definition", "<a href=\"/wiki/move\">To move</a>  swiftly &amp; <i>fast</i>."},
                  {"parsedExamples", {{{"example", "<i> </i>"}}, {{"other", "x"}}}},
                  {"examples", {"  ", 5, "She <b>ran</b>\n home."}}},
                 {{"definition", "<span class=\"x\"></span>"}},
                 {{"definition", "To flow."},
                  {"parsedExamples", {{{"example", "The river <b>runs</b>."}}}},
                  {"examples", {"ignored"}}},
             }}},
           {{"definitions", {{{"definition", "A run."}}}}},
           {{"partOfSpeech", "Noun"}, {"definitions", {{{"definition", "<br>"}}}}},
           {{"partOfSpeech", "Noun"}, {"definitions", {{{"definition", "n4"}}}}},
           {{"partOfSpeech", "Noun"}, {"definitions", {{{"definition", "n5"}}}}},
           {{"partOfSpeech", "Noun"}, {"definitions", {{{"definition", "n6"}}}}},
           {{"partOfSpeech", "Noun"}, {"definitions", {{{"definition", "beyond the sixth item"}}}}},
       }},
  };
  answer(kWiktionary, "run", 200, answer_body.dump());

  const auto entry = fetched(kWiktionary, "run");
  // The reply carries no word field, so this is the word that was asked for.
  EXPECT_EQ(entry.word, "run");
  // Seven English items are cut to six, and the one holding only "<br>" is then lost, which leaves
  // five and puts "n6" last. The French section adds nothing.
  ASSERT_EQ(entry.meanings.size(), 5u);
  EXPECT_EQ(entry.meanings[0].part_of_speech, "verb");
  // Tags go, "&amp;" becomes "&", and runs of spaces or newlines shrink to one space. The
  // definition made of an empty span disappears.
  EXPECT_THAT(entry.meanings[0].definitions,
              ElementsAre(Definition{"To move swiftly & fast.", "She ran home.", {}, {}},
                          Definition{"To flow.", "The river runs.", {}, {}}));
  EXPECT_EQ(entry.meanings[1].part_of_speech, "\u2014");
  EXPECT_EQ(entry.meanings[4].definitions[0].definition, "n6");
  EXPECT_EQ(entry.phonetic, std::nullopt);
  EXPECT_EQ(entry.license, "CC BY-SA 4.0");
  EXPECT_EQ(entry.attribution, "Wiktionary · CC BY-SA 4.0");
  EXPECT_THAT(entry.source_urls, ElementsAre(fake.server.url("/wiki/run")));
}

TEST_F(OnlineDictionary, TheWordTravelsAsOnePercentEncodedPathSegment) {
  struct Case {
    std::string word;
    std::string encoded;
  };
  // Letters, digits and "~.-_" pass unchanged, and other characters are encoded by UTF-8 byte, so
  // "é" becomes two escapes. An unescaped "/" would split the segment, "?" would start a query and
  // "#" a fragment.
  const std::vector<Case> cases = {
      {"ice cream", "ice%20cream"}, {"café", "caf%C3%A9"},      {"rock'n'roll", "rock%27n%27roll"},
      {"a~b.c-d_e", "a~b.c-d_e"},   {"why?/#", "why%3F%2F%23"},
  };
  for (const Provider* provider : {&kFreeDictionary, &kWiktionary}) {
    for (const auto& c : cases) {
      // Stays empty if the handler is never reached, so a wrong path fails the comparison too. The
      // handler captures it by reference and must therefore run only during this iteration's
      // fetch.
      std::string target;
      fake.server.on("GET", provider->path + c.word,
                     [&target](const httplib::Request& request, httplib::Response& response) {
                       target = request.target;
                       response.status = 404;
                     });
      auto entry = provider->fetch(c.word, kTimeoutMs);
      EXPECT_EQ(target, provider->path + c.encoded) << provider->name << " " << c.word;
      ASSERT_FALSE(entry.ok());
      // The error carries the word as typed, not its encoded form.
      EXPECT_EQ(entry.error(), (AppError{ErrorKind::NoResult, c.word}));
    }
  }
}

TEST_F(OnlineDictionary, FailedAndEmptyAnswersBecomeErrors) {
  const std::string busy =
      "the free translation service is busy right now. Please try again in a minute";
  const std::string unreadable = "the dictionary sent a response we could not read";
  struct Case {
    const Provider* provider;
    int status;
    std::string body;
    AppError error;
    std::optional<std::string> log_line;  // the start of a line at Warn, or Info for NoResult
  };
  // A 404 and a 410 both mean NoResult, but only the 404 names the word and stays out of the log.
  // With status 200 the body decides: unparseable text is BadResponse, while valid JSON without
  // usable definitions is NoResult. For Wiktionary an "en" that is not an array counts as no
  // English section, whereas an empty array is a section without definitions.
  const std::vector<Case> cases = {
      {&kFreeDictionary, 404, "{}", {ErrorKind::NoResult, "run"}, std::nullopt},
      {&kFreeDictionary,
       410,
       "{}",
       {ErrorKind::NoResult, ""},
       "Free Dictionary API answered HTTP 410"},
      {&kFreeDictionary,
       429,
       "{}",
       {ErrorKind::Quota, busy},
       "Free Dictionary API answered HTTP 429"},
      {&kFreeDictionary,
       502,
       "{}",
       {ErrorKind::ProviderUnavailable, "the service returned an error (502)"},
       "Free Dictionary API answered HTTP 502"},
      {&kFreeDictionary,
       418,
       "{}",
       {ErrorKind::BadResponse, "unexpected response (418)"},
       "Free Dictionary API answered HTTP 418"},
      {&kFreeDictionary,
       200,
       "<html>busy</html>",
       {ErrorKind::BadResponse, unreadable},
       "dictionaryapi.dev sent unparseable JSON: "},
      {&kFreeDictionary,
       200,
       "[]",
       {ErrorKind::NoResult, "run"},
       "provider returned no usable definitions for run"},
      {&kFreeDictionary,
       200,
       R"({"title":"No Definitions Found"})",
       {ErrorKind::NoResult, "run"},
       "dictionaryapi.dev had no entry for run"},
      {&kFreeDictionary,
       200,
       R"([{"meanings":[{"definitions":[{"definition":" "}]}]}])",
       {ErrorKind::NoResult, "run"},
       "provider returned no usable definitions for run"},
      {&kWiktionary, 404, "{}", {ErrorKind::NoResult, "run"}, std::nullopt},
      {&kWiktionary, 410, "{}", {ErrorKind::NoResult, ""}, "Wiktionary answered HTTP 410"},
      {&kWiktionary, 429, "{}", {ErrorKind::Quota, busy}, "Wiktionary answered HTTP 429"},
      {&kWiktionary,
       500,
       "{}",
       {ErrorKind::ProviderUnavailable, "the service returned an error (500)"},
       "Wiktionary answered HTTP 500"},
      {&kWiktionary,
       200,
       "not json",
       {ErrorKind::BadResponse, unreadable},
       "wiktionary sent unparseable JSON: "},
      {&kWiktionary,
       200,
       R"({"fr":[]})",
       {ErrorKind::NoResult, "run"},
       "wiktionary has no English section for run"},
      {&kWiktionary,
       200,
       R"({"en":{"partOfSpeech":"Verb"}})",
       {ErrorKind::NoResult, "run"},
       "wiktionary has no English section for run"},
      {&kWiktionary,
       200,
       R"({"en":[]})",
       {ErrorKind::NoResult, "run"},
       "provider returned no usable definitions for run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.provider->name, c.status, c.body));
    // Rows for one provider share the same path, so the loop relies on the newest reply replacing
    // the previous one.
    answer(*c.provider, "run", c.status, c.body);
    // Created anew for each row and before the fetch, so the records checked below belong to this
    // call alone.
    log::Capture capture;
    auto entry = c.provider->fetch("run", kTimeoutMs);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), c.error);
    if (c.log_line) {
      // Info applies only to a 200 reply without definitions. The 410 rows are NoResult as well,
      // but their status makes the expected level Warn.
      const auto level = c.status == 200 && c.error.kind == ErrorKind::NoResult ? log::Level::Info
                                                                                : log::Level::Warn;
      EXPECT_TRUE(logged(capture, level, *c.log_line));
    } else {
      EXPECT_FALSE(logged(capture, log::Level::Warn, "")) << "a 404 is answered without a log line";
    }
  }
}

TEST_F(OnlineDictionary, AnUnreachableServiceIsOfflineNotAMissingWord) {
  // Has to stay in scope until both fetches are done, since the two services are pointed at its
  // address.
  testing::RefusingAddress refusing;
  fake.point("free-dictionary", refusing.url());
  fake.point("wiktionary", refusing.url());
  for (const Provider* provider : {&kFreeDictionary, &kWiktionary}) {
    SCOPED_TRACE(provider->name);
    auto entry = provider->fetch("run", kTimeoutMs);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), (AppError{ErrorKind::Offline, "could not reach the network"}));
  }
  // Confirms that the redirect took effect and neither fetch reached the normal fake server.
  EXPECT_THAT(fake.server.requests(), IsEmpty());
}

TEST(OnlineDictionaryNames, ProvidersAreNamedForLogLines) {
  // These names also open the "answered HTTP" log lines and the attribution text checked above, so
  // renaming a provider changes those expectations too.
  EXPECT_EQ(dictionary::dictionary_provider_name(DictionaryProvider::FreeDictionary),
            "Free Dictionary API");
  EXPECT_EQ(dictionary::dictionary_provider_name(DictionaryProvider::Wiktionary), "Wiktionary");
}

}  // namespace
}  // namespace pavendor
