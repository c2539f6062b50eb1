#include "runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace pavendor {
namespace {

using namespace std::chrono_literals;

// Holds every task that enters until it is opened.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(m_mutex);
    ++m_inside;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
  }
  bool wait_inside(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_inside >= count; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_inside = 0;
  bool m_open = false;
};

TEST(GrowingPool, StartsNoThreadUntilATaskComes) {
  Runtime runtime;
  EXPECT_EQ(runtime.threads(), 0u);
}

TEST(GrowingPool, ReusesAnIdleThreadForTasksOneAfterAnother) {
  GrowingPool pool(8);
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done = false;
    pool.post([&] { done = true; });
    // The thread has to be back waiting before the next task, or a second one may start.
    while (!done || pool.idle_threads() == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(GrowingPool, GrowsWhileEveryThreadIsBusyAndStopsAtItsLimit) {
  struct Case {
    std::size_t limit;
    int blocked;
    std::size_t threads;
  };
  for (const auto& c : {Case{4, 2, 2}, Case{4, 4, 4}, Case{3, 6, 3}, Case{1, 3, 1}}) {
    Gate gate;
    std::atomic<int> ran = 0;
    {
      GrowingPool pool(c.limit);
      for (int i = 0; i < c.blocked; ++i) {
        pool.post([&] {
          gate.enter();
          ++ran;
        });
      }
      const int running = std::min<int>(c.blocked, static_cast<int>(c.limit));
      ASSERT_TRUE(gate.wait_inside(running)) << "limit " << c.limit;
      EXPECT_EQ(pool.threads(), c.threads) << "limit " << c.limit << ", " << c.blocked << " tasks";
      gate.open();
    }
    // Tasks beyond the limit waited in the queue and ran before the pool ended.
    EXPECT_EQ(ran, c.blocked) << "limit " << c.limit;
  }
}

TEST(GrowingPool, JoinRunsQueuedTasksAndThoseTheyQueue) {
  std::atomic<int> ran = 0;
  GrowingPool pool(2);
  Gate gate;
  for (int i = 0; i < 2; ++i) pool.post([&] { gate.enter(); });
  ASSERT_TRUE(gate.wait_inside(2));
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      ++ran;
      pool.post([&] { ++ran; });
    });
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  pool.join();
  opener.join();
  EXPECT_EQ(ran, 10);
  // Nothing is left to run a task posted after the end.
  pool.post([&] { ++ran; });
  EXPECT_EQ(ran, 10);
}

int own_nice() {
  return ::getpriority(PRIO_PROCESS, 0);
}

TEST(DisplayPriority, ReachesWhatTheRaisedThreadStartsExceptPoolThreads) {
  // Raised on a thread of its own, so that the test's thread keeps its priority.
  const int ordinary = own_nice();
  struct Seen {
    bool raised = false;
    int raised_nice = 0;
    int child_nice = 0;
    int pool_nice = 0;
    int lowered_nice = 0;
  } seen;
  std::thread([&] {
    seen.raised = raise_display_priority();
    if (!seen.raised) return;
    seen.raised_nice = own_nice();
    std::thread([&] { seen.child_nice = own_nice(); }).join();
    GrowingPool pool(1);
    pool.post([&] { seen.pool_nice = own_nice(); });
    pool.join();
    ordinary_priority();
    seen.lowered_nice = own_nice();
  }).join();
  if (!seen.raised) GTEST_SKIP() << "this system refuses a higher priority";
  EXPECT_EQ(seen.raised_nice, -8);
  EXPECT_EQ(seen.child_nice, -8);
  EXPECT_EQ(seen.pool_nice, ordinary);
  EXPECT_EQ(seen.lowered_nice, ordinary);
  EXPECT_EQ(own_nice(), ordinary);
}

TEST(RealTimeScheduling, ThreadsLeaveItKeepingTheirNiceLevel) {
  // A thread in a real-time class at a nice level of its own, as WebKit starts its message
  // threads, waiting until the test is done with it.
  const int nice = std::min(19, own_nice() + 3);
  std::promise<pid_t> started;
  std::promise<void> done;
  std::thread real_time([&] {
    ::setpriority(PRIO_PROCESS, 0, nice);
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_RR);
    if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) {
      started.set_value(-1);
      return;
    }
    started.set_value(::gettid());
    done.get_future().wait();
  });
  const pid_t tid = started.get_future().get();
  if (tid < 0) {
    real_time.join();
    GTEST_SKIP() << "this system refuses a real-time class";
  }
  EXPECT_EQ(leave_real_time_scheduling(), 1);
  EXPECT_EQ(::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), nice);
  // The other threads were left as they were, and nothing is left to move.
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  EXPECT_EQ(leave_real_time_scheduling(), 0);
  done.set_value();
  real_time.join();
}

TEST(Runtime, ShutdownLetsWorkersHandBodiesToTheBlockingPool) {
  std::atomic<int> finished = 0;
  {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking = 4});
    for (int i = 0; i < 6; ++i) {
      runtime.spawn([&] {
        std::this_thread::sleep_for(5ms);
        runtime.spawn_blocking([&] {
          std::this_thread::sleep_for(5ms);
          ++finished;
        });
      });
    }
    runtime.shutdown();
    EXPECT_TRUE(runtime.stop_token().stop_requested());
    EXPECT_EQ(finished, 6);
  }
}

}  // namespace
}  // namespace pavendor
