#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

// The dictionary's records and their JSON forms. The vocabulary store keeps a saved word's verb
// forms in the same form.
namespace pavendor::dictionary {

// The three forms of an irregular verb.
struct VerbForms {
  std::string base;
  std::string past;
  std::string past_participle;

  bool operator==(const VerbForms&) const = default;
};

// {"base":…,"past":…,"pastParticiple":…}, always in this order.
Json serialize_verb_forms(const VerbForms& forms);

// All three keys required as strings; other keys skipped; a repeated key refused.
Result<VerbForms> deserialize_verb_forms(const Json& value);
// The whole text must be that one object, with only white space after it.
Result<VerbForms> deserialize_verb_forms(std::string_view text);

}  // namespace pavendor::dictionary
