#include "shell/app_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pavendor::shell {
namespace {

// A plain mark: a rounded square in the accent colour on the window's background.
std::vector<unsigned char> default_icon() {
  constexpr int n = 32;
  std::vector<unsigned char> rgba(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double dx = std::max(0.0, std::abs(x - 15.5) - 10.0);
      const double dy = std::max(0.0, std::abs(y - 15.5) - 10.0);
      const double d = std::sqrt(dx * dx + dy * dy);
      const double alpha = std::clamp(6.0 - d, 0.0, 1.0);
      const bool stroke =
          (x >= 10 && x <= 13 && y >= 8 && y <= 23) ||
          (std::abs((x - 13) - (15 - y)) <= 1 && x >= 13 && x <= 21 && y >= 8 && y <= 15) ||
          (std::abs((x - 13) - (y - 16)) <= 1 && x >= 13 && x <= 21 && y >= 16 && y <= 23);
      auto* px = &rgba[(y * n + x) * 4];
      px[0] = stroke ? 0xf4 : 0x4f;
      px[1] = stroke ? 0xf6 : 0x7c;
      px[2] = stroke ? 0xfa : 0xff;
      px[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}

AppContext build_app_context() {
  AppContext context;
  context.icon_rgba = default_icon();
  return context;
}

}  // namespace

AppContext context_on_big_stack() {
  struct Job {
    AppContext context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        try {
          job->context = build_app_context();
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the application context panicked during creation\n");
    std::exit(101);
  }
  return std::move(job.context);
}

}  // namespace pavendor::shell
