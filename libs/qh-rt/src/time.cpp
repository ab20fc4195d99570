#include "qh_rt/time.hpp"

#include <asio/steady_timer.hpp>

namespace qh_rt {

const char* to_string(Interrupted why) {
  return why == Interrupted::TimedOut ? "time-out" : "cancelled";
}

asio::awaitable<void> sleep(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<SleepResult> sleep(Duration duration, CancellationToken token) {
  if (token.is_cancelled()) co_return SleepResult::Cancelled;
  auto result = co_await first_of(token.cancelled(), sleep(duration));
  co_return result.index() == 0 ? SleepResult::Cancelled : SleepResult::Elapsed;
}

}  // namespace qh_rt
