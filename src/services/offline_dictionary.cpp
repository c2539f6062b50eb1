#include "services/offline_dictionary.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>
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

// Plurals and third persons; numerals and pronouns take -s where they stand as nouns
// (thousands, ones, others).
constexpr std::string_view kTakesS = "noun,verb,numeral,pronoun";
constexpr std::string_view kVerb = "verb";
constexpr std::string_view kAdjectiveOrAdverb = "adjective,adverb";
// -ly makes adverbs of adjectives; "weekly" and "friendly" are not forms of "week" and "friend".
constexpr std::string_view kAdjective = "adjective";

constexpr std::int64_t kMinCandidateChars = 3;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_ascii_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_vowel_at(std::string_view word, std::size_t i) {
  switch (word[i]) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
      return true;
    case 'u':  // the u of qu is part of the consonant
      return i == 0 || word[i - 1] != 'q';
    case 'y':  // a y after a consonant is a vowel: gym, happy
      return i > 0 && !is_vowel_at(word, i - 1);
    default:
      return false;
  }
}

std::size_t syllables(std::string_view word) {
  std::size_t count = 0;
  bool previous = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool vowel = is_vowel_at(word, i);
    if (vowel && !previous) ++count;
    previous = vowel;
  }
  return count;
}

// A base whose last consonant doubles before a suffix: stop, admit, travel.
bool ends_consonant_vowel_consonant(std::string_view word) {
  const std::size_t n = word.size();
  if (n < 3 || !is_ascii_letter(word[n - 1])) return false;
  const char last = ascii_lower(word[n - 1]);
  if (last == 'w' || last == 'x' || last == 'y') return false;
  return !is_vowel_at(word, n - 1) && is_vowel_at(word, n - 2) && !is_vowel_at(word, n - 3);
}

// A base of one syllable that doubles its last consonant: hop makes hopped, never hoped.
bool needs_doubling(std::string_view word) {
  return syllables(word) == 1 && ends_consonant_vowel_consonant(word);
}

// Whether an adjective compares with -er and -est: one syllable (a silent e aside), or two ending
// as happy, narrow, simple, clever, quiet, polite, severe and mature do.
bool takes_er(std::string_view base) {
  std::string_view sounded = base;
  const bool consonant_le =
      base.size() >= 3 && base.ends_with("le") && !is_vowel_at(base, base.size() - 3);
  if (base.size() > 2 && base.ends_with('e') && !consonant_le) {
    sounded = base.substr(0, base.size() - 1);
  }
  const std::size_t count = syllables(sounded);
  if (count <= 1) return true;
  if (count > 2) return false;
  static constexpr std::array<std::string_view, 8> kTwoSyllableEndings{"y",  "ow",  "le",  "er",
                                                                       "et", "ere", "ure", "ite"};
  return std::any_of(kTwoSyllableEndings.begin(), kTwoSyllableEndings.end(),
                     [&](std::string_view ending) { return base.ends_with(ending); });
}

// Whether the stem ends in a consonant, so that a following y turns into ie (study, studies).
bool consonant_before_y(std::string_view stem) {
  if (stem.empty()) return false;
  const std::string with_y = std::string(stem) + "y";
  return !is_vowel_at(with_y, stem.size() - 1);
}

