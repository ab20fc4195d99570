#include "qh_gui/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qh_gui/entity.hpp"
#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using std::chrono::milliseconds;

// Counts how many frames holding one are destroyed.
struct Guard {
  std::shared_ptr<int> dropped;
  explicit Guard(std::shared_ptr<int> d) : dropped(std::move(d)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { ++*dropped; }
};

TEST(TaskTest, DestroyedHandleCancelsTheTask) {
  TestApp t;
  auto dropped = std::make_shared<int>(0);
  bool finished = false;
  {
    Task<void> task = t->spawn([&, dropped](App& cx) -> Task<void> {
      Guard g(dropped);
      co_await cx.timer(milliseconds(100));
      finished = true;
    });
    t.run_until_parked();
    EXPECT_EQ(t->executor().live_tasks(), 1u);
    EXPECT_EQ(*dropped, 0);
  }
  EXPECT_EQ(*dropped, 1);  // the frame's locals went with the handle
  EXPECT_EQ(t->executor().live_tasks(), 0u);
  t.advance_clock(milliseconds(500));
  EXPECT_FALSE(finished);
}

TEST(TaskTest, CancellingAnOuterTaskCancelsItsInlineChildren) {
  TestApp t;
  auto dropped = std::make_shared<int>(0);
  auto child = [](App& cx, std::shared_ptr<int> d) -> Task<int> {
    Guard g(std::move(d));
    co_await cx.timer(milliseconds(50));
    co_return 1;
  };
  Task<int> task = t->spawn([&, dropped](App& cx) -> Task<int> {
    Guard g(dropped);
    co_return co_await child(cx, dropped);
  });
  t.run_until_parked();
  task.reset();
  EXPECT_EQ(*dropped, 2);
  t.advance_clock(milliseconds(100));  // the child's timer was withdrawn
}

TEST(TaskTest, HandleStoredInAnEntityIsReplacedFromInsideTheTask) {
  // A store keeps the handle of its task; the task itself stores a new one,
  // which cancels the running task once it next suspends.
  struct Store {
    Task<void> job;
    int steps = 0;
  };
  TestApp t;
  App& cx = *t;
  auto store = cx.new_entity<Store>([](auto&) { return Store{}; });
  store.update(cx, [](Store& s, Context<Store>& ctx) {
    s.job = ctx.spawn([](WeakEntity<Store> self, App& app) -> Task<void> {
      (void)self.update(app, [](Store& st, Context<Store>&) {
        ++st.steps;
        st.job = Task<void>();  // drops this very task's handle
      });
      co_await app.timer(milliseconds(10));
      (void)self.update(app, [](Store& st, auto&) { st.steps += 100; });
    });
  });
  t.advance_clock(milliseconds(50));
  EXPECT_EQ(store.read().steps, 1);
  EXPECT_EQ(t->executor().live_tasks(), 0u);
}

TEST(TaskTest, DetachedTaskRunsToItsEnd) {
  TestApp t;
  int value = 0;
  t->spawn([&](App& cx) -> Task<void> {
     co_await cx.timer(milliseconds(20));
     value = 7;
   }).detach();
  t.advance_clock(milliseconds(19));
  EXPECT_EQ(value, 0);
  t.advance_clock(milliseconds(1));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(t->executor().live_tasks(), 0u);
}

TEST(TaskTest, AwaitingSpawnedAndInlineTasksGivesTheirResults) {
  TestApp t;
  auto twice = [](App& cx, int v) -> Task<int> {
    co_await cx.timer(milliseconds(5));
    co_return v * 2;
  };
  Task<int> inner = t->spawn([&](App& cx) { return twice(cx, 4); });
  Task<std::string> outer = t->spawn([&](App& cx) -> Task<std::string> {
    int a = co_await inner;           // a spawned task, awaited once
    int b = co_await twice(cx, a);    // a coroutine run inline
    co_return std::to_string(a) + "," + std::to_string(b);
  });
  t.advance_clock(milliseconds(20));
  ASSERT_TRUE(outer.is_ready());
  std::string result;
  t->spawn([&](App&) -> Task<void> { result = co_await outer; }).detach();
  t.run_until_parked();
  EXPECT_EQ(result, "8,16");
}

TEST(TaskTest, ExceptionReachesTheAwaiter) {
  TestApp t;
  std::string caught;
  Task<int> failing = t->spawn([](App&) -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  });
  t->spawn([&](App&) -> Task<void> {
     try {
       (void)co_await failing;
     } catch (const std::runtime_error& e) {
       caught = e.what();
     }
   }).detach();
  t.run_until_parked();
  EXPECT_EQ(caught, "boom");
}

