/*
 * Converts verb forms to and from their JSON object. The text overload parses and then calls the
 * `Json` overload, so both apply the same field rules, and the first missing or mistyped field
 * ends the reading with an error.
 */
#include "services/dictionary_entry.hpp"

#include "json.hpp"

namespace pavendor::dictionary {
namespace {

// Stored payloads are small; this bounds what a damaged row can cost.
constexpr std::size_t kMaxStoredBytes = 4 * 1024 * 1024;

}  // namespace

Json serialize_verb_forms(const VerbForms& forms) {
  Json out = Json::object();
  out["base"] = forms.base;
  out["past"] = forms.past;
  out["pastParticiple"] = forms.past_participle;
  return out;
}

Result<VerbForms> deserialize_verb_forms(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct VerbForms"));
  VerbForms forms;
  forms.base = TRY(fields.text("base"));
  forms.past = TRY(fields.text("past"));
  forms.past_participle = TRY(fields.text("pastParticiple"));
  return forms;
}

Result<VerbForms> deserialize_verb_forms(std::string_view text) {
  // Repeated keys must be refused while parsing, because a finished `Json` object holds just one
  // value per key.
  const Json value =
      TRY(json::parse(text, {.max_bytes = kMaxStoredBytes, .refuse_duplicate_keys = true}));
  return deserialize_verb_forms(value);
}

}  // namespace pavendor::dictionary
