#pragma once

#include <span>
#include <string_view>

// English word forms that no suffix rule takes back to their base word (is, children, better),
// built into the program from data/dictionary/irregular_forms.tsv at build time.
namespace pavendor::dictionary {

struct IrregularForm {
  std::string_view form;
  std::string_view base;
  // The parts of speech in which `form` is a form of `base`: full names separated by commas.
  std::string_view parts_of_speech;
};

// Sorted by form; the bases of one form stand in the order the offline lookup asks them.
std::span<const IrregularForm> irregular_forms();

}  // namespace pavendor::dictionary
