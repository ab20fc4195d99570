// The main-thread scheduler: ready jobs, timers on the platform clock, the
// cross-thread inbox and the registry of spawned tasks.
#include "qh_gui/detail/executor.hpp"

#include <cstdio>
#include <exception>
#include <vector>

namespace qh_gui::detail {

namespace {
// Drives coroutines and callbacks on the thread that calls the run methods, while other threads
// hand work in through the inbox. An adopted coroutine is registered and queued for its first
// resume, and each resume reaches it through a weak reference, so a queued resume of a destroyed
// task does nothing. A frame is destroyed when its task is released, when a detached task ends, or
// with the executor. The run methods call after_each after every single job, so its follow-up work
// is done before the next one starts.
thread_local TaskCore* t_current = nullptr;

[[noreturn]] void detached_task_failed() {
  std::fputs("qh_gui: a detached task ended with an exception\n", stderr);
  std::terminate();
}
}  // namespace

void TaskCore::finished() {
  done = true;
  // Emptied before the call, so the callback runs at most once even if it leads back here.
  if (on_done) std::exchange(on_done, nullptr)();
}

bool Inbox::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_jobs.push_back(std::move(job));
  }
  // Called after unlocking, so the woken thread does not run straight into a held mutex.
  if (m_wake) m_wake();
  return true;
}

std::deque<std::move_only_function<void()>> Inbox::take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_jobs, {});
}

void Inbox::close() {
  // Outlives the lock below, so the jobs' destructors run unlocked and may call post, which then
  // returns false.
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_jobs);
  }
}

Executor::Executor(std::function<Instant()> now, std::shared_ptr<Inbox> inbox)
    : m_now(std::move(now)), m_inbox(std::move(inbox)) {}

Executor::~Executor() { destroy_all(); }

TaskCore* Executor::current() { return t_current; }

void Executor::schedule_resume(std::weak_ptr<TaskCore> core, std::coroutine_handle<> h) {
  m_ready.push_back([this, core = std::move(core), h] { resume(core, h); });
}

void Executor::resume(const std::weak_ptr<TaskCore>& weak, std::coroutine_handle<> h) {
  TaskCoreRef core = weak.lock();
  if (!core || !core->alive || core->destroy_requested || core->done) return;
  // Saved and restored because one task's resume can run inside another's.
  TaskCore* previous = std::exchange(t_current, core.get());
  core->running = true;
  h.resume();
  core->running = false;
  t_current = previous;
  // With the task detached, no handle is left to receive the exception.
  if (core->done && core->detached && core->failed) detached_task_failed();
  // Covers a release or detach made while the coroutine ran, which could not destroy the frame
  // then.
  if (core->destroy_requested || (core->done && core->detached)) destroy_frame(*core);
}

Executor::TimerKey Executor::add_timer(Instant deadline, std::move_only_function<void()> fire) {
  // The sequence number keeps keys unique and fires timers of equal deadline in the order they
  // were added.
  TimerKey key{deadline, m_next_seq++};
  m_timers.emplace(key, std::move(fire));
  return key;
}

void Executor::cancel_timer(const TimerKey& key) { m_timers.erase(key); }

std::optional<Instant> Executor::next_deadline() const {
  if (m_timers.empty()) return std::nullopt;
  return m_timers.begin()->first.first;
}

TaskCoreRef Executor::adopt(std::coroutine_handle<> root) {
  auto core = std::make_shared<TaskCore>();
  core->executor = this;
  core->self = core;
  core->root = root;
  core->id = m_next_task++;
  m_tasks.emplace(core->id, core);
  schedule_resume(core, root);
  return core;
}

void Executor::release(TaskCore& core) {
  if (!core.alive) return;
  if (core.running) {
    // A coroutine cannot be destroyed while it executes, so resume does it once control comes
    // back.
    core.destroy_requested = true;
    return;
  }
  destroy_frame(core);
}

void Executor::detach(TaskCore& core) {
  if (!core.alive) return;
  core.detached = true;
  if (core.done && core.failed) detached_task_failed();
  if (core.done && !core.running) destroy_frame(core);
}

void Executor::destroy_frame(TaskCore& core) {
  if (!core.alive) return;
  // Cleared before the frame goes, so a release or detach reached from its destructors returns at
  // once.
  core.alive = false;
  core.on_done = nullptr;
  // Keep the record alive while the frame's destructors run: they may drop
  // other tasks' handles and so reach back into the registry.
  TaskCoreRef keep = core.self.lock();
  m_tasks.erase(core.id);
  std::coroutine_handle<> root = std::exchange(core.root, {});
  if (root) root.destroy();
}

void Executor::destroy_all() {
  while (!m_tasks.empty()) {
    // Looked up afresh each time, because destroying one frame may remove other tasks from the
    // registry.
    TaskCoreRef core = std::prev(m_tasks.end())->second;
    destroy_frame(*core);
  }
  m_ready.clear();
  m_timers.clear();
}

bool Executor::run_inbox(const std::function<void()>& after_each) {
  // Takes the whole batch at once; what these jobs post waits for the next call.
  auto jobs = m_inbox->take();
  for (auto& job : jobs) {
    job();
    after_each();
  }
  return !jobs.empty();
}

bool Executor::run_ready(const std::function<void()>& after_each) {
  bool ran = false;
  // Unlike the inbox, jobs queued by a running job are run in this same call.
  while (!m_ready.empty()) {
    auto job = std::move(m_ready.front());
    m_ready.pop_front();
    job();
    after_each();
    ran = true;
  }
  return ran;
}

bool Executor::run_due_timers(const std::function<void()>& after_each) {
  bool ran = false;
  // Read once, so timers that fall due while others fire wait for the next call.
  const Instant now = m_now();
  while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
    // Taken out of the map before firing, so the callback may add timers or cancel its own key
    // without destroying itself.
    auto node = m_timers.extract(m_timers.begin());
    node.mapped()();
    after_each();
    ran = true;
  }
  return ran;
}

}  // namespace qh_gui::detail
