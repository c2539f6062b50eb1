#include "commands/settings_patch.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "commands/decode_failure.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {
namespace {

std::string decode_text(std::string_view key, const Json& value) {
  if (!value.is_string()) fail(key, type_mismatch(value, "a string"));
  return value.get<std::string>();
}

// Integers only: a number with a fraction or an exponent, or one beyond 64 bits, is refused.
std::int64_t decode_integer(std::string_view key, const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      fail(key, fmt::format("invalid value: integer `{}`, expected i64", number));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail(key, type_mismatch(value, "i64"));
}

double decode_number(std::string_view key, const Json& value) {
  if (!value.is_number()) fail(key, type_mismatch(value, "f64"));
  return value.get<double>();
}

bool decode_boolean(std::string_view key, const Json& value) {
  if (!value.is_boolean()) fail(key, type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

class Fields {
 public:
  explicit Fields(const Json& object) : m_object(object) {}

  // Absent and null both leave the setting alone.
  template <class T, class Decode>
  void read(std::string_view key, std::optional<T>& field, Decode decode) const {
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) return;
    field = decode(key, *it);
  }

  // Absent leaves the setting alone; null clears it.
  template <class T, class Decode>
  void read(std::string_view key, db::Clearable<T>& field, Decode decode) const {
    const auto it = m_object.find(key);
    if (it == m_object.end()) return;
    if (it->is_null()) {
      field.emplace(std::nullopt);
    } else {
      field.emplace(decode(key, *it));
    }
  }

 private:
  const Json& m_object;
};

}  // namespace

db::SettingsPatch decode_settings_patch(const Json& value) {
  if (!value.is_object()) throw DecodeError(type_mismatch(value, "struct SettingsPatch"));
  const Fields f(value);
  db::SettingsPatch p;
  f.read("theme", p.theme, decode_text);
  f.read("uiLanguage", p.ui_language, decode_text);
  f.read("editorFontSize", p.editor_font_size, decode_integer);
  f.read("editorFontFamily", p.editor_font_family, decode_text);
  f.read("editorWidth", p.editor_width, decode_text);
  f.read("editorLineHeight", p.editor_line_height, decode_number);
  f.read("spellcheckEnabled", p.spellcheck_enabled, decode_boolean);
  f.read("lookupOnDoubleClick", p.lookup_on_double_click, decode_boolean);
  f.read("autosaveIntervalMs", p.autosave_interval_ms, decode_integer);
  f.read("dictionaryProvider", p.dictionary_provider, decode_text);
  f.read("translationProvider", p.translation_provider, decode_text);
  f.read("translationTargetLang", p.translation_target_lang, decode_text);
  f.read("autoTranslateOnDefine", p.auto_translate_on_define, decode_boolean);
  f.read("showEditorStats", p.show_editor_stats, decode_boolean);
  f.read("reduceMotion", p.reduce_motion, decode_boolean);
  f.read("cacheTtlDays", p.cache_ttl_days, decode_integer);
  f.read("requestTimeoutMs", p.request_timeout_ms, decode_integer);
  f.read("translationContactEmail", p.translation_contact_email, decode_text);
  f.read("learnerCefrLevel", p.learner_cefr_level, decode_text);
  f.read("reviewSessionSize", p.review_session_size, decode_integer);
  f.read("rememberVocabularyGroup", p.remember_vocabulary_group, decode_boolean);
  f.read("activeVocabularyGroupId", p.active_vocabulary_group_id, decode_text);
  f.read("contributeVocabulary", p.contribute_vocabulary, decode_boolean);
  f.read("geminiApiKey", p.gemini_api_key, decode_text);
  f.read("learnerName", p.learner_name, decode_text);
  f.read("learnerAge", p.learner_age, decode_integer);
  f.read("learnerInterests", p.learner_interests, decode_text);
  f.read("learnerGoal", p.learner_goal, decode_text);
  return p;
}

}  // namespace pavendor::commands
