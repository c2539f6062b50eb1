/*
 * Fetches a word's page from an online dictionary and turns its JSON into a `DictionaryEntry`.
 * Each `fetch_*` function lets `fetch_page` build the address and sort out the HTTP status, then
 * hands the body to its `read_*_answer`, which parses it, copies a bounded number of items and
 * ends in `ensure_usable_entry`. Reading is lenient below the top level: a field that is absent or
 * has the wrong type is left out and the rest of the answer still counts. A body that is no JSON
 * gives BadResponse, while readable JSON without a usable definition gives NoResult.
 */
#include "services/dictionary.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "http.hpp"
#include "json.hpp"
#include "log.hpp"
#include "services/answer_reading.hpp"
#include "services/endpoints.hpp"
#include "services/gemini.hpp"
#include "text.hpp"

namespace pavendor::dictionary {

namespace endpoints = services::endpoints;
namespace {

constexpr std::string_view kUnreadableAnswer = "the dictionary sent a response we could not read";
constexpr std::string_view kEmDash = "\u2014";

using services::member;
using services::trimmed_string;

// Folds a missing key and a value of another type into null, so callers need one check before they
// loop.
const Json* array_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

AppError no_result(std::string_view word) {
  return {ErrorKind::NoResult, std::string(word)};
}

// Parses a 2xx body; a body that is no JSON is logged with the service's name.
Result<Json> parse_answer(std::string_view body, std::string_view service) {
  auto parsed = json::parse(body, {.max_bytes = http::kMaxBodyBytes});
  if (parsed) return std::move(parsed).value();
  // `parse_failure_reason` cuts off the excerpt of the body that a parse message may carry, so the
  // log gets the reason alone.
  log::warn(kDictionaryTarget, "{} sent unparseable JSON: {}", service,
            services::parse_failure_reason(parsed.error().message));
  return AppError{ErrorKind::BadResponse, std::string(kUnreadableAnswer)};
}

// The definitions of a meaning: the first eight that the reader accepts.
template <class Reader>
std::vector<Definition> read_definitions(const Json& meaning, Reader read) {
  std::vector<Definition> definitions;
  const Json* items = array_member(meaning, "definitions");
  if (items == nullptr) return definitions;
  for (const Json& item : *items) {
    if (auto definition = read(item)) definitions.push_back(std::move(*definition));
    // The limit counts accepted definitions, so a rejected item takes no slot: of ten items with
    // only the second unusable, items 1 and 3 to 9 are kept. Testing for equality is enough
    // because the list grows by at most one per pass.
    if (definitions.size() == kMaxDefinitionsPerMeaning) break;
  }
  return definitions;
}

// The first form of the word that differs from the one asked for wins.
void take_word(DictionaryEntry& entry, const Json& element, std::string_view asked) {
  // The readers set `entry.word` to the asked word beforehand, so this lets elements through until
  // one brings another spelling. The comparison is exact: asked for "colour", the elements
  // "colour", "Colour", "color" leave "Colour".
  if (!entry.word.empty() && entry.word != asked) return;
  if (const Json* word = member(element, "word")) {
    if (auto text = trimmed_string(*word)) entry.word = std::move(*text);
  }
}

void take_phonetics(DictionaryEntry& entry, const Json& element) {
  // The first element with a non-blank `phonetic` supplies the headline transcription; the
  // `phonetics` items of later elements are still appended below.
  if (!entry.phonetic) entry.phonetic = optional_trimmed_text(element, "phonetic");
  const Json* phonetics = array_member(element, "phonetics");
  if (phonetics == nullptr) return;
  for (const Json& item : *phonetics) {
    Phonetic phonetic;
    phonetic.text = optional_trimmed_text(item, "text");
    auto audio = optional_trimmed_text(item, "audio");
    // Only secure addresses are ever played.
    if (audio && audio->size() > 7 && audio->starts_with("https://")) {
      // A recording with another kind of address is dropped on its own; the item's transcription
      // is still kept.
      phonetic.audio = std::move(audio);
    }
    // Keeps the rule that every stored phonetic has a transcription, a recording or both.
    if (!phonetic.text && !phonetic.audio) continue;
    entry.phonetics.push_back(std::move(phonetic));
  }
}

void take_meanings(DictionaryEntry& entry, const Json& element) {
  const Json* meanings = array_member(element, "meanings");
  if (meanings == nullptr) return;
  std::size_t seen = 0;
  for (const Json& item : *meanings) {
    // Counts the items looked at, not those kept: if two of the first six have no usable
    // definition, four meanings result and the seventh item is not tried. The count starts again
    // for each element, so the caller has to cap the total.
    if (seen++ == kMaxMeanings) break;
    auto definitions = read_definitions(item, parse_free_dictionary_definition);
    if (definitions.empty()) continue;
    Meaning meaning;
    const auto part_of_speech = optional_trimmed_text(item, "partOfSpeech");
    // A dash stands in for a missing part of speech, so the field is not left empty.
    meaning.part_of_speech = part_of_speech ? to_lower(*part_of_speech) : std::string(kEmDash);
    meaning.definitions = std::move(definitions);
    if (const Json* synonyms = member(item, "synonyms")) {
      meaning.synonyms = collect_text_list(*synonyms);
    }
    if (const Json* antonyms = member(item, "antonyms")) {
      meaning.antonyms = collect_text_list(*antonyms);
    }
    entry.meanings.push_back(std::move(meaning));
  }
}

void take_sources(DictionaryEntry& entry, const Json& element) {
  // The first element that names a licence decides it; later ones are not consulted.
  if (!entry.license) {
    if (const Json* license = member(element, "license")) {
      entry.license = optional_trimmed_text(*license, "name");
    }
  }
  const Json* urls = member(element, "sourceUrls");
  if (urls == nullptr) return;
  for (auto& url : collect_text_list(*urls)) {
    // `collect_text_list` removes repeats only inside one array. Elements of one answer can share
    // a source page, so each address is also compared, exactly, with those already gathered from
    // earlier elements.
    if (std::find(entry.source_urls.begin(), entry.source_urls.end(), url) ==
        entry.source_urls.end()) {
      entry.source_urls.push_back(std::move(url));
    }
  }
}

// The first item of `parsedExamples` with text, else the first string of `examples` with text.
std::optional<std::string> wiktionary_example(const Json& object) {
  // An item whose example is missing or has no text left is passed over rather than ending the
  // search, and `examples` is tried only when no parsed example was usable.
  if (const Json* parsed = array_member(object, "parsedExamples")) {
    for (const Json& item : *parsed) {
      if (const Json* example = member(item, "example")) {
        if (auto text = plain_text_of_html(*example)) return text;
      }
    }
  }
  if (const Json* examples = array_member(object, "examples")) {
    for (const Json& item : *examples) {
      if (auto text = plain_text_of_html(item)) return text;
    }
  }
  return std::nullopt;
}

Result<http::HttpReply> fetch_page(endpoints::Service service, std::string_view path,
                                   std::string_view word, std::string_view label,
                                   std::int64_t timeout_ms) {
  // Only the word is encoded. The path constant must keep its slashes, including the last one,
  // because nothing is put between the parts.
  const std::string url =
      fmt::format("{}{}{}", endpoints::base_url(service), path, encode_path_segment(word));
  auto reply = TRY(http::get_json(url, {}, timeout_ms));
  // Has to come before the range test, which would otherwise report an unknown word as a failure
  // of the service.
  if (reply.status == 404) return no_result(word);
  // Any status outside 200 to 299 stops here, a redirect that reaches this point included, so the
  // readers see only bodies of successful answers.
  if (reply.status < 200 || reply.status > 299) return http::map_status(label, reply.status);
  return reply;
}

}  // namespace

std::string_view dictionary_provider_name(DictionaryProvider provider) {
  switch (provider) {
    case DictionaryProvider::FreeDictionary:
      return "Free Dictionary API";
    case DictionaryProvider::Wiktionary:
      return "Wiktionary";
    case DictionaryProvider::Offline:
      break;
  }
  return "offline dictionary";
}

std::optional<std::string> optional_trimmed_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? std::nullopt : trimmed_string(*value);
}

