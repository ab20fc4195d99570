#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace QH_TEST_FILE {
using namespace std::chrono_literals;

namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, WorkersAndBlockingThreadsAreNamed) {
  qh_rt::Runtime rt;
  auto names = rt.block_on([]() -> asio::awaitable<std::pair<std::string, std::string>> {
    std::string worker = thread_name();
    std::string blocking = co_await qh_rt::run_blocking([] { return thread_name(); });
    co_return std::pair{worker, blocking};
  }());
  EXPECT_EQ(names.first, "qh-io");
  EXPECT_EQ(names.second, "qh-blocking");
}

TEST(Runtime, BlockOnRethrowsAndRefusesAfterShutdown) {
  qh_rt::Runtime rt;
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }()),
               std::runtime_error);
  rt.shutdown();
  rt.shutdown();  // twice does nothing more
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<int> { co_return 1; }()), std::logic_error);
}

TEST(Runtime, ShutdownWithTasksStillWaitingLeavesNothingBehind) {
  // Tasks suspended forever on a channel, a token and a semaphore are
  // destroyed with the runtime (the ASan run checks that nothing leaks).
  auto [tx, rx] = qh_rt::make_channel<int>();
  qh_rt::CancellationToken never;
  qh_rt::AsyncSemaphore empty(0);
  qh_rt::Task<void> outlives_runtime;
  {
    qh_rt::Runtime rt;
    outlives_runtime = rt.spawn(qh_rt::sleep(10s));
    rt.spawn([](qh_rt::Receiver<int> r) -> asio::awaitable<void> { (void)co_await r.receive(); }(std::move(rx)))
        .detach();
    rt.spawn([](qh_rt::CancellationToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(never)).detach();
    rt.spawn([](qh_rt::AsyncSemaphore& s) -> asio::awaitable<void> { auto p = co_await s.acquire(); }(empty)).detach();
    std::this_thread::sleep_for(10ms);
    rt.shutdown();
  }
  EXPECT_FALSE(tx.send(1));  // the receiver went with its task
  EXPECT_TRUE(outlives_runtime.is_finished());  // destroyed unfinished: dropping the handle is safe
}

TEST(RunBlocking, ResultsExceptionsAndPoolLimit) {
  qh_rt::Runtime rt({.worker_threads = 2, .max_blocking_threads = 3});
  EXPECT_EQ(rt.block_on(qh_rt::run_blocking([] { return 42; })), 42);
  EXPECT_THROW(rt.block_on(qh_rt::run_blocking([]() -> int { throw std::out_of_range("x"); })), std::out_of_range);

  // Ten jobs that overlap run on at most three threads, all of them off the workers.
  std::atomic<int> running = 0, peak = 0;
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::TaskSet<bool> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 10; ++i) {
      set.spawn(qh_rt::run_blocking([&] {
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return !qh_rt::Runtime::on_worker_thread();
      }));
    }
    for (auto& r : co_await set.join_all()) EXPECT_TRUE(r.value());
  }());
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2);
}

TEST(RunBlocking, AbandonedWaitResumesAtOnceAndShutdownWaitsForRunningWork) {
  qh_rt::Runtime rt;
  std::atomic<bool> started = false, release = false, finished = false;
  qh_rt::CancellationToken stop;
  std::thread canceller([&] {
    while (!started) std::this_thread::sleep_for(1ms);
    stop.cancel();  // abandons the wait while the job runs
  });
  auto result = rt.block_on(qh_rt::with_cancel(qh_rt::run_blocking([&] {
                                                 started = true;
                                                 while (!release) std::this_thread::sleep_for(1ms);
                                                 finished = true;
                                                 return 1;
                                               }),
                                               stop));
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), qh_rt::Interrupted::Cancelled);
  EXPECT_FALSE(finished);
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    release = true;
  });
  rt.shutdown();  // waits for the job that already runs
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(RunBlocking, BoundedShutdownAbandonsWorkThatOutlivesTheLimit) {
  // The job ends only after the runtime is gone; it must still find its pool.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  {
    qh_rt::Runtime rt;
    rt.spawn([](auto s, auto r, auto f) -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a capturing lambda made inside a co_await twice.
        auto job = [s, r, f] {
          *s = true;
          while (!*r) std::this_thread::sleep_for(1ms);
          *f = true;
        };
        co_await qh_rt::run_blocking(std::move(job));
      }(started, release, finished))
        .detach();
    while (!*started) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(rt.shutdown(20ms));
    EXPECT_FALSE(*finished);
  }
  *release = true;
  while (!*finished) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);  // the thread leaves its pool loop
}

TEST(RunBlocking, BoundedShutdownJoinsWorkThatEndsInTime) {
  qh_rt::Runtime rt;
  std::atomic<bool> finished = false;
  rt.block_on([](std::atomic<bool>& f) -> asio::awaitable<void> {
    co_await qh_rt::run_blocking([&f] { f = true; });
  }(finished));
  EXPECT_TRUE(rt.shutdown(30s));  // returns as soon as the threads have ended
  EXPECT_TRUE(finished);
  EXPECT_TRUE(rt.shutdown(30s));  // twice: nothing more, still nothing abandoned
}