TEST(TaskDeathTest, DetachedTaskThatThrowsEndsTheProgram) {
  EXPECT_DEATH(
      {
        TestApp t;
        t->spawn([](App&) -> Task<void> {
           throw std::runtime_error("lost");
           co_return;
         }).detach();
        t.run_until_parked();
      },
      "detached task ended with an exception");
}

TEST(TimerTest, TimersFireInVirtualTimeInOrder) {
  TestApp t;
  const Instant start = t.now();
  std::vector<std::string> log;
  auto wait_then_log = [&](std::string name, int ms) {
    t->spawn([&log, &start, name, ms](App& cx) -> Task<void> {
       co_await cx.timer(milliseconds(ms));
       auto at = std::chrono::duration_cast<milliseconds>(cx.now() - start).count();
       log.push_back(name + "@" + std::to_string(at));
     }).detach();
  };
  wait_then_log("c", 300);
  wait_then_log("a", 100);
  wait_then_log("b1", 200);
  wait_then_log("b2", 200);  // same deadline: creation order
  wait_then_log("z", 0);
  t.run_until_parked();
  EXPECT_EQ(log, std::vector<std::string>{"z@0"});
  t.advance_clock(milliseconds(150));
  EXPECT_EQ(log, (std::vector<std::string>{"z@0", "a@100"}));
  t.advance_clock(milliseconds(1000));
  EXPECT_EQ(log, (std::vector<std::string>{"z@0", "a@100", "b1@200", "b2@200", "c@300"}));
  EXPECT_EQ(t.now() - start, milliseconds(1150));
}

TEST(TimerTest, TimerAtAnInstantInThePastResumesOnTheNextTurn) {
  TestApp t;
  int step = 0;
  t->spawn([&](App& cx) -> Task<void> {
     co_await cx.timer_at(cx.now() - milliseconds(5));
     step = 1;
     co_await cx.timer_at(cx.now() + milliseconds(5));
     step = 2;
   }).detach();
  t.run_until_parked();
  EXPECT_EQ(step, 1);
  t.advance_clock(milliseconds(5));
  EXPECT_EQ(step, 2);
}

TEST(TimerTest, RepeatingTaskTicksOncePerInterval) {
  TestApp t;
  int ticks = 0;
  Task<void> ticker = t->spawn([&](App& cx) -> Task<void> {
    for (;;) {
      co_await cx.timer(milliseconds(16));
      ++ticks;
    }
  });
  t.advance_clock(milliseconds(100));
  EXPECT_EQ(ticks, 6);
  ticker.reset();
  t.advance_clock(milliseconds(100));
  EXPECT_EQ(ticks, 6);
}

TEST(FirstOfTest, EarlierTaskWinsAndTheOtherIsCancelled) {
  struct Case {
    int a_ms;
    int b_ms;
    std::size_t winner;
  };
  for (const Case& c : {Case{10, 20, 0}, Case{30, 20, 1}, Case{15, 15, 0}}) {
    SCOPED_TRACE(testing::Message() << c.a_ms << " vs " << c.b_ms);
    TestApp t;
    auto dropped = std::make_shared<int>(0);
    auto sleeper = [dropped](App& cx, int ms) -> Task<int> {
      Guard g(dropped);
      co_await cx.timer(milliseconds(ms));
      co_return ms;
    };
    Task<std::variant<int, int>> race = t->first_of(sleeper(*t, c.a_ms), sleeper(*t, c.b_ms));
    t.advance_clock(milliseconds(std::min(c.a_ms, c.b_ms)));
    ASSERT_TRUE(race.is_ready());
    EXPECT_EQ(*dropped, 2);  // the winner ended, the loser was cancelled
    std::variant<int, int> result;
    t->spawn([&](App&) -> Task<void> { result = co_await race; }).detach();
    t.run_until_parked();
    EXPECT_EQ(result.index(), c.winner);
  }
}

TEST(FirstOfTest, VoidTaskAgainstAValue) {
  TestApp t;
  auto quick = [](App& cx) -> Task<void> { co_await cx.timer(milliseconds(1)); };
  auto slow = [](App& cx) -> Task<int> {
    co_await cx.timer(milliseconds(3000));
    co_return 1;
  };
  auto race = t->first_of(quick(*t), slow(*t));
  t.advance_clock(milliseconds(1));
  EXPECT_TRUE(race.is_ready());
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
