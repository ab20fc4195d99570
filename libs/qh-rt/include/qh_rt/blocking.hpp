// The blocking pool: threads for work that blocks (file reads, hashing,
// archive work), so that the runtime's worker threads never do.
//
//   std::string text = co_await qh_rt::run_blocking([path] { return read_all(path); });
//
// run_blocking hands `fn` to the blocking pool of the runtime the calling
// coroutine runs on and resumes on that runtime with fn's result; an exception
// thrown by fn is rethrown to the awaiter. When the awaiting coroutine is
// cancelled (aborted task, lost race, time-out) it resumes at once with
// asio operation_aborted; fn, once started, still runs to its end and its
// result is dropped. Work that the pool drops unstarted at shutdown throws
// qh_rt::BlockingDropped into the awaiter.
//
// Blocking work with a join handle (started now, awaited later):
//   qh_rt::Task<Json> extraction = qh_rt::spawn(executor, qh_rt::run_blocking(extract));
#pragma once

#include "qh_rt/detail/waiter.hpp"

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace qh_rt {

struct BlockingDropped : std::runtime_error {
  BlockingDropped() : std::runtime_error("blocking work dropped: the runtime is shutting down") {}
};

// A pool of at most `max_threads` threads, started as work arrives and kept
// until shutdown. One per execution context (an Asio service); a Runtime sets
// it up with its options, a bare io_context gets the defaults.
class BlockingPool : public asio::execution_context::service {
 public:
  using Job = std::move_only_function<void()>;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& context);
  BlockingPool(asio::execution_context& context, std::size_t max_threads, std::string thread_name);
  ~BlockingPool() override;

  // Queues a job. Returns false once the pool has shut down (the job is
  // dropped unrun).
  bool submit(Job job);
  // Drops queued jobs, waits for the running ones, joins the threads.
  void stop();
  // The same, waiting at most `limit` for the running jobs. True when every
  // thread ended; false when some job still ran: then every thread is detached
  // and the pool (with its execution context) must never be destroyed, since
  // those threads still use it (Runtime::shutdown(limit) keeps it).
  bool stop_for(std::chrono::steady_clock::duration limit);

  [[nodiscard]] std::size_t thread_count() const;
  [[nodiscard]] std::size_t max_threads() const { return m_max_threads; }

 private:
  void shutdown() override;
  void thread_main();

  std::size_t m_max_threads;
  std::string m_thread_name;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_exited_cv;
  std::deque<Job> m_queue;
  std::vector<std::thread> m_threads;
  std::size_t m_idle = 0;
  std::size_t m_exited = 0;  // threads that have left thread_main
  bool m_stopping = false;
};

namespace detail {

// Runs `job` on the pool of the calling coroutine's context; completes when it
// ended, was dropped (BlockingDropped) or the awaiter was cancelled.
asio::awaitable<void> submit_blocking(std::move_only_function<void()> job);

template <class R>
struct BlockingResult {
  std::mutex mutex;
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  std::exception_ptr exception;
};

}  // namespace detail

template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto result = std::make_shared<detail::BlockingResult<R>>();
  // A named job, not a temporary inside the co_await expression: g++ 12
  // mishandles init-captures of temporaries there.
  std::move_only_function<void()> job = [fn = std::move(fn), result]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        std::lock_guard lock(result->mutex);
        result->value.emplace();
      } else {
        auto value = fn();
        std::lock_guard lock(result->mutex);
        result->value.emplace(std::move(value));
      }
    } catch (...) {
      std::lock_guard lock(result->mutex);
      result->exception = std::current_exception();
    }
  };
  co_await detail::submit_blocking(std::move(job));
  std::exception_ptr error;
  decltype(result->value) value;
  {
    std::lock_guard lock(result->mutex);
    error = result->exception;
    value = std::move(result->value);
  }
  if (error) std::rethrow_exception(error);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
}

}  // namespace qh_rt
