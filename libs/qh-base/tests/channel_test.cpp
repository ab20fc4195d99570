/*
 * Exercises the channel and the one-shot sender, both across threads and by direct calls on the
 * shared state. The tests supply their own waker, a Ring that rings a Bell: a receiver that finds
 * neither a value nor the end leaves one behind and sleeps until it is rung. Dropping the sender
 * and receiver handles is part of what is tested, so their scopes matter.
 */
#include "qh_base/channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QH_TEST_FILE {
namespace {

// A receiver that blocks its thread until woken.
struct Bell {
  std::mutex mutex;
  std::condition_variable rung;
  // Guarded by the mutex. Because rings are counted, one that comes before wait_for is not lost:
  // the wait then returns at once.
  int rings = 0;

  void ring() {
    std::lock_guard lock(mutex);
    ++rings;
    rung.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock lock(mutex);
    rung.wait(lock, [&] { return rings >= n; });
  }
};

// Shares ownership of the bell, so a ring that comes late still finds it alive.
struct Ring {
  std::shared_ptr<Bell> bell;
  void operator()() const { bell->ring(); }
};

template <class T>
using State = qh_base::ChannelState<T, Ring>;
template <class T>
using Sender = qh_base::ChannelSender<T, Ring>;
template <class T>
using ReceiverEnd = qh_base::ChannelReceiverEnd<T, Ring>;

// The next value or the end, sleeping on the bell while there is neither.
template <class T>
typename State<T>::Taken take_blocking(State<T>& state) {
  for (;;) {
    // A fresh bell each round, so a late ring meant for an earlier round cannot end this wait.
    auto bell = std::make_shared<Bell>();
    std::uint64_t ticket = 0;
    auto taken = state.take_or_wait([&] { return Ring{bell}; }, ticket);
    if (taken.value || taken.ended) return taken;
    bell->wait_for(1);
  }
}

TEST(Channel, ThreadsSendReceiverWakesForEachAndEndsWithTheLastSender) {
  auto state = std::make_shared<State<std::pair<int, int>>>();
  // Not read from, but it must stay alive: once the receiver end is gone, sends fail.
  ReceiverEnd<std::pair<int, int>> rx(state);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  {
    // Scoped so that tx is gone before the receive loop starts. A sender still alive here would
    // keep the end from coming, and the loop would not stop.
    Sender<std::pair<int, int>> tx(state);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([sender = tx, t] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send({t, i}));
      });
    }
  }  // only the threads' copies remain
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (;;) {
    auto taken = take_blocking(*state);
    if (taken.ended) break;
    ASSERT_TRUE(taken.value);
    // Threads may interleave, but the values of one thread must arrive in the order sent. next[t]
    // is the number expected from thread t, so a lost, repeated or swapped value fails here.
    EXPECT_EQ(taken.value->second, next[static_cast<std::size_t>(taken.value->first)]++);
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(Channel, CloseKeepsTheQueueAndADroppedReceiverDropsIt) {
  auto state = std::make_shared<State<std::string>>();
  Sender<std::string> tx(state);
  {
    ReceiverEnd<std::string> rx(state);
    EXPECT_TRUE(tx.send("a"));
    EXPECT_TRUE(tx.send("b"));
    // Closed while "a" and "b" are still queued: new sends fail, yet both values can be taken
    // before the end is reported.
    state->close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("c"));
    EXPECT_EQ(state->try_take(), "a");
    auto b = state->take();
    EXPECT_EQ(b.value, "b");
    auto end = state->take();
    EXPECT_FALSE(end.value);
    EXPECT_TRUE(end.ended);  // closed with senders left: ended all the same
  }
  auto other = std::make_shared<State<std::string>>();
  Sender<std::string> tx2(other);
  EXPECT_TRUE(tx2.send("queued"));
  { ReceiverEnd<std::string> gone(other); }
  EXPECT_FALSE(tx2.send("late"));
  // Unlike close, dropping the receiver discards what was queued.
  EXPECT_EQ(other->try_take(), std::nullopt);
}

TEST(Channel, AWithdrawnWaiterIsNotWokenAndLaterWaitsAre) {
  auto state = std::make_shared<State<int>>();
  ReceiverEnd<int> rx(state);
  Sender<int> tx(state);
  auto first = std::make_shared<Bell>();
  std::uint64_t ticket = 0;
  // Nothing is queued, so this arms the first bell and sets the ticket that withdraw needs.
  EXPECT_FALSE(state->take_or_wait([&] { return Ring{first}; }, ticket).value);
  state->withdraw(ticket);
  EXPECT_TRUE(tx.send(1));
  // Read without the lock, which is fine as this test runs on one thread.
  EXPECT_EQ(first->rings, 0);
  EXPECT_EQ(state->try_take(), 1);

  // A later wait replaces an earlier one; withdrawing the earlier ticket
  // leaves the later waiter armed.
  auto second = std::make_shared<Bell>();
  auto third = std::make_shared<Bell>();
  std::uint64_t t2 = 0, t3 = 0;
  (void)state->take_or_wait([&] { return Ring{second}; }, t2);
  (void)state->take_or_wait([&] { return Ring{third}; }, t3);
  // t2 is out of date by now, so this must not disarm the third bell.
  state->withdraw(t2);
  { Sender<int> last = std::move(tx); }  // the last sender wakes the receiver
  EXPECT_EQ(second->rings, 0);
  EXPECT_EQ(third->rings, 1);
  EXPECT_TRUE(state->take().ended);
}

TEST(OneShot, OneValueThenTheEndAndNothingWhenDroppedUnsent) {
  using OneShotSender = qh_base::OneShotSender<int, Ring>;
  auto state = std::make_shared<State<int>>();
  ReceiverEnd<int> rx(state);
  OneShotSender tx(state);
  std::thread worker([sender = std::move(tx)]() mutable { EXPECT_TRUE(sender.send(42)); });
  // May run before or after the worker's send, and must give 42 either way.
  EXPECT_EQ(take_blocking(*state).value, 42);
  worker.join();
  EXPECT_TRUE(state->take().ended);  // taken once

  auto unsent = std::make_shared<State<int>>();
  ReceiverEnd<int> rx2(unsent);
  // The thread does nothing. Its closure owns the only sender, and destroying that unsent is what
  // ends the channel.
  std::thread dropper([sender = OneShotSender(unsent)] {});
  auto nothing = take_blocking(*unsent);
  dropper.join();
  EXPECT_FALSE(nothing.value);
  EXPECT_TRUE(nothing.ended);

  auto orphan = std::make_shared<State<int>>();
  OneShotSender tx3(orphan);
  { ReceiverEnd<int> gone(orphan); }
  // Fails because the receiver is gone, and still uses up the sender for the next call.
  EXPECT_FALSE(tx3.send(1));
  EXPECT_FALSE(tx3.send(2));  // spent
}

}  // namespace
}  // namespace QH_TEST_FILE
