// Spawned tasks and their join handles; sets of tasks joined as they finish.
//
//   auto task = qh_rt::spawn(co_await asio::this_coro::executor, download(url));
//   std::expected<Bytes, qh_rt::JoinError> r = co_await task.join();
//   // r.error().kind() == JoinError::Kind::Cancelled after task.abort()
//
//   qh_rt::TaskSet<Outcome> set(co_await asio::this_coro::executor);
//   for (auto& item : items) set.spawn(check(item));
//   while (auto done = co_await set.join_next()) { ... *done ... }
//   // leaving the scope with tasks still in `set` aborts them
//
// A task runs on its own strand of the runtime's io_context. Aborting it
// (abort(), or destroying a handle that was not detached) cancels the
// operation it waits on; the cancelled operation throws
// asio::error::operation_aborted into the task, which unwinds at that
// suspension point, and every later co_await in it throws the same way.
// Blocking work it handed to the blocking pool still runs to its end.
#pragma once

#include "qh_rt/detail/waiter.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qh_rt {

// Why a task gave no value: it was aborted, or it ended with an exception.
class JoinError {
 public:
  enum class Kind { Cancelled, Failed };

  JoinError(Kind kind, std::exception_ptr exception) : m_kind(kind), m_exception(std::move(exception)) {}

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] bool is_cancelled() const { return m_kind == Kind::Cancelled; }
  // The exception that ended the task (null for a task aborted before it ran).
  [[nodiscard]] const std::exception_ptr& exception() const { return m_exception; }
  // "task was cancelled" or "task failed: " followed by the exception's text.
  [[nodiscard]] std::string to_string() const;

 private:
  Kind m_kind;
  std::exception_ptr m_exception;
};

namespace detail {

// The part of a task's shared state that does not depend on its value type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  using OnDone = std::function<void(std::shared_ptr<TaskCore>)>;

  explicit TaskCore(asio::any_io_executor strand) : m_strand(std::move(strand)) {}
  virtual ~TaskCore() = default;

  // Any thread: asks the task to stop at its current suspension point.
  void abort();
  [[nodiscard]] bool is_finished() const;
  [[nodiscard]] bool abort_requested() const;

  // Called once by the task's own coroutine when it ends (or is destroyed).
  void finish();
  // Set before the task starts; called once from finish().
  void set_on_done(OnDone on_done) { m_on_done = std::move(on_done); }

  // Suspends until the task has finished; throws operation_aborted when the
  // awaiting coroutine is itself cancelled.
  asio::awaitable<void> wait_finished();

  // Starts `body` on the task's strand with the task's cancellation slot.
  void launch(asio::awaitable<void> body);

 protected:
  mutable std::mutex m_mutex;

 private:
  asio::any_io_executor m_strand;  // released when the task finishes
  asio::cancellation_signal m_signal;  // touched on the strand only
  bool m_finished = false;
  std::atomic<bool> m_abort_requested = false;
  std::vector<std::shared_ptr<Waiter>> m_joiners;
  OnDone m_on_done;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  void set_value(Stored value) {
    std::lock_guard lock(m_mutex);
    m_value.emplace(std::move(value));
  }
  void set_exception(std::exception_ptr e) {
    std::lock_guard lock(m_mutex);
    m_exception = std::move(e);
  }

  // The outcome of a finished task; the value is moved out.
  std::expected<T, JoinError> take_result() {
    std::lock_guard lock(m_mutex);
    if (m_value) {
      if constexpr (std::is_void_v<T>) {
        m_value.reset();
        return {};
      } else {
        T value = std::move(*m_value);
        m_value.reset();
        return value;
      }
    }
    if (m_exception && !abort_requested()) {
      return std::unexpected(JoinError(JoinError::Kind::Failed, m_exception));
    }
    return std::unexpected(JoinError(JoinError::Kind::Cancelled, m_exception));
  }

 private:
  std::optional<Stored> m_value;
  std::exception_ptr m_exception;
};

// Ends the task as finished even when its coroutine is destroyed unfinished.
struct FinishGuard {
  std::shared_ptr<TaskCore> core;
  ~FinishGuard() { core->finish(); }
};

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> work, std::shared_ptr<TaskState<T>> state) {
  FinishGuard guard{state};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      state->set_value(std::monostate{});
    } else {
      state->set_value(co_await std::move(work));
    }
  } catch (...) {
    state->set_exception(std::current_exception());
  }
}

