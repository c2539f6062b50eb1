#include "shell/web_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace pavendor::shell {
namespace {

// The paths WebKit runs them from.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
// JavaScriptCore's count of runs (calls and loop turns) after which a function is compiled to
// machine code: 500 by default, ten times that here.
constexpr const char* kCompileAfterRuns = "JSC_thresholdForJITAfterWarmUp";
constexpr const char* kCompileAfterRunsValue = "5000";

}  // namespace

bool sandbox_usable() {
  if (::access(kBubblewrap, X_OK) != 0 || ::access(kDbusProxy, X_OK) != 0) return false;
  // The namespaces WebKit asks for; a container without them makes every page process fail.
  char* argv[] = {const_cast<char*>(kBubblewrap),
                  const_cast<char*>("--ro-bind"),
                  const_cast<char*>("/"),
                  const_cast<char*>("/"),
                  const_cast<char*>("--unshare-user-try"),
                  const_cast<char*>("--unshare-pid"),
                  const_cast<char*>("--unshare-uts"),
                  const_cast<char*>("--die-with-parent"),
                  const_cast<char*>("/bin/true"),
                  nullptr};
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kBubblewrap, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool accelerated_compositing_requested() {
  const char* value = std::getenv("PAVENDOR_ACCELERATED_COMPOSITING");
  return value && std::string_view(value) == "1";
}

// At the default count the start compiles most of React's renderer and of the first screen, code
// that runs a few hundred times while the page starts and rarely after it; the machine code and
// what JavaScriptCore keeps beside it held about 2.5 MiB of the page's process for good. At ten
// times the count that code stays interpreted, and the start is no slower; code that keeps running
// (typing in the editor, the spelling worker, the PDF reader) reaches the count within
// milliseconds and is compiled as before. The window's own process reads the same variable but
// runs no script of its own.
void set_page_script_tiers() {
  ::setenv(kCompileAfterRuns, kCompileAfterRunsValue, 0);
}

}  // namespace pavendor::shell
