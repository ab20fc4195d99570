#include "qh_rt/detail/waiter.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <optional>
#include <thread>

namespace QH_TEST_FILE {

using qh_rt::detail::Waiter;

// A wake-up often comes from another thread (the HTTP client's network thread
// firing a shutdown waiter as its last transfer goes) while the context of the
// coroutine that waits is being destroyed. Whichever comes first, the wake-up
// must not touch the context once its end has passed the waiter: the coroutine
// is then destroyed with the context, never resumed. ASan and TSan see the
// fault when the fire's post lands on a freed context.
TEST(Waiter, AWakeUpRacingTheEndOfItsContextNeverTouchesTheGoneContext) {
  for (int round = 0; round < 300; ++round) {
    auto waiter = Waiter::make();
    std::atomic<bool> resumed{false};
    std::optional<asio::io_context> context(std::in_place);
    asio::co_spawn(
        *context,
        [waiter, &resumed]() -> asio::awaitable<void> {
          co_await waiter->wait();
          resumed = true;
        },
        asio::detached);
    context->poll();  // the coroutine now waits
    std::atomic<bool> go{false};
    std::thread firer([&] {
      while (!go.load()) std::this_thread::yield();
      waiter->fire();
    });
    go = true;
    context.reset();
    firer.join();
    ASSERT_FALSE(resumed.load()) << "round " << round;
    ASSERT_TRUE(waiter->fired());
  }
}

// The ordinary case beside it: a fire from another thread resumes the waiting
// coroutine on its own context with the code it was fired with.
TEST(Waiter, AFireFromAnotherThreadResumesTheCoroutineOnItsContext) {
  asio::io_context context;
  auto waiter = Waiter::make();
  std::error_code got = asio::error::would_block;
  std::thread::id ran_on;
  asio::co_spawn(
      context,
      [waiter, &got, &ran_on]() -> asio::awaitable<void> {
        got = co_await waiter->wait();
        ran_on = std::this_thread::get_id();
      },
      asio::detached);
  context.poll();
  std::thread([&] { waiter->fire(asio::error::operation_aborted); }).join();
  context.run();
  EXPECT_EQ(got, asio::error::operation_aborted);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace QH_TEST_FILE
