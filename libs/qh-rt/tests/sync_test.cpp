#include "qh_rt/mutex.hpp"
#include "qh_rt/semaphore.hpp"

#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <vector>

namespace QH_TEST_FILE {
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

// Runs every ready handler of a one-thread context, so that each task just
// spawned has reached its first wait: arrival order without timing.
void settle(asio::io_context& ctx) {
  ctx.restart();
  ctx.poll();
}

asio::awaitable<void> yield() { co_await asio::post(asio::use_awaitable); }

asio::awaitable<void> locker(qh_rt::AsyncMutex& mutex, Log& log, int id) {
  auto guard = co_await mutex.lock();
  log.add(id);
  co_await yield();  // others get a chance to barge in while it is held
}

asio::awaitable<void> taker(qh_rt::AsyncSemaphore& semaphore, Log& log, int id, std::size_t count) {
  auto permit = co_await semaphore.acquire(count);
  log.add(id);
  co_await yield();
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  asio::io_context ctx;
  qh_rt::AsyncMutex mutex;
  Log log;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  std::vector<qh_rt::Task<void>> tasks;
  for (int id = 0; id < 6; ++id) {
    tasks.push_back(qh_rt::spawn(ctx.get_executor(), locker(mutex, log, id)));
    settle(ctx);
  }
  EXPECT_TRUE(log.order.empty());
  held->unlock();
  settle(ctx);
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncSemaphore, FairOrderLargeRequestIsNotOvertaken) {
  asio::io_context ctx;
  qh_rt::AsyncSemaphore semaphore(3);
  Log log;
  auto all = semaphore.try_acquire(3);
  ASSERT_TRUE(all);
  EXPECT_EQ(semaphore.available(), 0u);
  std::vector<qh_rt::Task<void>> tasks;
  int id = 0;
  for (std::size_t count : {2u, 3u, 1u, 1u}) {  // asks for 2, 3, 1, 1 permits in this order
    tasks.push_back(qh_rt::spawn(ctx.get_executor(), taker(semaphore, log, id++, count)));
    settle(ctx);
  }
  // 0 takes 2; 1 wants 3 and must wait for all of them; 2 and 3 could fit
  // in the one left over but may not overtake 1.
  all->release();
  settle(ctx);
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(semaphore.available(), 3u);
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueueAndTakesNothing) {
  asio::io_context ctx;
  qh_rt::AsyncSemaphore semaphore(1);
  Log log;
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held);
  auto big = qh_rt::spawn(ctx.get_executor(), taker(semaphore, log, 0, 5));
  settle(ctx);
  auto small = qh_rt::spawn(ctx.get_executor(), taker(semaphore, log, 1, 1));
  settle(ctx);
  big.abort();  // the head of the queue goes; the one behind must not stay stuck
  settle(ctx);
  held->release();
  settle(ctx);
  EXPECT_EQ(log.order, (std::vector<int>{1}));
  EXPECT_TRUE(big.is_finished());
  EXPECT_TRUE(small.is_finished());
  EXPECT_EQ(semaphore.available(), 1u);

  // A waiter that times out takes nothing either.
  qh_rt::Runtime rt;
  auto taken = semaphore.try_acquire();
  auto timed_out = rt.block_on(qh_rt::with_timeout(semaphore.acquire(), 5ms));
  EXPECT_FALSE(timed_out);
  taken->release();
  EXPECT_EQ(semaphore.available(), 1u);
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
        co_await qh_rt::run_blocking([] { std::this_thread::sleep_for(2ms); });
        --in;
      }(semaphore, inside, peak));
    }
    co_await set.join_all();
  }());
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
}

}  // namespace

}  // namespace QH_TEST_FILE
