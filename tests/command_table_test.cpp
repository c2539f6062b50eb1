#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "commands/mod.hpp"

namespace pavendor {
namespace {

// Every command the front end may call, with the blocking pool's label of those that leave the
// worker ("" for a worker command). The front end and the shell's browser mode rely on exactly
// these names.
const std::map<std::string_view, std::string_view>& expected_commands() {
  static const std::map<std::string_view, std::string_view> table{
      {"auth_register", "sign up"},
      {"auth_login", "sign in"},
      {"auth_google", "Google sign in"},
      {"auth_status", "session"},
      {"auth_me", "account"},
      {"auth_logout", ""},
      {"settings_get", ""},
      {"settings_update", ""},
      {"settings_reset", ""},
      {"settings_storage_info", ""},
      {"settings_clear_cache", ""},
      {"notes_create", ""},
      {"notes_get", ""},
      {"notes_list", ""},
      {"notes_update", ""},
      {"notes_save", ""},
      {"notes_delete", ""},
      {"notes_duplicate", ""},
      {"notes_set_audio_path", ""},
      {"notes_import_file", ""},
      {"notes_export_file", ""},
      {"reading_open_text", ""},
      {"media_register", ""},
      {"stats_record_words", ""},
      {"stats_daily", ""},
      {"stats_dashboard", ""},
      {"search_global", ""},
      {"vocabulary_find_by_word", ""},
      {"vocabulary_get", ""},
      {"vocabulary_save", ""},
      {"vocabulary_update", ""},
      {"vocabulary_delete", ""},
      {"vocabulary_delete_many", ""},
      {"vocabulary_set_favorite", ""},
      {"vocabulary_page", ""},
      {"vocabulary_list", ""},
      {"tags_list", ""},
      {"tags_create", ""},
      {"tags_update", ""},
      {"tags_delete", ""},
      {"groups_list", ""},
      {"groups_create", ""},
      {"groups_update", ""},
      {"groups_delete", ""},
      {"groups_add_words", ""},
      {"groups_remove_words", ""},
      {"groups_move_words", ""},
      {"groups_set_folder", ""},
      {"folders_list", ""},
      {"folders_create", ""},
      {"folders_update", ""},
      {"folders_delete", ""},
      {"community_contribute", "community contribution"},
      {"dictionary_lookup", "lookup"},
      {"dictionary_recent", ""},
      {"dictionary_context_sentence", ""},
      {"translation_translate", "translation"},
      {"translation_languages", ""},
      {"review_session", ""},
      {"review_due_count", ""},
      {"review_submit", "review answer"},
      {"review_reset", ""},
      {"review_grade", ""},
      {"speaking_start_session", "speaking session"},
      {"speaking_send_message", "teacher reply"},
      {"speaking_end_session", "speaking assessment"},
      {"speaking_transcribe_audio", "transcribe audio"},
      {"speaking_log_turn", ""},
      {"speaking_list_sessions", ""},
      {"speaking_get_session", ""},
      {"speaking_delete_session", ""},
      {"speaking_rename_session", ""},
      {"speaking_mark_suggestion_added", ""},
      {"speaking_memory_context", ""},
      {"partner_ws_ticket", "partner connection"},
      {"backup_export", ""},
      {"backup_inspect", ""},
      {"backup_import", ""},
      {"backup_database_copy", ""},
  };
  return table;
}

TEST(CommandTable, HoldsExactlyTheProgramsCommandsWithTheirPools) {
  const auto& expected = expected_commands();
  ASSERT_EQ(expected.size(), 79u);

  std::set<std::string> seen;
  for (const auto& command : commands::command_table().commands()) {
    EXPECT_TRUE(seen.insert(command.name).second) << "registered twice: " << command.name;
    const auto it = expected.find(command.name);
    if (it == expected.end()) {
      ADD_FAILURE() << "not a command of the program: " << command.name;
      continue;
    }
    EXPECT_EQ(command.blocking_label, it->second) << command.name;
  }
  for (const auto& [name, label] : expected) {
    EXPECT_TRUE(seen.contains(std::string(name))) << "missing: " << name;
  }
}

}  // namespace
}  // namespace pavendor
