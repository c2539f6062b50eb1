#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pavendor::testing {

// The longest time-out the HTTP client takes. A loopback fake answers well within it however
// busy the machine is, so a test that is not about time-outs never fails on one.
inline constexpr std::int64_t kPatientTimeoutMs = 30000;

// Holds a fake's answer until the test opens it: the test, not the clock, decides the order of
// events. Opening is for good, and the destructor opens it, so a held handler always ends.
//
//   Gate answer;
//   server.on("GET", "/slow", [&](auto&, auto& res) { answer.wait(); res.set_content(...); });
//   ... check what happens while the request is held ...
//   answer.open();
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { open(); }

  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }

  // Waits until the gate is open, at most `limit`; true when it was opened.
  bool wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

}  // namespace pavendor::testing
