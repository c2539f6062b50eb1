// The readers of the online dictionaries' answers: never crash, keep within their caps, and
// build entries that the answer cache stores and reads back unchanged. Wiktionary's HTML-to-text
// step costs time in proportion to its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dictionary_entry.hpp"
#include "linear_guard.hpp"
#include "services/dictionary.hpp"

namespace {

namespace dictionary = pavendor::dictionary;

const pavendor::fuzzing::LinearGuard& guard() {
  static const pavendor::fuzzing::LinearGuard instance(
      [](std::string_view input) {
        (void)dictionary::plain_text_of_html(pavendor::Json(std::string(input)));
      },
      "<a href=\"/wiki/move\">To move</a> swiftly &amp; <i>fast</i>; <span class=\"use\">"
      "(intransitive)</span> to go <b>quickly</b>.<br>");
  return instance;
}

void check_entry(const dictionary::DictionaryEntry& entry) {
  if (entry.meanings.empty() || entry.meanings.size() > dictionary::kMaxMeanings) std::abort();
  for (const auto& meaning : entry.meanings) {
    if (meaning.part_of_speech.empty()) std::abort();
    if (meaning.definitions.empty() ||
        meaning.definitions.size() > dictionary::kMaxDefinitionsPerMeaning) {
      std::abort();
    }
    if (meaning.synonyms.size() > dictionary::kMaxTextList ||
        meaning.antonyms.size() > dictionary::kMaxTextList) {
      std::abort();
    }
    for (const auto& definition : meaning.definitions) {
      if (definition.definition.empty()) std::abort();
    }
  }
  const std::string stored = dictionary::serialize_entry(entry);
  auto read = dictionary::deserialize_entry(stored);
  if (!read || *read != entry) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::string_view piece : {"<", "<b>", "</b>", "&amp;", "<script>", "<br>", "a "}) {
    guard().check(piece, 100'000);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (auto read : {dictionary::read_free_dictionary_answer, dictionary::read_wiktionary_answer}) {
    auto entry = read(body, "word");
    if (entry) check_entry(*entry);
  }
  static std::size_t runs = 0;
  if (++runs % 32 == 0) guard().check(body);
  return 0;
}
