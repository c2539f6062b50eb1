#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The instructions the AI teacher receives at every turn: one fixed template filled from the
// session's mode and scenario, the learner's declared level with its scaffold, and the learner's
// profile block.
namespace pavendor::db {
struct SpeakingSession;
}

namespace pavendor::services {

// The description of a practice mode; the mode is trimmed and compared exactly, and any mode
// not known here (among them "free_talk") is a free conversation.
std::string_view scenario_text(std::string_view mode);

// How to speak to a learner of the level; the level is compared exactly, case and white space
// included, and anything but the six levels gets the general scaffold.
std::string_view level_scaffold(std::string_view level);

// The template with its five placeholders {mode}, {scenario}, {level}, {scaffold} and
// {memory}.
std::string_view tutor_prompt_template();

// The filled template: `level` as stored, `memory` as `learner_memory_context` builds it.
std::string tutor_system_prompt(const db::SpeakingSession& session, std::string_view level,
                                std::string_view memory);

// The last `count` characters (Unicode scalar values) of the text; the whole text when it is
// shorter. Never splits a character.
std::string last_chars(std::string_view text, std::size_t count);

// Every occurrence of `placeholder` replaced by `value`, left to right; text inserted here is not
// searched again by this call.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value);

}  // namespace pavendor::services
