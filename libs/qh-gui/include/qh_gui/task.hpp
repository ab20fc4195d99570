// Main-thread tasks as C++20 coroutines, and timers for them.
//
//   qh_gui::Task<int> answer(qh_gui::App& cx) {
//     co_await cx.timer(std::chrono::milliseconds(500));   // virtual time under TestApp
//     co_return 42;
//   }
//   qh_gui::Task<int> t = cx.spawn([](qh_gui::App& cx) { return answer(cx); });
//   t.detach();          // or keep it: dropping an unfinished handle cancels the task
//
// A coroutine returning Task<T> starts lazily. Awaited from another task it
// runs inline as part of that task; handed to App::spawn it becomes a task of
// its own, stepped by the application's loop, whose handle can be awaited once
// for the result. Destroying the handle of an unfinished task destroys its
// frame: locals are destroyed, pending timers and channel waits are withdrawn
// and inline children are cancelled with it. A task that drops its own handle
// is cancelled when it next suspends. An exception a task lets out reaches
// whoever awaits it; a detached task that fails ends the program, since
// nobody is left to handle the error.
#pragma once

#include <coroutine>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "qh_gui/detail/executor.hpp"
#include "qh_gui/time.hpp"

namespace qh_gui {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct TaskResult {
  std::optional<T> value;
  std::exception_ptr error;
  template <class U>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskResult<void> {
  std::exception_ptr error;
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct Promise : TaskResult<T> {
  std::coroutine_handle<> continuation;  // parent awaiting inline
  std::weak_ptr<TaskCore> core;          // set when spawned

  Task<T> get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
      Promise& p = h.promise();
      if (p.continuation) return p.continuation;
      if (auto c = p.core.lock()) c->finished();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() {
    this->error = std::current_exception();
    if (auto c = core.lock()) c->failed = true;
  }
};

// Resumes the awaiting coroutine on the loop's next turn.
inline std::function<void()> resume_later(std::coroutine_handle<> h) {
  TaskCore* cur = Executor::current();
  if (cur == nullptr) {
    std::fputs("qh_gui: co_await outside a task spawned on the application\n", stderr);
    std::terminate();
  }
  return [ex = cur->executor, w = cur->self, h] { ex->schedule_resume(w, h); };
}

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : m_handle(h) {}
  Task(Task&& other) noexcept
      : m_handle(std::exchange(other.m_handle, {})), m_core(std::move(other.m_core)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, {});
      m_core = std::move(other.m_core);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // True when this handle refers to a coroutine (spawned or not).
  [[nodiscard]] bool valid() const { return static_cast<bool>(m_handle); }
  [[nodiscard]] bool is_spawned() const { return static_cast<bool>(m_core); }
  // A spawned task that has run to its end.
  [[nodiscard]] bool is_ready() const { return m_core && m_core->done; }

  // Lets a spawned task run to its end without a handle. A task that was never
  // spawned is dropped instead.
  void detach() {
    if (m_core) {
      m_core->executor->detach(*m_core);
      m_core.reset();
      m_handle = {};
    } else {
      reset();
    }
  }

  // Cancels the task (same as destroying the handle).
  void reset() {
    if (m_core) {
      if (m_core->alive) m_core->executor->release(*m_core);
      m_core.reset();
      m_handle = {};
    } else if (m_handle) {
      m_handle.destroy();
      m_handle = {};
    }
  }

  // Awaiting: inline for a task that was never spawned; otherwise waits for
  // the spawned task's end. The result is moved out: await a handle once.
  auto operator co_await() & noexcept { return Awaiter{this}; }
  auto operator co_await() && noexcept { return Awaiter{this}; }

 private:
  friend class App;
  template <class>
  friend class Task;

  struct Awaiter {
    Task* task;
    bool registered = false;

    bool await_ready() const noexcept { return task->m_core && task->m_core->done; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> h) {
      if (!task->m_core) {
        task->m_handle.promise().continuation = h;
        return task->m_handle;
      }
      task->m_core->on_done = detail::resume_later(h);
      registered = true;
      return std::noop_coroutine();
    }
    T await_resume() {
      registered = false;
      return task->m_handle.promise().take();
    }
    Awaiter(Task* t) : task(t) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (registered && task->m_core) task->m_core->on_done = nullptr;
    }
  };

  std::coroutine_handle<promise_type> m_handle;
  detail::TaskCoreRef m_core;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise>::from_promise(*this));
}

// Awaitable that resumes the task at `deadline` on the application's clock.
class [[nodiscard]] Timer {
 public:
  Timer(detail::Executor& ex, Instant deadline) : m_ex(&ex), m_deadline(deadline) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() {
    if (m_key) m_ex->cancel_timer(*m_key);
  }

  [[nodiscard]] Instant deadline() const { return m_deadline; }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    detail::TaskCore* cur = detail::Executor::current();
    if (cur == nullptr) {
      std::fputs("qh_gui: timer awaited outside a task\n", stderr);
      std::terminate();
    }
    m_key = m_ex->add_timer(m_deadline, [this, ex = m_ex, w = cur->self, h] {
      m_key.reset();
      ex->resume(w, h);
    });
  }
  void await_resume() noexcept {}

 private:
  detail::Executor* m_ex;
  Instant m_deadline;
  std::optional<detail::Executor::TimerKey> m_key;
};

namespace detail {

template <class T>
using ValueOr = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Waits until either of two spawned tasks has ended.
struct EitherDone {
  TaskCore* a;
  TaskCore* b;
  bool registered = false;

  bool await_ready() const noexcept { return a->done || b->done; }
  void await_suspend(std::coroutine_handle<> h) {
    auto wake = std::make_shared<std::function<void()>>(resume_later(h));
    auto once = [wake] {
      if (*wake) std::exchange(*wake, nullptr)();
    };
    a->on_done = once;
    b->on_done = once;
    registered = true;
  }
  void await_resume() { disarm(); }
  void disarm() {
    if (!registered) return;
    registered = false;
    a->on_done = nullptr;
    b->on_done = nullptr;
  }
  EitherDone(TaskCore* x, TaskCore* y) : a(x), b(y) {}
  EitherDone(const EitherDone&) = delete;
  EitherDone& operator=(const EitherDone&) = delete;
  ~EitherDone() { disarm(); }
};

template <class T>
Task<ValueOr<T>> value_or_unit(Task<T>& t) {
  if constexpr (std::is_void_v<T>) {
    co_await t;
    co_return std::monostate{};
  } else {
    co_return co_await t;
  }
}

}  // namespace detail

}  // namespace qh_gui
