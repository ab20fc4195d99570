// qh_rt: the launcher's asynchronous runtime, Standalone Asio with C++20
// coroutines. Every asynchronous operation is an asio::awaitable<T>.
//
//   Runtime            runtime.hpp  io_context + "qh-io" workers + blocking pool;
//                                   spawn(awaitable) -> Task, block_on(awaitable) -> T,
//                                   shutdown()
//   run_blocking(fn)   blocking.hpp awaitable of fn() run on the blocking pool
//   CancellationToken  cancel.hpp   cancel(), is_cancelled(), child_token(),
//                                   co_await cancelled()
//   sleep / with_timeout / with_cancel / first_of
//                      time.hpp     timer waits and "whichever comes first";
//                                   std::expected<T, Interrupted>
//   spawn / Task<T> / TaskSet<T>
//                      task.hpp     join() -> std::expected<T, JoinError>; a dropped
//                                   handle or set aborts its tasks; detach()
//   AsyncMutex         mutex.hpp    FIFO; co_await lock() -> guard
//   AsyncSemaphore     semaphore.hpp fair FIFO; co_await acquire(n) -> permit
//   Channel<T>         channel.hpp  unbounded, senders on any thread;
//                                   co_await receive() -> std::optional<T>
//   OneShot<T>         channel.hpp  one value from any thread; a dropped sender
//                                   gives ChannelClosed
//
// Example, a process entry and one task:
//
//   qh_rt::Runtime rt;
//   qh_rt::CancellationToken stop;
//   auto poller = rt.spawn(poll_servers(stop.child_token()));
//   int files = rt.block_on(count_files(dir));
//   stop.cancel();
//   rt.shutdown();
//
// Cancellation model: aborting a task, losing a race or timing out cancels
// the operation a coroutine waits on (Asio per-operation cancellation); the
// operation throws std::system_error(asio::error::operation_aborted) into the
// coroutine, which unwinds. A CancellationToken is the cooperative, shared
// form: code checks is_cancelled() or races its waits against cancelled().
//
// g++ 12 note: inside a coroutine, do not pass a lambda that captures
// something as a temporary within a co_await expression (g++ 12 destroys it
// twice); make it a named local first. Lambdas without captures are fine.
// A coroutine lambda handed to spawn must not capture either: its captures
// die with the lambda object, before the task runs. Pass values as
// parameters: spawn(ex, [](Receiver<int> rx) -> asio::awaitable<void> {...}(std::move(rx))).
#pragma once

#include "qh_rt/blocking.hpp"
#include "qh_rt/cancel.hpp"
#include "qh_rt/channel.hpp"
#include "qh_rt/mutex.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_rt/semaphore.hpp"
#include "qh_rt/task.hpp"
#include "qh_rt/time.hpp"
