#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pavendor::testing {

// Runs the dictionary tool the build uses (tools/build_dictionary.cpp) on a text source and
// returns its exit status; its error output goes to `errors`.
inline int run_dictionary_tool(const std::filesystem::path& source,
                               const std::filesystem::path& target,
                               const std::filesystem::path& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string source_text = source.string();
  const std::string target_text = target.string();
  char* argv[] = {const_cast<char*>(PAVENDOR_DICTIONARY_TOOL),
                  const_cast<char*>(source_text.c_str()), const_cast<char*>(target_text.c_str()),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, PAVENDOR_DICTIONARY_TOOL, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pavendor::testing
