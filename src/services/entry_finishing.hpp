#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dictionary_entry.hpp"

namespace pavendor {
struct LocalDictionary;
}

// The local steps that complete every dictionary entry before it is shown or cached: the accent
// of each transcription and recording, irregular verb forms with the base form, a CEFR level on
// every English meaning, and last the offline dictionary's Uzbek senses. No network and no
// account database; the built-in tables are built once per process on first use.
namespace pavendor::dictionary {

// Runs, in order: the region of every phonetic (its recording's address first, then its
// transcription), `fill_verb_forms`, `estimate_cefr` and `offline_lookup` with `dictionary`
// (which may be null).
DictionaryEntry finish_entry(DictionaryEntry entry, LocalDictionary* dictionary);

// `Uk` or `Us` when the transcription holds markers of that accent only; none when it holds
// both kinds or neither.
std::optional<PhoneticRegion> region_from_ipa(std::string_view ipa);

// The word, trimmed and lower-cased, looked up in the irregular verb table: a base form sets
// `verb_forms`; an inflected form sets `verb_forms` and replaces `base_form`. Otherwise the
// entry is left alone.
void fill_verb_forms(DictionaryEntry& entry);

struct CefrLevel {
  std::string name;  // A1 ... C2
  bool estimated = false;

  bool operator==(const CefrLevel&) const = default;
};

// The level of a word (trimmed, lower-cased): its graded list when it is in one, else an
// estimate from its length and suffix. Words holding anything but the letters a to z, and
// unlisted words under three letters, have none.
std::optional<CefrLevel> cefr_level_of(std::string_view word);

// Sets `cefr` and `cefr_estimated` on every meaning from the level of the base form (else the
// word); without a level nothing changes.
void estimate_cefr(DictionaryEntry& entry);

struct IrregularVerb {
  std::string_view base;
  std::string_view past;
  std::string_view past_participle;
};

// The built-in irregular verb table, in its fixed order.
std::span<const IrregularVerb> irregular_verbs();

}  // namespace pavendor::dictionary
