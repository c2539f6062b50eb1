// The readers of the translation services' and the community service's answers: never crash,
// and what they accept is trimmed, non-blank text on one line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.hpp"
#include "services/translation.hpp"
#include "services/uzbek_senses.hpp"
#include "text.hpp"

namespace {

bool is_clean_line(std::string_view text) {
  return !text.empty() && pavendor::trim_whitespace(text) == text &&
         text.find('\n') == std::string_view::npos && text.find("  ") == std::string_view::npos;
}

bool is_trimmed(std::string_view text) {
  return !text.empty() && pavendor::trim_whitespace(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dictionary = pavendor::dictionary;
  namespace translation = pavendor::translation;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto text = translation::parse_google_translation(body); text && !is_clean_line(*text)) {
    std::abort();
  }
  if (auto answer = translation::read_mymemory_answer(body); answer) {
    if (!is_clean_line(answer->text)) std::abort();
    if (answer->match_quality && !std::isfinite(*answer->match_quality)) std::abort();
  }
  if (auto senses = dictionary::read_community_answer(body, "word"); senses) {
    for (const auto& sense : *senses) {
      if (!is_trimmed(sense.translation) || !sense.community || sense.examples.size() > 1) {
        std::abort();
      }
    }
  }
  if (auto answer = pavendor::json::parse(body, {.max_bytes = 1 << 20}); answer) {
    for (const auto& group : dictionary::read_google_sense_groups(*answer)) {
      if (group.glosses.empty()) std::abort();
      for (const auto& gloss : group.glosses) {
        if (!is_trimmed(gloss)) std::abort();
      }
    }
  }
  return 0;
}
