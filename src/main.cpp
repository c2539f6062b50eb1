#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib.hpp"
#ifdef PAVENDOR_SERVE_PROGRAM
#include "shell/serve.hpp"
#else
#include "shell/desktop.hpp"
#endif

namespace {

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return false;
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return false;
    }
  }
  return true;
}

#ifdef PAVENDOR_SERVE_PROGRAM

pthread_t g_main_thread;

// A library may start a thread of its own before main with no signal blocked, so the kernel may
// hand it a stop signal meant for the process; the main thread waits for it instead.
void pass_to_main_thread(int signal) {
  pthread_kill(g_main_thread, signal);
}

int serve(const Options& options) {
  // Block the stop signals before this program starts a thread, so that only the waiting thread
  // takes them; a thread that does not block them hands them over.
  g_main_thread = pthread_self();
  struct sigaction handover = {};
  handover.sa_handler = pass_to_main_thread;
  sigemptyset(&handover.sa_mask);
  handover.sa_flags = SA_RESTART;
  sigaction(SIGINT, &handover, nullptr);
  sigaction(SIGTERM, &handover, nullptr);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto paths = pavendor::start_up();
  if (!paths) {
    std::fprintf(stderr, "Failed to setup app: %s\n",
                 pavendor::app_error_display(paths.error()).c_str());
    return 1;
  }
  pavendor::App app;
  if (auto setup = pavendor::app_setup(app, *paths); !setup) {
    std::fprintf(stderr, "%.*s\n\n%.*s\n", static_cast<int>(pavendor::kFatalTitle.size()),
                 pavendor::kFatalTitle.data(), static_cast<int>(pavendor::kFatalText.size()),
                 pavendor::kFatalText.data());
    return 1;
  }
  return pavendor::shell::run_browser_mode(app, options.port);
}

#else

// The browser mode is the program `<this program>-serve` beside this one, which takes this
// process over with the same arguments: the window never loads the HTTP server library.
int run_serve_program(int argc, char** argv) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "pavendor: cannot find this program's own file: %s\n",
                 error.message().c_str());
    return 1;
  }
  const std::string program = self.string() + std::string(pavendor::kServeProgramSuffix);
  std::vector<char*> arguments(argv, argv + argc);
  arguments[0] = const_cast<char*>(program.c_str());
  arguments.push_back(nullptr);
  execv(program.c_str(), arguments.data());
  std::fprintf(stderr, "pavendor: the browser mode's program %s could not be started: %s\n",
               program.c_str(), std::strerror(errno));
  return 1;
}

#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef PAVENDOR_SERVE_PROGRAM
  // The window's process runs a score of threads (WebKit's, GTK's, the back end's), each of which
  // would otherwise get an allocation arena of its own at its first allocation and keep its pages:
  // a megabyte at start for arenas that mostly hold a few small blocks. Per-thread caches still
  // take the small allocations without a lock.
  mallopt(M_ARENA_MAX, 2);
#endif
  prctl(PR_SET_NAME, "main", 0, 0, 0);
  std::signal(SIGPIPE, SIG_IGN);

  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: pavendor [--serve [--port N]]\n");
    return 2;
  }
#ifdef PAVENDOR_SERVE_PROGRAM
  return serve(options);
#else
  if (!options.serve) return pavendor::shell::run();
  return run_serve_program(argc, argv);
#endif
}
