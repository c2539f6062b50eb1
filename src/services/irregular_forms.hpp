#pragma once

#include <span>
#include <string_view>

// English word forms that no suffix rule takes back to their base word (is, children, better),
// and words that the suffix rules would take to a word they are no form of, built into the
// program from data/dictionary at build time.
namespace pavendor::dictionary {

struct IrregularForm {
  std::string_view form;
  std::string_view base;
  // The parts of speech in which `form` is a form of `base`: full names separated by commas.
  std::string_view parts_of_speech;
};

// Sorted by form; the bases of one form stand in the order the offline lookup asks them.
std::span<const IrregularForm> irregular_forms();

// An English word that looks like a form of `base` and is not (shutter and shut, evening and
// even, hardly and hard), built in from data/dictionary/false_bases.tsv.
struct FalseBase {
  std::string_view form;
  std::string_view base;
};

// Sorted by form, then base.
std::span<const FalseBase> false_bases();

}  // namespace pavendor::dictionary