// A fresh strand over the io_context behind `executor`.
asio::any_io_executor make_task_strand(const asio::any_io_executor& executor);

}  // namespace detail

// The join handle of one spawned task. Destroying it without detach() aborts
// the task. Move-only.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}
  Task(Task&& other) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  // Waits for the task to end and gives its value, or why there is none.
  // Call once: the value is moved out.
  asio::awaitable<std::expected<T, JoinError>> join() {
    auto state = m_state;
    co_await state->wait_finished();
    co_return state->take_result();
  }

  void abort() {
    if (m_state) m_state->abort();
  }
  // Lets the task run on without the handle.
  void detach() { m_state.reset(); }
  [[nodiscard]] bool is_finished() const { return m_state && m_state->is_finished(); }
  [[nodiscard]] bool valid() const { return m_state != nullptr; }

 private:
  void release() {
    if (m_state) m_state->abort();
    m_state.reset();
  }
  std::shared_ptr<detail::TaskState<T>> m_state;
};

// Starts `work` on a new strand of the io_context behind `executor` (from
// inside a coroutine: co_await asio::this_coro::executor).
template <class T>
[[nodiscard]] Task<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  auto state = std::make_shared<detail::TaskState<T>>(detail::make_task_strand(executor));
  state->launch(detail::run_task<T>(std::move(work), state));
  return Task<T>(std::move(state));
}

// Many tasks of one result type, joined in the order they finish. Destroying
// the set aborts the tasks still in it. Use from one coroutine at a time.
template <class T>
class TaskSet {
 public:
  using Result = std::expected<T, JoinError>;

  explicit TaskSet(asio::any_io_executor executor)
      : m_executor(std::move(executor)), m_shared(std::make_shared<Shared>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  void spawn(asio::awaitable<T> work) {
    auto state = std::make_shared<detail::TaskState<T>>(detail::make_task_strand(m_executor));
    state->set_on_done([weak = std::weak_ptr<Shared>(m_shared)](std::shared_ptr<detail::TaskCore> core) {
      if (auto shared = weak.lock()) shared->on_done(std::static_pointer_cast<detail::TaskState<T>>(core));
    });
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->running.insert(state);
    }
    state->launch(detail::run_task<T>(std::move(work), state));
  }

  // The next task to finish, or nothing when the set holds no task.
  asio::awaitable<std::optional<Result>> join_next() {
    auto shared = m_shared;
    for (;;) {
      std::shared_ptr<detail::TaskState<T>> done;
      std::shared_ptr<detail::Waiter> waiter;
      {
        std::lock_guard lock(shared->mutex);
        if (!shared->finished.empty()) {
          done = std::move(shared->finished.front());
          shared->finished.pop_front();
        } else if (shared->running.empty()) {
          co_return std::nullopt;
        } else {
          waiter = shared->waiter = detail::Waiter::make();
        }
      }
      if (done) co_return done->take_result();
      if (auto ec = co_await waiter->wait()) throw std::system_error(ec);
    }
  }

  // Every remaining result, in the order the tasks finish.
  asio::awaitable<std::vector<Result>> join_all() {
    std::vector<Result> results;
    while (auto next = co_await join_next()) results.push_back(std::move(*next));
    co_return results;
  }

  // Tasks spawned and not yet joined.
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running.size() + m_shared->finished.size();
  }
  [[nodiscard]] bool empty() const { return size() == 0; }

  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskState<T>>> running;
    {
      std::lock_guard lock(m_shared->mutex);
      running.assign(m_shared->running.begin(), m_shared->running.end());
    }
    for (auto& state : running) state->abort();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<detail::TaskState<T>>> running;
    std::deque<std::shared_ptr<detail::TaskState<T>>> finished;
    std::shared_ptr<detail::Waiter> waiter;

    void on_done(std::shared_ptr<detail::TaskState<T>> state) {
      std::shared_ptr<detail::Waiter> to_wake;
      {
        std::lock_guard lock(mutex);
        running.erase(state);
        finished.push_back(std::move(state));
        to_wake = std::move(waiter);
      }
      if (to_wake) to_wake->fire();
    }
  };

  asio::any_io_executor m_executor;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace qh_rt