std::vector<std::string> collect_text_list(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value) {
    // Tested before the next item is read; blank and repeated items do not count towards the
    // limit.
    if (texts.size() == kMaxTextList) break;
    auto text = trimmed_string(item);
    if (!text) continue;
    const std::string lower = ascii_lower(*text);
    // Compares lower-cased copies but stores the original, so the first spelling wins: "Big", "big
    // ", "large" gives "Big" and "large". The linear scan stays cheap because the list is capped.
    const bool taken = std::any_of(texts.begin(), texts.end(), [&lower](const std::string& seen) {
      return ascii_lower(seen) == lower;
    });
    if (!taken) texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<std::string> plain_text_of_html(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // White space is collapsed after the conversion so that gaps left by removed markup are covered
  // too; the test for emptiness must follow both steps.
  std::string text = collapse_whitespace(html_to_text(value.get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string encode_path_segment(std::string_view word) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(word.size());
  for (const char ch : word) {
    // `char` may be signed; without the cast, a byte above 0x7F could become a negative index into
    // `kHex`.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high four bits give the first digit and the low four the second: "é" is the bytes C3
      // A9 and becomes "%C3%A9". A "/" becomes "%2F" and so cannot start another path segment.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Only the definition text is required; without an example, synonyms or antonyms the result is
// still valid.
std::optional<Definition> parse_free_dictionary_definition(const Json& object) {
  auto text = optional_trimmed_text(object, "definition");
  if (!text) return std::nullopt;
  Definition definition;
  definition.definition = std::move(*text);
  definition.example = optional_trimmed_text(object, "example");
  if (const Json* synonyms = member(object, "synonyms")) {
    definition.synonyms = collect_text_list(*synonyms);
  }
  if (const Json* antonyms = member(object, "antonyms")) {
    definition.antonyms = collect_text_list(*antonyms);
  }
  return definition;
}

// The text fields hold HTML here, so they go through `plain_text_of_html` instead of a plain trim.
// Synonyms and antonyms stay empty.
std::optional<Definition> parse_wiktionary_definition(const Json& object) {
  const Json* value = member(object, "definition");
  auto text = value == nullptr ? std::nullopt : plain_text_of_html(*value);
  if (!text) return std::nullopt;
  Definition definition;
  definition.definition = std::move(*text);
  definition.example = wiktionary_example(object);
  return definition;
}

Result<DictionaryEntry> ensure_usable_entry(DictionaryEntry entry, std::string_view word) {
  const bool defined =
      std::any_of(entry.meanings.begin(), entry.meanings.end(),
                  [](const Meaning& meaning) { return !meaning.definitions.empty(); });
  // Uzbek senses alone are enough for an entry to pass. The readers in this file set none, so for
  // them the definitions decide.
  if (defined || !entry.uzbek_senses.empty()) return entry;
  log::info(kDictionaryTarget, "provider returned no usable definitions for {}", word);
  return no_result(word);
}

Result<DictionaryEntry> read_free_dictionary_answer(std::string_view body, std::string_view word) {
  const Json answer = TRY(parse_answer(body, kFreeDictionaryDomain));
  // Valid JSON of another shape, such as an object with a message, counts as "no entry" and not as
  // an unreadable answer.
  if (!answer.is_array()) {
    log::info(kDictionaryTarget, "{} had no entry for {}", kFreeDictionaryDomain, word);
    return no_result(word);
  }
  DictionaryEntry entry;
  // Must be set before the loop: `take_word` compares against it, and it remains the word when no
  // element gives another form.
  entry.word = std::string(word);
  for (const Json& element : answer) {
    take_word(entry, element, word);
    take_phonetics(entry, element);
    take_meanings(entry, element);
    take_sources(entry, element);
  }
  // Each element may add up to six meanings, so two elements with five and four make nine, and the
  // last three are dropped here.
  if (entry.meanings.size() > kMaxMeanings) entry.meanings.resize(kMaxMeanings);
  // Built after the loop because the licence may come from any element.
  entry.attribution = entry.license ? fmt::format("Free Dictionary API · {}", *entry.license)
                                    : std::string("Free Dictionary API");
  return ensure_usable_entry(std::move(entry), word);
}

Result<DictionaryEntry> read_wiktionary_answer(std::string_view body, std::string_view word) {
  const Json answer = TRY(parse_answer(body, "wiktionary"));
  // Sections are keyed by language code, and only the English one is read.
  const Json* english = array_member(answer, "en");
  if (english == nullptr) {
    log::info(kDictionaryTarget, "wiktionary has no English section for {}", word);
    return no_result(word);
  }
  DictionaryEntry entry;
  entry.word = std::string(word);
  std::size_t seen = 0;
  for (const Json& item : *english) {
    // As in `take_meanings`, items without usable definitions use up the limit too.
    if (seen++ == kMaxMeanings) break;
    auto definitions = read_definitions(item, parse_wiktionary_definition);
    if (definitions.empty()) continue;
    Meaning meaning;
    const Json* part = member(item, "partOfSpeech");
    const auto part_of_speech = part == nullptr ? std::nullopt : plain_text_of_html(*part);
    meaning.part_of_speech = part_of_speech ? to_lower(*part_of_speech) : std::string(kEmDash);
    meaning.definitions = std::move(definitions);
    entry.meanings.push_back(std::move(meaning));
  }
  entry.license = std::string(kWiktionaryLicense);
  entry.attribution = fmt::format("Wiktionary · {}", kWiktionaryLicense);
  // The source link is built from the asked word, not read from the answer, and uses the site's
  // own endpoint, which can be overridden separately from the API's.
  entry.source_urls.push_back(fmt::format("{}{}{}",
                                          endpoints::base_url(endpoints::Service::WiktionarySite),
                                          kWiktionaryPagePath, encode_path_segment(word)));
  return ensure_usable_entry(std::move(entry), word);
}

Result<DictionaryEntry> fetch_free_dictionary(std::string_view word, std::int64_t timeout_ms) {
  const auto reply =
      TRY(fetch_page(endpoints::Service::FreeDictionary, kFreeDictionaryPath, word,
                     dictionary_provider_name(DictionaryProvider::FreeDictionary), timeout_ms));
  return read_free_dictionary_answer(reply.body, word);
}

Result<DictionaryEntry> fetch_wiktionary(std::string_view word, std::int64_t timeout_ms) {
  const auto reply =
      TRY(fetch_page(endpoints::Service::Wiktionary, kWiktionaryPath, word,
                     dictionary_provider_name(DictionaryProvider::Wiktionary), timeout_ms));
  return read_wiktionary_answer(reply.body, word);
}

}  // namespace pavendor::dictionary
