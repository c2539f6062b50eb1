#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <asio/thread_pool.hpp>

namespace pavendor {

// Command tasks run on the worker pool; slow and network-bound bodies on the blocking pool,
// so that a waiting body never holds up a worker.
class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: one per core
    std::size_t blocking = 64;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Lets running and queued tasks finish, then joins every thread.
  void shutdown();

 private:
  std::unique_ptr<asio::thread_pool> m_workers;
  std::unique_ptr<asio::thread_pool> m_blocking;
};

}  // namespace pavendor
