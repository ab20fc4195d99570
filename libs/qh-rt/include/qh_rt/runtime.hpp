// The launcher's asynchronous runtime: one io_context run by worker threads
// named "qh-io" and a blocking pool of at most eight threads ("qh-blocking").
//
//   qh_rt::Runtime rt;                                   // two workers
//   auto task = rt.spawn(fetch_something());             // qh_rt::Task<T>
//   int n = rt.block_on(count_files(dir));               // from a plain thread
//   rt.shutdown();  // workers stop; running blocking work is waited for
//
// Every coroutine that qh_rt starts (spawn, block_on, TaskSet) runs on its own
// strand of the io_context, so one coroutine never runs on two threads at once
// and cancellation reaches it safely. Code inside a coroutine gets the runtime
// it runs on implicitly: run_blocking, sleep and spawn(co_await
// asio::this_coro::executor, ...) need no Runtime reference.
#pragma once

#include "qh_rt/task.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qh_rt {

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  std::size_t max_blocking_threads = 8;
  std::string worker_name = "qh-io";
  std::string blocking_name = "qh-blocking";
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown() when not done yet
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor();
  [[nodiscard]] asio::io_context& io_context() { return *m_io; }

  // Starts `work` on a new strand of this runtime; see qh_rt::spawn.
  template <class T>
  [[nodiscard]] Task<T> spawn(asio::awaitable<T> work) {
    return qh_rt::spawn(executor(), std::move(work));
  }

  // Runs `work` on the runtime and blocks the calling thread until it ends;
  // gives its value or rethrows its exception. Not for the runtime's own
  // worker threads (that would deadlock): it throws std::logic_error there,
  // and after shutdown().
  template <class T>
  T block_on(asio::awaitable<T> work);

  // Stops the worker threads (tasks still suspended stay suspended and are
  // destroyed with the runtime), then waits for blocking work that already
  // runs; queued blocking work that has not started is dropped. Idempotent.
  void shutdown();

  // The same, but waits at most `blocking_limit` for blocking work that
  // already runs. Work still running then is abandoned: its threads are
  // detached, and the io_context with the blocking pool is kept for the rest
  // of the process (never destroyed), so that the abandoned work touches no
  // freed state. Tasks still suspended are not destroyed in that case either.
  // Gives true when nothing was abandoned.
  bool shutdown(std::chrono::steady_clock::duration blocking_limit);

  // True on a worker thread of any Runtime.
  [[nodiscard]] static bool on_worker_thread();

 private:
  void check_block_on_allowed() const;
  // Stops and joins the workers once; false when already shut down.
  bool stop_workers();

  RuntimeOptions m_options;
  std::unique_ptr<asio::io_context> m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work_guard;
  std::vector<std::thread> m_workers;
  std::atomic<bool> m_shut_down = false;
  bool m_abandoned = false;  // blocking work outlived shutdown(limit)
};

namespace detail {
template <class T>
asio::awaitable<void> run_into_promise(asio::awaitable<T> work, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(work));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}
}  // namespace detail

template <class T>
T Runtime::block_on(asio::awaitable<T> work) {
  check_block_on_allowed();
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  // Detached: the promise lives in the coroutine, so a coroutine destroyed
  // unfinished (runtime shut down) reports a broken promise instead of hanging.
  auto task = spawn(detail::run_into_promise<T>(std::move(work), std::move(promise)));
  task.detach();
  return future.get();
}

}  // namespace qh_rt
