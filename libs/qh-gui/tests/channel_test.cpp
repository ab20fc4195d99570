/*
 * Exercises the ways another thread can hand something to the main loop: a channel for many
 * values, a oneshot for a single one, and a posted callback. Most tests move the receiving end
 * into a coroutine, send, and then call run_until_parked. Joining the sending thread before
 * turning the loop means everything is already queued, so the outcome does not depend on timing.
 * One test instead lets the loop itself sleep until the send arrives.
 */
#include "qh_gui/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using std::chrono::milliseconds;

TEST(ChannelTest, FilledFromAnotherThreadWakesAMainThreadTask) {
  TestApp t;
  auto [tx, rx] = t->channel<int>();
  std::vector<int> got;
  bool closed = false;
  const std::thread::id main_id = std::this_thread::get_id();
  bool always_on_main = true;
  Task<void> reader = t->spawn([&, rx = std::move(rx)](App&) mutable -> Task<void> {
    for (;;) {
      std::optional<int> v = co_await rx.recv();
      // Checked after every resumption, including the last one that reports the closed channel, so
      // a single resume on the producer thread would leave the flag false.
      always_on_main = always_on_main && std::this_thread::get_id() == main_id;
      if (!v) break;
      got.push_back(*v);
    }
    closed = true;
  });
  // Parks the reader in recv while the channel is empty, so the sends that follow have to wake a
  // waiting task.
  t.run_until_parked();
  EXPECT_TRUE(got.empty());

  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(tx.send(i));
  });
  producer.join();  // the last sender is gone with the thread
  t.run_until_parked();

  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(always_on_main);
}

TEST(ChannelTest, RunningLoopSleepsUntilAnotherThreadSends) {
  // The loop itself (not the test) waits for the post from the other thread.
  TestApp t;
  auto [tx, rx] = t->channel<std::string>();
  std::string got;
  std::thread producer;
  t->run([&, rx = std::move(rx), tx = std::move(tx)](App& cx) mutable {
    // The thread object lives outside the callback so that it can be joined after run returns. Its
    // delay gives the loop time to go idle before the value arrives.
    producer = std::thread([tx = std::move(tx)] {
      std::this_thread::sleep_for(milliseconds(20));
      tx.send("hello");
    });
    cx.spawn([&got, rx = std::move(rx)](App& app) mutable -> Task<void> {
       got = (co_await rx.recv()).value_or("closed");
       app.quit();
     }).detach();
  });
  producer.join();
  EXPECT_EQ(got, "hello");
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGoneAndCancelledWaitIsWithdrawn) {
  TestApp t;
  auto ch = t->channel<int>();
  Sender<int> tx = ch.sender;
  {
    Task<void> waiting = t->spawn([rx = std::move(ch.receiver)](App&) mutable -> Task<void> {
      (void)co_await rx.recv();
    });
    // The task has to reach recv first; otherwise leaving the block would drop a task that never
    // began to wait.
    t.run_until_parked();
  }  // cancelled while waiting; the receiver went with its frame
  EXPECT_FALSE(tx.send(1));
  // Turns the loop once more, so that a wake-up left behind by the cancelled wait would show
  // itself here.
  t.run_until_parked();
}

TEST(ChannelTest, ValuesQueuedBeforeAwaitingAreReceivedWithoutWaiting) {
  TestApp t;
  auto [tx, rx] = t->channel<int>();
  tx.send(1);
  tx.send(2);
  // Takes 1 and leaves 2 queued, so the recv in the task below finds its value at once.
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  int second = 0;
  t->spawn([&, rx = std::move(rx)](App&) mutable -> Task<void> { second = (co_await rx.recv()).value(); })
      .detach();
  t.run_until_parked();
  EXPECT_EQ(second, 2);
}

TEST(OneshotTest, CompletedOnAnotherThreadResumesOnTheMainThread) {
  TestApp t;
  auto [tx, rx] = t->oneshot<int>();
  std::optional<int> got;
  Task<void> waiter = t->spawn([&, rx = std::move(rx)](App&) mutable -> Task<void> { got = co_await rx; });
  t.run_until_parked();
  std::thread core([tx = std::move(tx)]() mutable { tx.send(42); });
  core.join();
  EXPECT_FALSE(got.has_value());  // nothing runs until the loop turns
  t.run_until_parked();
  EXPECT_EQ(got, std::optional<int>(42));
}

TEST(OneshotTest, DroppedSenderGivesNothing) {
  TestApp t;
  auto os = t->oneshot<int>();
  bool done = false;
  // Starts with a value, so the empty result at the end must have been written by the task.
  std::optional<int> got = 5;
  t->spawn([&, rx = std::move(os.receiver)](App&) mutable -> Task<void> {
     got = co_await rx;
     done = true;
   }).detach();
  t.run_until_parked();
  { auto gone = std::move(os.sender); }
  t.run_until_parked();
  EXPECT_TRUE(done);
  EXPECT_FALSE(got.has_value());
}

TEST(MainThreadTest, PostsRunOnTheLoopAndFailAfterTheApplicationEnds) {
  // Declared outside the block so that the handle outlives the application it came from.
  std::optional<MainThread> main;
  int ran = 0;
  {
    TestApp t;
    main = t->main_thread();
    std::thread other([&] { EXPECT_TRUE(main->post([&](App&) { ++ran; })); });
    other.join();
    EXPECT_EQ(ran, 0);
    t.run_until_parked();
    EXPECT_EQ(ran, 1);
  }
  EXPECT_FALSE(main->post([&](App&) { ++ran; }));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
