/*
 * Suspends a coroutine until a child has ended, then returns its status. A pidfd, where there is
 * one, wakes it as soon as the child ends; try_wait in the loop then fetches the status.
 */
#include <qh_platform/exit_wait.hpp>

#include <unistd.h>

#include <chrono>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <qh_rt/time.hpp>

namespace qh_platform::process {

asio::awaitable<std::expected<ExitStatus, IoError>> wait_for_exit(Child& child) {
  if (child.pidfd() >= 0) {
    // A copy, since the descriptor object closes what it holds.
    const int fd = ::dup(child.pidfd());
    if (fd >= 0) {
      asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, fd);
      // The result is ignored because the loop below decides: if this wait fails, the child is
      // simply polled.
      auto [ec] = co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::experimental::as_tuple(asio::use_awaitable));
      (void)ec;
    }
  }
  for (;;) {
    auto status = child.try_wait();
    if (!status) co_return std::unexpected(status.error());
    if (*status) co_return **status;
    // Reached while the child still runs, as when it has no pidfd or dup failed; the coroutine
    // sleeps without blocking its thread.
    co_await qh_rt::sleep(std::chrono::milliseconds(50));
  }
}

}  // namespace qh_platform::process