TEST(RunBlocking, BoundedStopCountsAThreadThatEndsWhileQueuedJobsAreDropped) {
  // The one thread runs a job until a queued job is dropped by the stop; that
  // job's captures end the running one and the thread leaves before the stop
  // looks again. The stop must still see every thread ended, not wait out its
  // limit and abandon them.
  asio::io_context context;
  qh_rt::BlockingPool pool(context, 1, "qh-stop-test");
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> running = false;
  ASSERT_TRUE(pool.submit([&running, release] {
    running = true;
    while (!*release) std::this_thread::sleep_for(1ms);
  }));
  struct ReleaseWhenDropped {
    std::shared_ptr<std::atomic<bool>> release;
    ReleaseWhenDropped(std::shared_ptr<std::atomic<bool>> r) : release(std::move(r)) {}
    ReleaseWhenDropped(ReleaseWhenDropped&& other) noexcept : release(std::move(other.release)) {}
    ~ReleaseWhenDropped() {
      if (!release) return;
      *release = true;
      std::this_thread::sleep_for(100ms);  // the thread leaves meanwhile
    }
  };
  ASSERT_TRUE(pool.submit([guard = ReleaseWhenDropped(release)] { ADD_FAILURE() << "a dropped job ran"; }));
  while (!running) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(pool.stop_for(5s));
}

TEST(CancellationToken, CancelWakesPendingWaitsAtOnce) {
  qh_rt::Runtime rt;
  qh_rt::CancellationToken token;
  auto start = std::chrono::steady_clock::now();
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto slept = rt.block_on(qh_rt::sleep(10s, token));
  canceller.join();
  EXPECT_EQ(slept, qh_rt::SleepResult::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(token.is_cancelled());
  // Already cancelled: cancelled() and sleep complete without waiting.
  rt.block_on(token.cancelled());
  EXPECT_EQ(rt.block_on(qh_rt::sleep(10s, token)), qh_rt::SleepResult::Cancelled);
}

TEST(CancellationToken, ParentsCancelChildrenNotTheReverse) {
  qh_rt::CancellationToken root;
  auto child = root.child_token();
  auto grandchild = child.child_token();
  auto sibling = root.child_token();

  sibling.cancel();
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  // The grandchild still hears the root when its own parent handle is gone.
  child = qh_rt::CancellationToken();
  root.cancel();
  root.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  EXPECT_TRUE(root.child_token().is_cancelled());

  auto copy = root;
  EXPECT_TRUE(copy == root);
}

TEST(Time, SleepAndTimeoutRaces) {
  qh_rt::Runtime rt;
  auto value_in_time = rt.block_on(qh_rt::with_timeout(
      []() -> asio::awaitable<int> {
        co_await qh_rt::sleep(1ms);
        co_return 7;
      }(),
      10s));
  ASSERT_TRUE(value_in_time);
  EXPECT_EQ(*value_in_time, 7);

  auto too_slow = rt.block_on(qh_rt::with_timeout(qh_rt::sleep(10s), 10ms));
  ASSERT_FALSE(too_slow);
  EXPECT_EQ(too_slow.error(), qh_rt::Interrupted::TimedOut);
  EXPECT_STREQ(qh_rt::to_string(too_slow.error()), "time-out");

  // An exception of the work wins over a later time-out.
  EXPECT_THROW(rt.block_on(qh_rt::with_timeout(
                   []() -> asio::awaitable<void> {
                     throw std::runtime_error("failed");
                     co_return;
                   }(),
                   10s)),
               std::runtime_error);

  qh_rt::CancellationToken token;
  auto cancelled = rt.block_on([&]() -> asio::awaitable<std::expected<void, qh_rt::Interrupted>> {
    auto canceller = qh_rt::spawn(co_await asio::this_coro::executor, [](qh_rt::CancellationToken t) -> asio::awaitable<void> {
      co_await qh_rt::sleep(5ms);
      t.cancel();
    }(token));
    co_return co_await qh_rt::with_timeout(qh_rt::sleep(10s), 10s, token);
  }());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), qh_rt::Interrupted::Cancelled);
  // With the token already cancelled, the work never starts.
  bool started = false;
  auto refused = rt.block_on(qh_rt::with_cancel(
      [&]() -> asio::awaitable<void> {
        started = true;
        co_return;
      }(),
      token));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(started);
}

TEST(Time, FirstOfHasAFixedOrder) {
  qh_rt::Runtime rt;
  auto immediate = []() -> asio::awaitable<int> { co_return 1; };
  auto r = rt.block_on(qh_rt::first_of(immediate(), immediate()));
  EXPECT_EQ(r.index(), 0u);
  auto later = rt.block_on(qh_rt::first_of(qh_rt::sleep(10s), immediate()));
  EXPECT_EQ(later.index(), 1u);
  EXPECT_EQ(std::get<1>(later), 1);
}

}  // namespace

}  // namespace QH_TEST_FILE
