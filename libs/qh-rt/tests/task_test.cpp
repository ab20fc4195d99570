/*
 * Checks how spawned tasks end: with a value, an exception, an abort, a dropped handle, a detach
 * or a cancelled joiner. The tests run long_task against a shared Probe, whose atomic counters
 * tell a normal finish from an early unwind. Where a task may end after its handle or block_on is
 * gone, wait_until polls a counter before the expectations read it.
 */
#include "qh_rt/task.hpp"

#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace QH_TEST_FILE {
using namespace std::chrono_literals;

namespace {

// Counts how a long-running task ended.
struct Probe {
  std::atomic<int> started = 0;
  std::atomic<int> unwound = 0;
  std::atomic<int> completed = 0;
};

// Sleeps for the given length, then returns 5. The shared_ptr parameter lives in the coroutine
// frame, so the Probe outlasts a task that runs on after its handle.
asio::awaitable<int> long_task(std::shared_ptr<Probe> probe, qh_rt::Duration length) {
  ++probe->started;
  struct Unwind {
    Probe& p;
    bool done = false;
    ~Unwind() {
      // Reached with done still false only when the coroutine ends before its sleep has returned
      // normally, as on cancellation.
      if (!done) ++p.unwound;
    }
  } unwind{*probe};
  co_await qh_rt::sleep(length);
  unwind.done = true;
  ++probe->completed;
  co_return 5;
}

// Gives up silently after 5 s, so the caller must still check the counter itself.
void wait_until(const std::atomic<int>& value, int at_least) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (value.load() < at_least && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(Task, JoinGivesValueOrFailure) {
  qh_rt::Runtime rt;
  auto probe = std::make_shared<Probe>();
  auto r = rt.block_on([&]() -> asio::awaitable<std::expected<int, qh_rt::JoinError>> {
    auto task = qh_rt::spawn(co_await asio::this_coro::executor, long_task(probe, 1ms));
    co_return co_await task.join();
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);

  auto failed = rt.block_on([&]() -> asio::awaitable<std::expected<void, qh_rt::JoinError>> {
    auto task = rt.spawn([]() -> asio::awaitable<void> {
      throw std::runtime_error("disk full");
      // Never reached, but it makes the lambda a coroutine; without it the exception would leave
      // the call itself, before spawn got a task.
      co_return;
    }());
    co_return co_await task.join();
  }());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), qh_rt::JoinError::Kind::Failed);
  EXPECT_EQ(failed.error().to_string(), "task failed: disk full");
}

TEST(Task, DroppedHandleCancelsDetachedRunsOn) {
  qh_rt::Runtime rt;
  auto dropped = std::make_shared<Probe>();
  {
    auto task = rt.spawn(long_task(dropped, 10s));
    // The task must be inside its body before the handle drops, or there may be no Unwind to
    // count.
    wait_until(dropped->started, 1);
  }
  wait_until(dropped->unwound, 1);
  EXPECT_EQ(dropped->unwound.load(), 1);
  EXPECT_EQ(dropped->completed.load(), 0);

  auto detached = std::make_shared<Probe>();
  {
    auto task = rt.spawn(long_task(detached, 5ms));
    task.detach();
  }
  wait_until(detached->completed, 1);
  EXPECT_EQ(detached->completed.load(), 1);
  EXPECT_EQ(detached->unwound.load(), 0);
}

TEST(Task, AbortedTaskJoinsAsCancelled) {
  qh_rt::Runtime rt;
  auto probe = std::make_shared<Probe>();
  auto r = rt.block_on([&]() -> asio::awaitable<std::expected<int, qh_rt::JoinError>> {
    auto task = rt.spawn(long_task(probe, 10s));
    co_await qh_rt::sleep(2ms);
    task.abort();
    co_return co_await task.join();
  }());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().to_string(), "task was cancelled");
}

TEST(TaskSet, JoinsInCompletionOrderAndDroppedSetAbortsTheRest) {
  qh_rt::Runtime rt;
  auto order = rt.block_on([]() -> asio::awaitable<std::vector<int>> {
    qh_rt::TaskSet<int> set(co_await asio::this_coro::executor);
    // Far enough apart that a loaded machine (TSan, many tests at once) still
    // starts all three timers long before the first of the two late ones ends.
    for (int ms : {400, 1, 200}) {
      // The delay is a parameter, not a capture: the lambda object dies at the end of this
      // statement, while the coroutine frame keeps its own copy.
      set.spawn([](int wait) -> asio::awaitable<int> {
        co_await qh_rt::sleep(std::chrono::milliseconds(wait));
        co_return wait;
      }(ms));
    }
    EXPECT_EQ(set.size(), 3u);
    std::vector<int> seen;
    while (auto next = co_await set.join_next()) seen.push_back(next->value());
    EXPECT_TRUE(set.empty());
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 200, 400}));

  auto probe = std::make_shared<Probe>();
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::TaskSet<int> set(co_await asio::this_coro::executor);
    // Four 10 s tasks stay pending while the 0 ms one is joined; the set then goes out of scope,
    // giving unwound 4 and completed 1.
    for (int i = 0; i < 4; ++i) set.spawn(long_task(probe, 10s));
    set.spawn(long_task(probe, 0ms));
    auto first = co_await set.join_next();
    EXPECT_EQ(first->value(), 5);
  }());
  wait_until(probe->unwound, 4);
  EXPECT_EQ(probe->unwound.load(), 4);
  EXPECT_EQ(probe->completed.load(), 1);
}

TEST(Task, CancelledJoinerStopsWaitingAndAbortsWhatItOwns) {
  qh_rt::Runtime rt;
  auto probe = std::make_shared<Probe>();
  auto r = rt.block_on(qh_rt::with_timeout(
      [](std::shared_ptr<Probe> p) -> asio::awaitable<void> {
        // The handle lives in this coroutine's frame, so when the 10 ms timeout ends the join, the
        // handle goes too and aborts the 10 s task.
        auto task = qh_rt::spawn(co_await asio::this_coro::executor, long_task(p, 10s));
        (void)co_await task.join();
      }(probe),
      10ms));
  EXPECT_FALSE(r);
  wait_until(probe->unwound, 1);
  EXPECT_EQ(probe->unwound.load(), 1);
}

}  // namespace

}  // namespace QH_TEST_FILE
