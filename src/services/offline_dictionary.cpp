#include "services/offline_dictionary.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "db/learned_senses.hpp"
#include "log.hpp"
#include "services/entry_finishing.hpp"
#include "services/irregular_forms.hpp"
#include "state.hpp"
#include "text.hpp"

namespace pavendor::dictionary {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::db::local_dictionary";

constexpr std::string_view kQuery =
    "SELECT english, type, transcript, uzbek, countable\n"
    "FROM dictionary\n"
    "WHERE lower(english) = ?1\n"
    "ORDER BY CAST(id AS INTEGER)\n"
    "LIMIT ?2";

struct PartOfSpeechAlias {
  std::string_view input;
  std::string_view name;
};

constexpr std::array<PartOfSpeechAlias, 22> kPartOfSpeechAliases{{
    {"adj", "adjective"},
    {"adjective", "adjective"},
    {"adv", "adverb"},
    {"adverb", "adverb"},
    {"det", "determiner"},
    {"determiner", "determiner"},
    {"num", "numeral"},
    {"number", "numeral"},
    {"numeral", "numeral"},
    {"aux", "verb"},
    {"auxiliary verb", "verb"},
    {"prep", "preposition"},
    {"preposition", "preposition"},
    {"conj", "conjunction"},
    {"conjunction", "conjunction"},
    {"pron", "pronoun"},
    {"pronoun", "pronoun"},
    {"excl", "interjection"},
    {"exclamation", "interjection"},
    {"interjection", "interjection"},
    {"pl noun", "noun"},
    {"plural noun", "noun"},
}};

struct SuffixRule {
  std::string_view suffix;
  std::array<std::string_view, 2> replacements;
  std::size_t count;
  // The parts of speech a candidate's row must name: an inflection comes only from words that
  // take it, so "better" never lands on the verb "bet", nor "officer" on the noun "office".
  std::string_view parts_of_speech;
};

// Plurals and third persons; numerals and pronouns take -s where they stand as nouns
// (thousands, ones, others).
constexpr std::string_view kTakesS = "noun,verb,numeral,pronoun";
constexpr std::string_view kVerb = "verb";
constexpr std::string_view kAdjectiveOrAdverb = "adjective,adverb";
// -ly makes adverbs of adjectives; "weekly" and "friendly" are not forms of "week" and "friend".
constexpr std::string_view kAdjective = "adjective";

// Tried in this order; every rule whose suffix ends the key contributes.
constexpr std::array<SuffixRule, 12> kSuffixRules{{
    {"ies", {"y"}, 1, kTakesS},
    {"ied", {"y"}, 1, kVerb},
    {"ier", {"y"}, 1, kAdjectiveOrAdverb},
    {"iest", {"y"}, 1, kAdjectiveOrAdverb},
    {"ily", {"y"}, 1, kAdjective},
    {"ing", {"", "e"}, 2, kVerb},
    {"ed", {"", "e"}, 2, kVerb},
    {"es", {""}, 1, kTakesS},
    {"er", {"", "e"}, 2, kAdjectiveOrAdverb},
    {"est", {"", "e"}, 2, kAdjectiveOrAdverb},
    {"ly", {""}, 1, kAdjective},
    {"s", {""}, 1, kTakesS},
}};

constexpr std::int64_t kMinCandidateChars = 3;

bool is_blank(std::string_view text) {
  return trim_whitespace(text).empty();
}

// A gloss that is really a transcription, such as "/ˈwɔːtə/".
bool is_slash_wrapped(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  return trimmed.size() >= 2 && trimmed.front() == '/' && trimmed.back() == '/';
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

// The comma-separated pieces of a row's type, trimmed, empty ones left out.
std::vector<std::string_view> type_pieces(std::string_view type) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= type.size()) {
    const std::size_t comma = type.find(',', start);
    const std::string_view piece = trim_whitespace(
        type.substr(start, comma == std::string_view::npos ? type.npos : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equals_ascii_case_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The rows whose type names one of the parts of speech.
std::vector<OfflineDictionaryRow> rows_fitting(std::vector<OfflineDictionaryRow> rows,
                                               std::string_view parts_of_speech) {
  std::erase_if(
      rows, [&](const OfflineDictionaryRow& row) { return !row_fits(row.type, parts_of_speech); });
  return rows;
}

// The fitting rows of the first base that has any; a failing query skips its base silently.
template <typename Bases>
std::vector<OfflineDictionaryRow> first_fitting_rows(LocalDictionary& dictionary,
                                                     const Bases& bases) {
  for (const auto& base : bases) {
    auto found = query_offline_dictionary(dictionary, base.base);
    if (!found || found->empty()) continue;
    auto fitting = rows_fitting(std::move(*found), base.parts_of_speech);
    if (!fitting.empty()) return fitting;
  }
  return {};
}

// The rows of the key itself; only when it is no headword, those of its irregular base, then of
// the first suffix-rule candidate. Empty when nothing is found or the key's own query failed.
std::vector<OfflineDictionaryRow> find_rows(LocalDictionary& dictionary, const std::string& key) {
  auto rows = query_offline_dictionary(dictionary, key);
  if (!rows) {
    log::warn(kTarget, "offline dictionary lookup failed for {}: {}", key,
              app_error_display(rows.error()));
    return {};
  }
  if (!rows->empty()) return std::move(*rows);
  if (auto found = first_fitting_rows(dictionary, irregular_bases(key)); !found.empty()) {
    return found;
  }
  return first_fitting_rows(dictionary, base_form_candidates(key));
}

// Up to five distinct, trimmed examples from the definitions of the meanings the row's type
// names, in meaning and definition order.
std::vector<std::string> examples_for(const DictionaryEntry& entry, std::string_view row_type) {
  std::vector<std::string> examples;
  for (const auto& meaning : entry.meanings) {
    if (!part_of_speech_matches(row_type, meaning.part_of_speech)) continue;
    for (const auto& definition : meaning.definitions) {
      if (!definition.example) continue;
      const std::string_view example = trim_whitespace(*definition.example);
      if (example.empty() ||
          std::find(examples.begin(), examples.end(), example) != examples.end()) {
        continue;
      }
      examples.emplace_back(example);
      if (examples.size() == kMaxSenseExamples) return examples;
    }
  }
  return examples;
}

std::vector<UzbekSense> senses_from_rows(const DictionaryEntry& entry,
                                         const std::vector<OfflineDictionaryRow>& rows) {
  std::optional<std::string> cefr;
  bool cefr_estimated = false;
  if (!entry.meanings.empty()) {
    cefr = entry.meanings.front().cefr;
    cefr_estimated = entry.meanings.front().cefr_estimated;
  } else if (auto level = cefr_level_of(entry.base_form ? *entry.base_form : entry.word)) {
    // An answer from this dictionary alone has no English meanings to copy a level from; it
    // takes the level an online answer's meanings would have had.
    cefr = std::move(level->name);
    cefr_estimated = level->estimated;
  }
  std::vector<UzbekSense> senses;
  std::vector<std::string> named;  // part-of-speech names whose first sense is made
  for (const auto& row : rows) {
    if (is_blank(row.uzbek)) continue;
    const auto pieces = type_pieces(row.type);
    UzbekSense sense;
    sense.part_of_speech = pieces.empty() ? std::string() : part_of_speech_name(pieces.front());
    sense.translation = std::string(trim_whitespace(row.uzbek));
    sense.cefr = cefr;
    sense.cefr_estimated = cefr_estimated;
    sense.countable = row.countable;
    if (std::find(named.begin(), named.end(), sense.part_of_speech) == named.end()) {
      named.push_back(sense.part_of_speech);
      sense.examples = examples_for(entry, row.type);
    }
    senses.push_back(std::move(sense));
  }
  return senses;
}

// Community senses outlive the offline step; senses from other sources are replaced by the
// dictionary's own.
void append_community_senses(std::vector<UzbekSense>& senses,
                             const std::vector<UzbekSense>& previous) {
  std::vector<std::string> glosses;
  for (const auto& sense : senses) glosses.push_back(comparison_form(sense.translation));
  for (const auto& sense : previous) {
    if (senses.size() >= db::kMaxUzbekSenses) break;
    if (!sense.community) continue;
    auto gloss = comparison_form(sense.translation);
    if (std::find(glosses.begin(), glosses.end(), gloss) != glosses.end()) continue;
    glosses.push_back(std::move(gloss));
    senses.push_back(sense);
  }
}

void add_meaning_glosses(DictionaryEntry& entry, const std::vector<OfflineDictionaryRow>& rows) {
  for (auto& meaning : entry.meanings) {
    if (meaning.translation) continue;
    std::vector<std::string_view> glosses;
    std::vector<std::string> seen;
    for (const auto& row : rows) {
      if (!part_of_speech_matches(row.type, meaning.part_of_speech)) continue;
      const std::string_view gloss = trim_whitespace(row.uzbek);
      if (gloss.empty()) continue;
      auto key = comparison_form(gloss);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      glosses.push_back(gloss);
    }
    if (glosses.empty()) continue;
    std::string joined;
    for (const auto gloss : glosses) {
      if (!joined.empty()) joined += ", ";
      joined += gloss;
    }
    meaning.translation = std::move(joined);
  }
}

}  // namespace

Result<std::vector<OfflineDictionaryRow>> query_offline_dictionary(LocalDictionary& dictionary,
                                                                   std::string_view key) {
  auto conn = dictionary.connection.lock();
  if (!conn) return std::vector<OfflineDictionaryRow>{};
  auto stmt = TRY((*conn)->prepare_cached(kQuery));
  TRY(stmt->bind(1, key));
  TRY(stmt->bind(2, static_cast<std::int64_t>(kMaxOfflineRows)));
  std::vector<OfflineDictionaryRow> rows;
  while (TRY(stmt->step())) {
    OfflineDictionaryRow row{
        .english = stmt->column_text(0),
        .type = stmt->column_text(1),
        .transcript = non_blank(stmt->column_text_opt(2)),
        .uzbek = stmt->column_text(3),
        .countable = non_blank(stmt->column_text_opt(4)),
    };
    if (is_blank(row.uzbek) || is_slash_wrapped(row.uzbek)) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string part_of_speech_name(std::string_view text) {
  std::string lowered = to_lower(trim_whitespace(text));
  for (const auto& alias : kPartOfSpeechAliases) {
    if (alias.input == lowered) return std::string(alias.name);
  }
  return lowered;
}

bool part_of_speech_matches(std::string_view row_type, std::string_view meaning_part_of_speech) {
  const std::string target = part_of_speech_name(meaning_part_of_speech);
  if (target.empty()) return true;
  const auto pieces = type_pieces(row_type);
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](std::string_view piece) { return part_of_speech_name(piece) == target; });
}

std::span<const IrregularForm> irregular_bases(std::string_view key) {
  const auto forms = irregular_forms();
  const auto first = std::lower_bound(
      forms.begin(), forms.end(), key,
      [](const IrregularForm& entry, std::string_view form) { return entry.form < form; });
  auto last = first;
  while (last != forms.end() && last->form == key) ++last;
  return {first, last};
}

bool row_fits(std::string_view row_type, std::string_view parts_of_speech) {
  const auto wanted = type_pieces(parts_of_speech);
  const auto pieces = type_pieces(row_type);
  return std::any_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
    return std::find(wanted.begin(), wanted.end(), part_of_speech_name(piece)) != wanted.end();
  });
}

std::vector<BaseFormCandidate> base_form_candidates(std::string_view key) {
  std::vector<BaseFormCandidate> candidates;
  const auto add = [&](std::string base, std::string_view parts_of_speech) {
    if (count_chars(base) < kMinCandidateChars || base == key) return;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const BaseFormCandidate& c) { return c.base == base; })) {
      return;
    }
    candidates.push_back({std::move(base), parts_of_speech});
  };
  for (const auto& rule : kSuffixRules) {
    if (key.size() <= rule.suffix.size() || !key.ends_with(rule.suffix)) continue;
    const std::string_view stem = key.substr(0, key.size() - rule.suffix.size());
    for (std::size_t i = 0; i < rule.count; ++i) {
      add(std::string(stem) + std::string(rule.replacements[i]), rule.parts_of_speech);
    }
    // A doubled final consonant: running gives run, stopped gives stop.
    const char last = stem.back();
    if (stem.size() >= 2 && is_ascii_letter(last) &&
        ascii_lower(stem[stem.size() - 2]) == ascii_lower(last)) {
      add(std::string(stem.substr(0, stem.size() - 1)), rule.parts_of_speech);
    }
  }
  return candidates;
}

