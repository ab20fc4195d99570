#include "qh_rt/mutex.hpp"
#include "qh_rt/semaphore.hpp"

#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records the order in which coroutines got through.
struct Log {
  std::mutex mutex;
  std::vector<int> order;
  void add(int id) {
    std::lock_guard lock(mutex);
    order.push_back(id);
  }
};

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  qh_rt::Runtime rt;
  Log log;
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::AsyncMutex mutex;
    auto executor = co_await asio::this_coro::executor;
    auto held = co_await mutex.lock();
    EXPECT_FALSE(mutex.try_lock());
    qh_rt::TaskSet<void> set(executor);
    for (int id = 0; id < 6; ++id) {
      set.spawn([](qh_rt::AsyncMutex& m, Log& l, int n) -> asio::awaitable<void> {
        auto guard = co_await m.lock();
        l.add(n);
        co_await qh_rt::sleep(1ms);
      }(mutex, log, id));
      co_await qh_rt::sleep(2ms);  // let it queue before the next one
    }
    held.unlock();
    co_await set.join_all();
    EXPECT_TRUE(mutex.try_lock());
  }());
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(AsyncSemaphore, FairOrderLargeRequestIsNotOvertaken) {
  qh_rt::Runtime rt;
  Log log;
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::AsyncSemaphore semaphore(3);
    auto executor = co_await asio::this_coro::executor;
    auto all = co_await semaphore.acquire(3);
    EXPECT_EQ(semaphore.available(), 0u);
    qh_rt::TaskSet<void> set(executor);
    // Asks for 2, 3, 1, 1 permits in this order.
    int id = 0;
    for (std::size_t n : {2u, 3u, 1u, 1u}) {
      set.spawn([](qh_rt::AsyncSemaphore& s, Log& l, int who, std::size_t count) -> asio::awaitable<void> {
        auto permit = co_await s.acquire(count);
        l.add(who);
        co_await qh_rt::sleep(2ms);
      }(semaphore, log, id++, n));
      co_await qh_rt::sleep(2ms);
    }
    // With 1 free permit nobody may pass: the head wants 2.
    all.release();
    co_await set.join_all();
    EXPECT_EQ(semaphore.available(), 3u);
  }());
  // 0 (2 permits) first; 1 (3 permits) must wait for all three, and 2, 3
  // behind it may not overtake it.
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueueAndTakesNothing) {
  qh_rt::Runtime rt;
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::AsyncSemaphore semaphore(1);
    auto held = co_await semaphore.acquire();
    // A waiter for the only permit times out.
    auto timed_out = co_await qh_rt::with_timeout(semaphore.acquire(), 5ms);
    EXPECT_FALSE(timed_out);
    // A big waiter is cancelled; the one behind it must not stay stuck.
    auto executor = co_await asio::this_coro::executor;
    auto big = qh_rt::spawn(executor, [](qh_rt::AsyncSemaphore& s) -> asio::awaitable<void> {
      auto p = co_await s.acquire(5);
    }(semaphore));
    co_await qh_rt::sleep(2ms);
    auto small = qh_rt::spawn(executor, [](qh_rt::AsyncSemaphore& s) -> asio::awaitable<int> {
      auto p = co_await s.acquire(1);
      co_return 1;
    }(semaphore));
    co_await qh_rt::sleep(2ms);
    big.abort();
    held.release();
    auto got = co_await qh_rt::with_timeout(small.join(), 5s);
    EXPECT_TRUE(got && got->value() == 1);
    auto big_result = co_await big.join();
    EXPECT_TRUE(!big_result && big_result.error().is_cancelled());
    EXPECT_EQ(semaphore.available(), 1u);
  }());
}

TEST(AsyncSemaphore, PermitsFromManyThreadsNeverExceedTheLimit) {
  qh_rt::Runtime rt({.worker_threads = 2, .max_blocking_threads = 8});
  std::atomic<int> inside = 0, peak = 0;
  rt.block_on([&]() -> asio::awaitable<void> {
    qh_rt::AsyncSemaphore semaphore(2);
    qh_rt::TaskSet<void> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 20; ++i) {
      set.spawn([](qh_rt::AsyncSemaphore& s, std::atomic<int>& in, std::atomic<int>& top) -> asio::awaitable<void> {
        auto permit = co_await s.acquire();
        int now = ++in;
        int seen = top.load();
        while (now > seen && !top.compare_exchange_weak(seen, now)) {
        }
        co_await qh_rt::run_blocking([] { std::this_thread::sleep_for(1ms); });
        --in;
      }(semaphore, inside, peak));
    }
    co_await set.join_all();
  }());
  EXPECT_EQ(peak.load(), 2);
}

}  // namespace
