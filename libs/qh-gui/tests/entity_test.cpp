/*
 * Checks how changes to shared state reach the code that watches it. Each test creates entities
 * through the App, changes them inside update, and records in a local what observers and
 * subscribers were told. A notify made during an update is held back until the outermost update
 * has ended, so the order of the log entries is what most of these checks rest on. Handles and
 * subscriptions are released in the middle of some tests to show what ends with them. Globals,
 * which are looked up by type, are covered last.
 */
#include "qh_gui/entity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

struct Counter {
  int n = 0;
};

// An event, not an entity's state: it is emitted by a Counter and picked out by its type.
struct Renamed {
  std::string name;
};

TEST(EntityTest, ObserversRunAfterTheUpdateThatNotifies) {
  TestApp t;
  App& cx = *t;
  auto counter = cx.new_entity<Counter>([](auto&) { return Counter{}; });
  std::vector<std::string> log;
  Subscription sub = cx.observe(counter, [&](Entity<Counter> e, App&) {
    log.push_back("observer saw " + std::to_string(e.read().n));
  });

  counter.update(cx, [&](Counter& c, Context<Counter>& ctx) {
    ++c.n;
    ctx.notify();
    log.push_back("update still running");
    ++c.n;
    ctx.notify();  // a second notify in the same update is delivered once
  });

  // The first notify came when n was 1, but the observer ran after the update and read the final
  // 2.
  EXPECT_EQ(log, (std::vector<std::string>{"update still running", "observer saw 2"}));

  // Without a notify the observer stays quiet; after the subscription ends too.
  counter.update(cx, [](Counter& c, auto&) { ++c.n; });
  sub.reset();
  counter.update(cx, [](Counter& c, Context<Counter>& ctx) {
    ++c.n;
    ctx.notify();
  });
  // Still the two entries from before: one update did not notify, and the other came after the
  // subscription had ended.
  EXPECT_EQ(log.size(), 2u);
}

TEST(EntityTest, NestedUpdatesDeliverAfterTheOutermostInOrder) {
  TestApp t;
  App& cx = *t;
  auto a = cx.new_entity<Counter>([](auto&) { return Counter{}; });
  auto b = cx.new_entity<Counter>([](auto&) { return Counter{}; });
  std::vector<std::string> log;
  Subscription sa = cx.observe(a, [&](auto, App&) { log.push_back("a"); });
  Subscription sb = cx.observe(b, [&](auto, App&) { log.push_back("b"); });

  a.update(cx, [&](Counter&, Context<Counter>& actx) {
    b.update(cx, [](Counter&, Context<Counter>& bctx) { bctx.notify(); });
    actx.notify();
    log.push_back("end of a");
  });
  // "b" notified first and is delivered first, yet it waits for the end of "a" although its own
  // update had already returned.
  EXPECT_EQ(log, (std::vector<std::string>{"end of a", "b", "a"}));
}

TEST(EntityTest, EntityObservingAnotherUpdatesItselfUntilReleased) {
  TestApp t;
  App& cx = *t;
  auto store = cx.new_entity<Counter>([](auto&) { return Counter{}; });
  std::vector<int> seen;
  {
    // The observation is made while the view is still being built. Detaching it means no
    // Subscription has to be kept, and its life is then tied to the view.
    auto view = cx.new_entity<Counter>([&](Context<Counter>& ctx) {
      ctx.observe(store, [&](Counter& self, Entity<Counter> s, Context<Counter>&) {
        self.n = s.read().n;
        seen.push_back(self.n);
      }).detach();
      return Counter{};
    });
    store.update(cx, [](Counter& c, Context<Counter>& ctx) {
      c.n = 5;
      ctx.notify();
    });
    EXPECT_EQ(view.read().n, 5);
  }
  // The view is gone: its observation ends with it.
  store.update(cx, [](Counter& c, Context<Counter>& ctx) {
    c.n = 6;
    ctx.notify();
  });
  EXPECT_EQ(seen, std::vector<int>{5});
}

TEST(EntityTest, WeakHandleUpdateFailsQuietlyAfterRelease) {
  TestApp t;
  App& cx = *t;
  WeakEntity<Counter> weak;
  {
    // The one strong handle, so the entity is released at the end of this block.
    auto strong = cx.new_entity<Counter>([](auto&) { return Counter{3}; });
    weak = strong.downgrade();
    // The callback's return value comes back wrapped, because the entity may already be gone.
    auto r = weak.update(cx, [](Counter& c, auto&) { return ++c.n; });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 4);
  }
  bool ran = false;
  auto r = weak.update(cx, [&](Counter&, auto&) { ran = true; });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EntityError::Released);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(weak.is_released());
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(EntityTest, SubscribersReceiveTypedEvents) {
  TestApp t;
  App& cx = *t;
  auto e = cx.new_entity<Counter>([](auto&) { return Counter{}; });
  std::vector<std::string> names;
  int counts = 0;
  Subscription s1 = cx.subscribe<Renamed>(e, [&](auto, const Renamed& ev, App&) { names.push_back(ev.name); });
  Subscription s2 = cx.subscribe<int>(e, [&](auto, const int&, App&) { ++counts; });
  e.update(cx, [](Counter&, Context<Counter>& ctx) {
    ctx.emit(Renamed{"one"});
    ctx.emit(Renamed{"two"});
  });
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  // The int subscriber watches the same entity but hears nothing, since both events were of type
  // Renamed.
  EXPECT_EQ(counts, 0);
}

// The default of 7 differs from the values set below, so each check shows where its value came
// from.
struct Settings {
  int volume = 7;
};

TEST(GlobalsTest, SetGetAndDefault) {
  TestApp t;
  App& cx = *t;
  EXPECT_FALSE(cx.has_global<Settings>());
  EXPECT_EQ(cx.try_global<Settings>(), nullptr);
  EXPECT_EQ(cx.global_or_default<Settings>().volume, 7);
  cx.set_global(Settings{3});
  EXPECT_EQ(cx.global<Settings>().volume, 3);
  // Writes through the returned reference, which changes the stored global itself, as the next
  // check shows.
  cx.global<Settings>().volume = 4;
  EXPECT_EQ(cx.global_or_default<Settings>().volume, 4);
  cx.remove_global<Settings>();
  EXPECT_FALSE(cx.has_global<Settings>());
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