void offline_lookup(DictionaryEntry& entry, LocalDictionary* dictionary) {
  if (dictionary == nullptr) return;
  const std::string key =
      to_lower(trim_whitespace(entry.base_form ? *entry.base_form : entry.word));
  if (key.empty() || count_chars(key) > kMaxOfflineKeyChars) return;
  const auto rows = find_rows(*dictionary, key);
  if (rows.empty()) return;

  const auto& first = rows.front();
  if (!entry.base_form && !equals_ascii_case_folded(first.english, trim_whitespace(entry.word))) {
    entry.base_form = first.english;
  }

  const bool has_transcription = std::any_of(entry.phonetics.begin(), entry.phonetics.end(),
                                             [](const Phonetic& p) { return p.text.has_value(); });
  if (!has_transcription) {
    const auto with_transcript = std::find_if(
        rows.begin(), rows.end(), [](const auto& row) { return row.transcript.has_value(); });
    if (with_transcript != rows.end()) {
      const std::string& text = *with_transcript->transcript;
      entry.phonetic = text;
      entry.phonetics.push_back(Phonetic{
          .text = text,
          .audio = std::nullopt,
          .region = region_from_ipa(text).value_or(PhoneticRegion::Unspecified),
      });
    }
  }

  auto senses = senses_from_rows(entry, rows);
  append_community_senses(senses, entry.uzbek_senses);
  entry.uzbek_senses = std::move(senses);
  add_meaning_glosses(entry, rows);
}

}  // namespace pavendor::dictionary
