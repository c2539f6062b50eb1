/*
 * Registers the command that translates a text and the one that lists the languages, both thin
 * wrappers over the translation service.
 */
#include "services/translation.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_translation_commands(Registry& registry) {
  registry.blocking("translation_translate", "translation", [](Call& call) -> Result<Json> {
    const std::string text = call.text("text");
    const auto target = call.opt_text("targetLang");
    const bool force_refresh = call.opt_boolean("forceRefresh").value_or(false);
    // This view borrows the characters of `target`, which therefore has to stay alive until
    // translate_text returns. It stays empty when no language was sent.
    std::optional<std::string_view> target_lang;
    if (target) target_lang = *target;
    return translation::translation_result_to_json(
        TRY(translation::translate_text(call.state(), text, target_lang, force_refresh)));
  });
  registry.worker("translation_languages",
                  [](Call&) -> Result<Json> { return translation::translation_languages_json(); });
}

}  // namespace pavendor::commands
