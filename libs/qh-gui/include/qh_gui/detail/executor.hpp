// Internal: the main-thread scheduler behind tasks, timers and channels.
// Not for direct use; App owns one and the awaitables in task.hpp and
// channel.hpp talk to it.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qh_gui/time.hpp"

namespace qh_gui::detail {

class Executor;

// The record of one spawned task (the root of a chain of coroutines awaited
// inline). Lives as long as its handle or the executor's registry holds it.
struct TaskCore {
  Executor* executor = nullptr;
  std::weak_ptr<TaskCore> self;
  std::coroutine_handle<> root;
  std::uint64_t id = 0;
  bool alive = true;              // the frame exists
  bool running = false;           // inside resume()
  bool destroy_requested = false; // handle dropped while running
  bool detached = false;
  bool done = false;
  bool failed = false;            // ended with an exception
  std::function<void()> on_done;  // wakes whoever awaits the result

  void finished();
};
using TaskCoreRef = std::shared_ptr<TaskCore>;

// Jobs posted to the main thread from any thread.
class Inbox {
 public:
  explicit Inbox(std::function<void()> wake) : m_wake(std::move(wake)) {}
  // False once the application is gone; the job is dropped then.
  bool post(std::move_only_function<void()> job);
  [[nodiscard]] std::deque<std::move_only_function<void()>> take();
  void close();

 private:
  std::mutex m_mutex;
  std::deque<std::move_only_function<void()>> m_jobs;
  std::function<void()> m_wake;
  bool m_closed = false;
};

class Executor {
 public:
  using TimerKey = std::pair<Instant, std::uint64_t>;

  Executor(std::function<Instant()> now, std::shared_ptr<Inbox> inbox);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  [[nodiscard]] Instant now() const { return m_now(); }
  [[nodiscard]] const std::shared_ptr<Inbox>& inbox() const { return m_inbox; }

  // The task whose coroutine runs at this moment on this thread, if any.
  [[nodiscard]] static TaskCore* current();

  // Resumes `h` of `core` on a later turn unless the task is gone by then.
  void schedule_resume(std::weak_ptr<TaskCore> core, std::coroutine_handle<> h);
  // Resumes `h` now unless the task is gone; main thread, outside any task.
  void resume(const std::weak_ptr<TaskCore>& core, std::coroutine_handle<> h);

  [[nodiscard]] TimerKey add_timer(Instant deadline, std::move_only_function<void()> fire);
  void cancel_timer(const TimerKey& key);
  [[nodiscard]] std::optional<Instant> next_deadline() const;

  // Takes ownership of a task's frame and schedules its first step.
  [[nodiscard]] TaskCoreRef adopt(std::coroutine_handle<> root);
  // The handle was dropped: cancel (now, or once it next suspends).
  void release(TaskCore& core);
  void detach(TaskCore& core);
  // Destroys every task still alive, newest first (application teardown).
  void destroy_all();
  [[nodiscard]] std::size_t live_tasks() const { return m_tasks.size(); }

  // One batch of work; each returns whether it ran anything. `after_each` is
  // called after every job (the application flushes its effects there).
  bool run_inbox(const std::function<void()>& after_each);
  bool run_ready(const std::function<void()>& after_each);
  bool run_due_timers(const std::function<void()>& after_each);
  [[nodiscard]] bool has_ready() const { return !m_ready.empty(); }

 private:
  void destroy_frame(TaskCore& core);

  std::function<Instant()> m_now;
  std::shared_ptr<Inbox> m_inbox;
  std::deque<std::move_only_function<void()>> m_ready;
  std::map<TimerKey, std::move_only_function<void()>> m_timers;
  std::map<std::uint64_t, TaskCoreRef> m_tasks;
  std::uint64_t m_next_seq = 0;
  std::uint64_t m_next_task = 0;
};

}  // namespace qh_gui::detail
