#include "qh_rt/channel.hpp"

#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace QH_TEST_FILE {
using namespace std::chrono_literals;

namespace {

TEST(Channel, ManyThreadsSendReceiverGetsAllInPerSenderOrder) {
  qh_rt::Runtime rt;
  auto [tx, rx] = qh_rt::make_channel<std::pair<int, int>>();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sender = tx, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send({t, i}));
    });
  }
  { auto drop = std::move(tx); }  // only the threads' senders remain
  auto received = rt.block_on([](qh_rt::Receiver<std::pair<int, int>>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (auto item = co_await r.receive()) {
      EXPECT_EQ(item->second, next[item->first]++);
      ++count;
    }
    co_return std::vector<int>{count};
  }(rx));
  for (auto& t : threads) t.join();
  EXPECT_EQ(received[0], kThreads * kEach);
}

TEST(Channel, CloseDrainsThenEndsAndRefusesSends) {
  qh_rt::Runtime rt;
  auto [tx, rx] = qh_rt::make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  rx.close();
  EXPECT_FALSE(tx.send(3));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rt.block_on(rx.receive()), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rt.block_on(rx.receive()), std::nullopt);

  // A dropped receiver makes sends fail.
  auto [tx2, rx2] = qh_rt::make_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, CancelledReceiveLosesNothing) {
  qh_rt::Runtime rt;
  auto [tx, rx] = qh_rt::make_channel<std::string>();
  auto waited = rt.block_on(qh_rt::with_timeout(rx.receive(), 5ms));
  EXPECT_FALSE(waited);
  EXPECT_TRUE(tx.send("later"));
  EXPECT_EQ(rt.block_on(rx.receive()), "later");
}

TEST(OneShot, ValueFromAnotherThreadAndClosedWhenSenderDrops) {
  qh_rt::Runtime rt;
  auto [tx, rx] = qh_rt::make_oneshot<std::string>();
  std::thread worker([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(std::move(sender).send("uuid"));
  });
  auto got = rt.block_on(rx.receive());
  worker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "uuid");

  auto [tx2, rx2] = qh_rt::make_oneshot<int>();
  std::thread dropper([sender = std::move(tx2)] { std::this_thread::sleep_for(5ms); });
  auto closed = rt.block_on(rx2.receive());
  dropper.join();
  EXPECT_FALSE(closed);

  // The usual use: wait with a limit for a thread that may never answer.
  auto [tx3, rx3] = qh_rt::make_oneshot<int>();
  auto late = rt.block_on(qh_rt::with_timeout(rx3.receive(), 5ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), qh_rt::Interrupted::TimedOut);
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(std::move(tx3).send(1));
}

}  // namespace

}  // namespace QH_TEST_FILE
