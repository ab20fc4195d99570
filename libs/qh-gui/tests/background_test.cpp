/*
 * Checks that results computed off the main thread come back to it through the application loop.
 * Some tests start a job with background_spawn and others post to a ThreadPool directly. A
 * coroutine then awaits the result while the test turns the loop with run_until_parked or run.
 * State captured by reference is declared before the tasks or pools that use it, so it outlives
 * them.
 */
#include "qh_gui/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

TEST(BackgroundTest, ResultsComeBackToTheMainThreadInOrder) {
  TestApp t;
  std::vector<std::string> log;
  auto decode = [&](std::string name) {
    // The job starts in the capture initialiser, before the coroutine exists, so "a" and "b" are
    // both under way before the loop first turns.
    return t->spawn([&log, name, bg = t->background_spawn([name] { return name + "!"; })](App&) mutable
                    -> Task<void> { log.push_back(co_await bg); });
  };
  Task<void> a = decode("a");
  Task<void> b = decode("b");
  t.run_until_parked();
  EXPECT_EQ(log, (std::vector<std::string>{"a!", "b!"}));
}

TEST(BackgroundTest, DroppedTaskDropsTheResult) {
  TestApp t;
  int runs = 0;
  {
    Task<int> job = t->background_spawn([&] { return ++runs; });
  }
  t.run_until_parked();
  EXPECT_EQ(runs, 1);  // the job ran; nobody was left to take its result
}

TEST(ThreadPoolTest, RunsJobsOnItsOwnThreadsAndFinishesThemBeforeEnding) {
  std::atomic<int> done = 0;
  std::mutex m;
  std::set<std::thread::id> threads;
  {
    ThreadPool pool(2);
    for (int i = 0; i < 50; ++i) {
      pool.post([&] {
        {
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
        }
        ++done;
      });
    }
  }
  // The pool's scope has ended, so its destructor has already waited for all 50 jobs.
  EXPECT_EQ(done.load(), 50);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_LE(threads.size(), 2u);
}

TEST(ThreadPoolTest, OneshotCompletedByAPoolThreadWakesTheLoop) {
  TestApp t;
  ThreadPool pool(2);
  int got = 0;
  t->run([&](App& cx) {
    auto [tx, rx] = cx.oneshot<int>();
    pool.post([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      tx.send(9);
    });
    cx.spawn([&got, rx = std::move(rx)](App& app) mutable -> Task<void> {
       // A sender dropped without a value would give -1, which tells that failure apart from the
       // expected 9.
       got = (co_await rx).value_or(-1);
       app.quit();
     }).detach();
  });
  EXPECT_EQ(got, 9);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
