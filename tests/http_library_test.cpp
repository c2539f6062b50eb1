#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http.hpp"
#include "log.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::FakeHttpServer;
using pavendor::testing::TempDir;

constexpr const char* kChildVariable = "PAVENDOR_TEST_UNLOADABLE_CURL";
constexpr const char* kTestName = "HttpLibrary.UnloadableLibraryFailsRequestsCleanly";

// What a process whose loader finds a broken libcurl.so.4 first must see.
void check_requests_without_the_library() {
  FakeHttpServer server;
  server.reply("GET", "/word", 200, "hello");
  log::Capture capture;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto reply =
        http::get_json(server.url("/word"), {{"q", "tree"}}, testing::kPatientTimeoutMs);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(error_kind_name(reply.error().kind), error_kind_name(ErrorKind::ProviderUnavailable));
    EXPECT_EQ(reply.error().message, "the connection failed");
  }
  EXPECT_TRUE(server.requests().empty());
  int detailed = 0;
  for (const auto& message : capture.messages()) {
    if (message.starts_with("the HTTP library (libcurl) could not be loaded: ")) ++detailed;
  }
  EXPECT_EQ(detailed, 1) << ::testing::PrintToString(capture.messages());
}

// Runs this test again in a new process whose loader looks in `folder` first.
int run_child(const fs::path& folder, const fs::path& output) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("LD_LIBRARY_PATH=")) variables.emplace_back(text);
  }
  variables.push_back("LD_LIBRARY_PATH=" + folder.string());
  variables.push_back(std::string(kChildVariable) + "=1");
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + kTestName;
  char* argv[] = {const_cast<char*>(program.c_str()), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HttpLibrary, UnloadableLibraryFailsRequestsCleanly) {
  if (std::getenv(kChildVariable) != nullptr) {
    check_requests_without_the_library();
    return;
  }
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &libc), 0);
  struct StandIn {
    const char* label;
    std::string target;  // empty: a file that is no library at all
  };
  const StandIn stand_ins[] = {{"not a library", ""}, {"a library without curl", libc.dli_fname}};
  for (const auto& stand_in : stand_ins) {
    SCOPED_TRACE(stand_in.label);
    TempDir folder;
    const fs::path library = folder / "libcurl.so.4";
    if (stand_in.target.empty()) {
      std::ofstream(library) << "not an ELF file\n";
    } else {
      fs::create_symlink(stand_in.target, library);
    }
    const int status = run_child(folder.path(), folder / "output.txt");
    std::ostringstream output;
    output << std::ifstream(folder / "output.txt").rdbuf();
    EXPECT_EQ(status, 0) << output.str();
  }
}

}  // namespace
}  // namespace pavendor