// The verbs of the irregular verb table whose past and participle both take no -ed.
bool is_strong_verb(std::string_view base) {
  static const std::vector<std::string_view> verbs = [] {
    std::vector<std::string_view> found;
    for (const auto& verb : irregular_verbs()) {
      if (!verb.past.ends_with("ed") && !verb.past_participle.ends_with("ed")) {
        found.push_back(verb.base);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }();
  return std::binary_search(verbs.begin(), verbs.end(), base);
}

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

// The rows whose type names one of the parts of speech.
std::vector<OfflineDictionaryRow> rows_fitting(std::vector<OfflineDictionaryRow> rows,
                                               std::string_view parts_of_speech) {
  std::erase_if(
      rows, [&](const OfflineDictionaryRow& row) { return !row_fits(row.type, parts_of_speech); });
  return rows;
}

// What the dictionary holds for a word: its own rows, and the fitting rows of the word it is a
// form of.
struct FoundRows {
  std::vector<OfflineDictionaryRow> own;
  std::vector<OfflineDictionaryRow> base;

  bool empty() const { return own.empty() && base.empty(); }
};

// A base that is itself an irregular form of another word (found of find, saw of see) has verb
// rows for that form, glossed as the form and not in -moq (topdi, ko‘rdi). A word made from the
// base (founded, sawed) is no form of the form: it takes only the base's own verb senses.
void drop_rows_of_the_form(std::string_view base, std::vector<OfflineDictionaryRow>& rows) {
  if (irregular_bases(base).empty()) return;
  std::erase_if(rows, [](const OfflineDictionaryRow& row) {
    return row_fits(row.type, kVerb) && !row.uzbek.ends_with("moq");
  });
}

// The fitting rows of the first base that has any; a base the key is no form of is passed over,
// and a failing query skips its base silently.
template <typename Bases>
std::vector<OfflineDictionaryRow> first_fitting_rows(LocalDictionary& dictionary,
                                                     std::string_view key, const Bases& bases) {
  for (const auto& base : bases) {
    if (is_false_base(key, base.base)) continue;
    auto found = query_offline_dictionary(dictionary, base.base);
    if (!found || found->empty()) continue;
    drop_rows_of_the_form(base.base, *found);
    auto fitting = rows_fitting(std::move(*found), base.parts_of_speech);
    // Of a base that is two headwords in different letter case (Turkey and turkey, March and
    // march), a form takes the word's before the name's: turkeys are kurka, marches yurish.
    std::stable_partition(fitting.begin(), fitting.end(), [](const OfflineDictionaryRow& row) {
      return !has_ascii_upper(row.english);
    });
    // An ordinal's plural is the fraction it also names: two thirds are uchdan bir, not
    // uchinchi. Where the ordinal has no other row (firsts), it stays.
    if (base.parts_of_speech == kTakesS) {
      const auto ordinal = [](const OfflineDictionaryRow& row) {
        return row_fits(row.type, "numeral") && row.uzbek.ends_with("nchi");
      };
      if (!std::all_of(fitting.begin(), fitting.end(), ordinal)) std::erase_if(fitting, ordinal);
      // A pronoun takes -s only where it stands as a noun (ones): its rows come after the
      // base's nouns and verbs, so mines are kon before meniki.
      std::stable_partition(fitting.begin(), fitting.end(), [](const OfflineDictionaryRow& row) {
        return !row_fits(row.type, "pronoun");
      });
    }
    if (!fitting.empty()) return fitting;
  }
  return {};
}

// The key's own rows, and those of its irregular base or else of the first suffix-rule
// candidate. None when the key's own query failed.
std::optional<FoundRows> rows_of_word(LocalDictionary& dictionary, const std::string& key) {
  auto own = query_offline_dictionary(dictionary, key);
  if (!own) {
    log::warn(kTarget, "offline dictionary lookup failed for {}: {}", key,
              app_error_display(own.error()));
    return std::nullopt;
  }
  FoundRows found{.own = std::move(*own), .base = {}};
  found.base = first_fitting_rows(dictionary, key, irregular_bases(key));
  if (found.base.empty()) {
    auto candidates = base_form_candidates(key);
    // A headword of its own takes the senses of the word it inflects (glasses: glass, meeting:
    // meet), not of the adjective an adverb is made from: usually has its own senses, not usual's.
    if (!found.own.empty()) {
      std::erase_if(candidates, [](const BaseFormCandidate& candidate) {
        return candidate.parts_of_speech == kAdjective;
      });
    }
    found.base = first_fitting_rows(dictionary, key, candidates);
  }
  // Only a word that is nothing else is read so: earnest is no form of earn.
  if (found.empty()) found.base = first_fitting_rows(dictionary, key, rarer_form_candidates(key));
  return found;
}

// A contracted verb or a possessive after a word (daughter's, children's, this'll): the word.
std::optional<std::string_view> without_clitic(std::string_view key) {
  for (const std::string_view clitic : {"'s", "'ll", "'d", "'ve", "'re", "'m"}) {
    if (key.size() > clitic.size() && key.ends_with(clitic)) {
      return key.substr(0, key.size() - clitic.size());
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> hyphen_parts(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t hyphen = key.find('-', start);
    parts.push_back(
        key.substr(start, hyphen == std::string_view::npos ? key.npos : hyphen - start));
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  return parts;
}

// Adverbs and prepositions that end a phrasal compound (check-in, runner-up, passer-by): the word
// that carries the meaning is the first.
bool is_particle(std::string_view word) {
  static constexpr std::array<std::string_view, 18> kParticles{
      "about", "around", "at", "away", "back",    "by", "down", "for",  "in",
      "of",    "off",    "on", "out",  "through", "to", "up",   "upon", "with"};
  return std::find(kParticles.begin(), kParticles.end(), word) != kParticles.end();
}

// Prefixes that keep their hyphen where the word without it means something else (re-cover and
// recover, re-sign and resign, pre-position and preposition) or where it stands before a name or a
// number (anti-Aids, mid-1990s). Not co-: co-operate and co-ordinate are cooperate and coordinate,
// not operate and ordinate (co-op, which is no coop, is a headword of its own).
bool is_hyphened_prefix(std::string_view word) {
  static constexpr std::array<std::string_view, 32> kPrefixes{
      "ante",  "anti",   "bi",    "counter", "de",   "dis",   "ex",   "extra",
      "hyper", "in",     "inter", "intra",   "mega", "micro", "mid",  "mini",
      "mis",   "multi",  "neo",   "non",     "out",  "over",  "post", "pre",
      "pro",   "pseudo", "re",    "semi",    "sub",  "super", "un",   "under"};
  return std::find(kPrefixes.begin(), kPrefixes.end(), word) != kPrefixes.end();
}

bool is_opposing_prefix(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kPrefixes{
      "anti", "contra", "counter", "de", "dis", "ill", "mis", "non", "un"};
  return std::find(kPrefixes.begin(), kPrefixes.end(), word) != kPrefixes.end();
}

// The head of a compound: its last word (well-known, t-shirt, long-term), but the first before a
// particle (check-in, runner-up). A relative by marriage (mother-in-law) has none: no one word
// of it means what the whole does.
std::optional<std::string_view> head_word(const std::vector<std::string_view>& parts) {
  if (parts.size() >= 3 && parts[parts.size() - 2] == "in" && parts.back() == "law") {
    return std::nullopt;
  }
  return is_particle(parts.back()) ? parts.front() : parts.back();
}

// A transcription without its slashes, its stress mark made secondary, or given a primary mark
// when it has none; empty when there is no transcription between slashes.
std::string stressed_piece(const std::optional<std::string>& transcript, bool last) {
  if (!transcript || transcript->size() < 3 || transcript->front() != '/' ||
      transcript->back() != '/') {
    return {};
  }
  std::string piece = transcript->substr(1, transcript->size() - 2);
  constexpr std::string_view kPrimary = "\u02C8";
  constexpr std::string_view kSecondary = "\u02CC";
  const bool stressed = piece.find(kPrimary) != std::string::npos;
  if (!last) {
    for (auto at = piece.find(kPrimary); at != std::string::npos; at = piece.find(kPrimary, at)) {
      piece.replace(at, kPrimary.size(), kSecondary);
    }
  } else if (!stressed) {
    piece.insert(0, kPrimary);
  }
  return piece;
}

// A number written with hyphens (twenty-five): its parts' glosses in order, as Uzbek says it
// (yigirma besh), with their transcriptions joined. None unless every part is a numeral.
std::optional<OfflineDictionaryRow> compound_number(LocalDictionary& dictionary,
                                                    std::string_view key,
                                                    const std::vector<std::string_view>& parts) {
  OfflineDictionaryRow number{.english = std::string(key),
                              .type = "num",
                              .transcript = std::nullopt,
                              .uzbek = {},
                              .countable = std::nullopt};
  std::string transcript;
  bool transcribed = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto rows = query_offline_dictionary(dictionary, parts[i]);
    if (!rows) return std::nullopt;
    const auto numeral = std::find_if(rows->begin(), rows->end(), [](const auto& row) {
      return part_of_speech_name(row.type) == "numeral";
    });
    if (numeral == rows->end()) return std::nullopt;
    if (!number.uzbek.empty()) number.uzbek += ' ';
    number.uzbek += trim_whitespace(numeral->uzbek);
    const std::string piece = stressed_piece(numeral->transcript, i + 1 == parts.size());
    transcribed = transcribed && !piece.empty();
    if (!transcript.empty()) transcript += ' ';
    transcript += piece;
  }
  if (transcribed) number.transcript = "/" + transcript + "/";
  return number;
}

// The rows of both lists in order, at most 24, without a second row of a gloss already given
// (quickly: tez, tezda; then quick's chaqqon, not its tez again).
std::vector<OfflineDictionaryRow> joined(std::vector<OfflineDictionaryRow> first,
                                         std::vector<OfflineDictionaryRow> second) {
  std::vector<std::string> glosses;
  for (const auto& row : first) glosses.push_back(comparison_form(trim_whitespace(row.uzbek)));
  for (auto& row : second) {
    if (first.size() >= kMaxOfflineRows) break;
    auto gloss = comparison_form(trim_whitespace(row.uzbek));
    if (std::find(glosses.begin(), glosses.end(), gloss) != glosses.end()) continue;
    glosses.push_back(std::move(gloss));
    first.push_back(std::move(row));
  }
  if (first.size() > kMaxOfflineRows) first.resize(kMaxOfflineRows);
  return first;
}

// What another word answers (the word before a clitic, the closed word, a compound's tail or
// head), given as this word's base rows.
FoundRows as_base_rows(FoundRows rows) {
  return FoundRows{.own = {}, .base = joined(std::move(rows.own), std::move(rows.base))};
}

// The rows of a key as the reading screen keeps words whole: the word itself (and its base);
// else, for a possessive or contraction, the word before it; else, for a hyphenated word, the
// number it writes, the word it closes up to, or its head word. What is found through another word
// comes as base rows. None when a query failed.
std::optional<FoundRows> find_rows(LocalDictionary& dictionary, const std::string& key) {
  auto found = rows_of_word(dictionary, key);
  if (!found || !found->empty()) return found;
  if (const auto stem = without_clitic(key)) {
    auto inner = find_rows(dictionary, std::string(*stem));
    // Older print writes a past without the e of -ed (observ'd, lov'd, receiv'd): where the word
    // before the 'd is none, the past written out answers.
    if (inner && inner->empty() && key.ends_with("'d")) {
      inner = find_rows(dictionary, std::string(*stem) + "ed");
    }
    if (!inner || inner->empty()) return inner;
    return as_base_rows(std::move(*inner));
  }
  if (key.find('-') == std::string::npos) return found;
  const auto parts = hyphen_parts(key);
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
    return found;
  }
  if (auto number = compound_number(dictionary, key, parts)) {
    return FoundRows{.own = {std::move(*number)}, .base = {}};
  }
  // Older and looser writing hyphenates what is now one word (to-day, to-morrow, good-bye,
  // sea-weed, break-fast, set-up): the closed word says what its last part does not. A prefix
  // makes another word with its hyphen than without (re-cover, re-sign, pre-position): there the
  // last part holds the meaning. After a prefix that turns a word to its opposite or its wrong,
  // the last word alone would say the opposite (non-smoker is no smoker, anti-clockwise no
  // clockwise, de-escalate no escalate, mis-sold no sold, ill-judged no judged): only the closed
  // word answers (antisocial for anti-social), else nothing.
  const bool opposing = is_opposing_prefix(parts.front());
  const auto closed_rows = [&]() -> std::optional<FoundRows> {
    std::string closed;
    for (const auto part : parts) closed += part;
    auto rows = rows_of_word(dictionary, closed);
    if (!rows || rows->empty()) return rows;
    return as_base_rows(std::move(*rows));
  };
  const bool hyphened_prefix = !opposing && is_hyphened_prefix(parts.front());
  if (!hyphened_prefix) {
    auto rows = closed_rows();
    if (!rows || !rows->empty() || opposing) return rows;
  }
  // A tail that is a compound of its own says more than the last word: thirty-year-old is a
  // year-old, not an old one, and an ex-mother-in-law a mother-in-law.
  for (std::size_t first = 1; first + 1 < parts.size(); ++first) {
    const std::string tail(key.substr(static_cast<std::size_t>(parts[first].data() - key.data())));
    auto rows = rows_of_word(dictionary, tail);
    if (!rows) return rows;
    if (!rows->empty()) {
      return as_base_rows(std::move(*rows));
    }
  }
  // A last part that English also uses to make adjectives of other words (sugar-free,
  // user-friendly, data-driven, star-shaped) means something else there than alone (free of
  // charge, a friendly person): its combining form (-free) answers where the dictionary has one.
  if (!hyphened_prefix) {
    auto rows = rows_of_word(dictionary, "-" + std::string(parts.back()));
    if (!rows) return rows;
    if (!rows->empty()) return as_base_rows(std::move(*rows));
  }
  // After a prefix that keeps its hyphen, a last part that is no word of its own (post-mortem)
  // leaves the closed word (postmortem) to answer.
  const auto head_part = head_word(parts);
  auto head = head_part ? find_rows(dictionary, std::string(*head_part)) : found;
  if (!head) return head;
  if (!head->empty()) return as_base_rows(std::move(*head));
  return hyphened_prefix ? closed_rows() : head;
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

namespace {

// The bases a stem may be written from before a suffix, given to `add` in order: the stem itself
// unless a base of one syllable would have doubled its consonant (hoped is no form of hop), the
// stem with its silent e (unless the stem ends in e and the suffix keeps it: seeing is no form of
// seee), and the stem with a doubled last consonant undone where the base would double it
// (running gives run, admitted admit).
template <typename Add>
void add_stem_bases(std::string_view stem, bool drops_silent_e, std::string_view parts_of_speech,
                    Add& add) {
  if (!needs_doubling(stem)) add(std::string(stem), parts_of_speech);
  if (drops_silent_e || !stem.ends_with('e')) add(std::string(stem) + "e", parts_of_speech);
  if (stem.size() >= 2 && is_ascii_letter(stem.back()) && stem.back() == stem[stem.size() - 2]) {
    const std::string_view base = stem.substr(0, stem.size() - 1);
    if (ends_consonant_vowel_consonant(base)) add(std::string(base), parts_of_speech);
  }
}

}  // namespace

std::vector<BaseFormCandidate> base_form_candidates(std::string_view key) {
  std::vector<BaseFormCandidate> candidates;
  const auto add = [&](std::string base, std::string_view parts_of_speech) {
    if (count_chars(base) < kMinCandidateChars || base == key) return;
    if (std::any_of(candidates.begin(), candidates.end(), [&](const BaseFormCandidate& c) {
          return c.base == base && c.parts_of_speech == parts_of_speech;
        })) {
      return;
    }
    // A verb whose past forms take no -ed is never the base of a word in -ed: seed is no form of
    // see.
    if (parts_of_speech == kVerb && key.ends_with("ed") && is_strong_verb(base)) return;
    // Only short adjectives compare with -er and -est: householder is no form of household.
    if (parts_of_speech == kAdjectiveOrAdverb && !takes_er(base)) return;
    candidates.push_back({std::move(base), parts_of_speech});
  };
  const auto stem_of = [&](std::string_view suffix) {
    return key.substr(0, key.size() - suffix.size());
  };
  const auto ends = [&](std::string_view suffix) {
    return key.size() > suffix.size() && key.ends_with(suffix);
  };

  // -y after a consonant becomes -ie- before a suffix: studies, studied, happier, happily.
  if (ends("ies") && consonant_before_y(stem_of("ies"))) {
    add(std::string(stem_of("ies")) + "y", kTakesS);
  }
  if (ends("ied") && consonant_before_y(stem_of("ied"))) {
    add(std::string(stem_of("ied")) + "y", kVerb);
  }
  for (const std::string_view suffix : {"ier", "iest"}) {
    if (ends(suffix) && consonant_before_y(stem_of(suffix))) {
      add(std::string(stem_of(suffix)) + "y", kAdjectiveOrAdverb);
    }
  }
  if (ends("ily") && consonant_before_y(stem_of("ily"))) {
    add(std::string(stem_of("ily")) + "y", kAdjective);
  }
  // -ie becomes -y- before -ing: dying, lying, tying.
  if (ends("ying")) add(std::string(stem_of("ying")) + "ie", kVerb);
  // -ing and -ed, then -er and -est: the stem itself unless a base of one syllable would have
  // doubled its consonant (hoped is no form of hop), the stem with its silent e, the undoubled
  // stem.
  const auto stem_rules = [&](std::string_view suffix, std::string_view parts_of_speech) {
    if (!ends(suffix)) return;
    // freed: free, agreed: agree; but seeing is no form of seee.
    add_stem_bases(stem_of(suffix), suffix != "ing", parts_of_speech, add);
  };
  stem_rules("ing", kVerb);
  stem_rules("ed", kVerb);
  // -es only after the sounds that take it: boxes, watches, wishes, buses, goes.
  if (ends("es")) {
    const std::string_view stem = stem_of("es");
    if (stem.ends_with('s') || stem.ends_with('x') || stem.ends_with('z') || stem.ends_with("ch") ||
        stem.ends_with("sh") || stem.ends_with('o')) {
      add(std::string(stem), kTakesS);
    }
  }
  stem_rules("er", kAdjectiveOrAdverb);
  stem_rules("est", kAdjectiveOrAdverb);
  if (ends("ly")) {
    const std::string_view stem = stem_of("ly");
    // politically: political before politic; basically: basic, there being no basical.
    if (ends("ically")) {
      add(std::string(stem), kAdjective);
      add(std::string(stem_of("ally")), kAdjective);
    }
    // An adjective in -le before one that ends in the consonant: arably is of arable, not Arab.
    if (stem_of("y").ends_with('l')) {
      add(std::string(stem_of("y")) + "e", kAdjective);  // simply: simple
    }
    add(std::string(stem), kAdjective);                                 // quickly: quick
    if (stem.ends_with('l')) add(std::string(stem) + "l", kAdjective);  // fully: full
    // Only true and due lose their e (completely keeps it): primly is of prim, not prime.
    if (stem.ends_with('u')) add(std::string(stem) + "e", kAdjective);  // truly: true
  }
  // -s where no other ending would be written: not after s, sh, x or z, nor after a y that
  // follows a consonant.
  if (ends("s") && !key.ends_with("ss")) {
    const std::string_view stem = stem_of("s");
    const bool takes_es =
        stem.ends_with('s') || stem.ends_with("sh") || stem.ends_with('x') || stem.ends_with('z');
    const bool takes_ies =
        stem.ends_with('y') && consonant_before_y(stem.substr(0, stem.size() - 1));
    if (!takes_es && !takes_ies) add(std::string(stem), kTakesS);
  }
  return candidates;
}

std::vector<BaseFormCandidate> rarer_form_candidates(std::string_view key) {
  std::vector<BaseFormCandidate> candidates;
  const auto add = [&](std::string base, std::string_view parts_of_speech) {
    if (count_chars(base) < kMinCandidateChars) return;
    if (std::any_of(candidates.begin(), candidates.end(), [&](const BaseFormCandidate& c) {
          return c.base == base && c.parts_of_speech == parts_of_speech;
        })) {
      return;
    }
    candidates.push_back({std::move(base), parts_of_speech});
  };
  const auto bases = [&](std::string_view suffix, std::string_view parts_of_speech) {
    if (key.size() <= suffix.size() || !key.ends_with(suffix)) return;
    const std::string_view stem = key.substr(0, key.size() - suffix.size());
    // crieth, happiest: cry, happy.
    if (stem.ends_with('i') && consonant_before_y(stem.substr(0, stem.size() - 1))) {
      add(std::string(stem.substr(0, stem.size() - 1)) + "y", parts_of_speech);
    }
    // knoweth, maketh, seeth (see), sitteth.
    add_stem_bases(stem, true, parts_of_speech, add);
  };
  bases("est", kAdjectiveOrAdverb);
  bases("est", kVerb);
  bases("eth", kVerb);
  // Somewhat so: greyish, tallish, reddish, whitish, bluish. Only an adjective is read so; a
  // noun's -ish (boyish, sheepish, feverish) says more than the noun does.
  if (key.size() > 3 && key.ends_with("ish")) {
    add_stem_bases(key.substr(0, key.size() - 3), true, kAdjective, add);
  }
  // Being so: lameness, drowsiness, eagerness. Only of an adjective, as with -ish.
  if (key.size() > 4 && key.ends_with("ness")) {
    const std::string_view stem = key.substr(0, key.size() - 4);
    if (stem.ends_with('i') && consonant_before_y(stem.substr(0, stem.size() - 1))) {
      add(std::string(stem.substr(0, stem.size() - 1)) + "y", kAdjective);
    }
    add(std::string(stem), kAdjective);
  }
  return candidates;
}

bool is_false_base(std::string_view form, std::string_view base) {
  const auto pairs = false_bases();
  return std::binary_search(pairs.begin(), pairs.end(), FalseBase{form, base},
                            [](const FalseBase& a, const FalseBase& b) {
                              return std::tie(a.form, a.base) < std::tie(b.form, b.base);
                            });
}

void offline_lookup(DictionaryEntry& entry, LocalDictionary* dictionary) {
  if (dictionary == nullptr) return;
  // Apostrophes of any form are written as the dictionary's own: don’t finds don't.
  const std::string key = fold_apostrophes(to_lower(trim_whitespace(entry.word)));
  if (key.empty() || count_chars(key) > kMaxOfflineKeyChars) return;
  auto found = find_rows(*dictionary, key);
  // English writes some loanwords with their marks or without (naïve, café, rôle, encyclopædia);
  // the dictionary holds them without, unless the marks make another word of it.
  if (found && found->empty()) {
    if (auto plain = latin_without_marks(key); plain && *plain != key) {
      found = find_rows(*dictionary, *plain);
    }
  }
  // A word that lost its first letters to an apostrophe ('tis, 'twas, 'em) reaches the lookup
  // without it when cut from running text, where the apostrophe reads as a quotation mark. Only
  // the headword itself: ems is no plural of 'em.
  if (found && found->empty() && std::all_of(key.begin(), key.end(), is_ascii_letter)) {
    if (auto own = query_offline_dictionary(*dictionary, "'" + key); own && !own->empty()) {
      found = FoundRows{.own = std::move(*own), .base = {}};
    }
  }
  if (!found || found->empty()) return;
  // The base's senses follow the word's own (left: chap, then leave's ketmoq), under its name.
  entry.base_phonetic = std::nullopt;
  if (!found->base.empty()) {
    entry.base_form = found->base.front().english;
    const auto with_transcript =
        std::find_if(found->base.begin(), found->base.end(),
                     [](const auto& row) { return row.transcript.has_value(); });
    if (with_transcript != found->base.end()) entry.base_phonetic = *with_transcript->transcript;
  }

  // Only the word's own rows say how it sounds: went does not sound like go.
  const bool has_transcription = std::any_of(entry.phonetics.begin(), entry.phonetics.end(),
                                             [](const Phonetic& p) { return p.text.has_value(); });
  if (!has_transcription) {
    const auto with_transcript =
        std::find_if(found->own.begin(), found->own.end(),
                     [](const auto& row) { return row.transcript.has_value(); });
    if (with_transcript != found->own.end()) {
      const std::string& text = *with_transcript->transcript;
      entry.phonetic = text;
      entry.phonetics.push_back(Phonetic{
          .text = text,
          .audio = std::nullopt,
          .region = region_from_ipa(text).value_or(PhoneticRegion::Unspecified),
      });
    }
  }

  const auto rows = joined(found->own, found->base);
  auto senses = senses_from_rows(entry, rows);
  append_community_senses(senses, entry.uzbek_senses);
  entry.uzbek_senses = std::move(senses);
  add_meaning_glosses(entry, rows);
}

}  // namespace pavendor::dictionary
