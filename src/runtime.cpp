#include "runtime.hpp"

#include <thread>

#include <asio/post.hpp>

namespace pavendor {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  std::size_t workers = options.workers;
  if (workers == 0) workers = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  m_workers = std::make_unique<asio::thread_pool>(workers);
  m_blocking = std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, options.blocking));
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(*m_workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(*m_blocking, std::move(task));
}

void Runtime::shutdown() {
  // Workers may still hand bodies to the blocking pool, so they finish first.
  if (m_workers) m_workers->join();
  if (m_blocking) m_blocking->join();
}

}  // namespace pavendor
