// Work off the main thread: the background executor interface and the thread
// pool the real platform uses. Results come back to the main thread through
// App::background_spawn, which wraps a job in a task:
//
//   qh_gui::Task<Picture> t = cx.background_spawn([bytes] { return decode(bytes); });
//   Picture p = co_await t;        // resumed on the main thread
//
// Jobs must not throw; a job that does ends the program.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qh_gui {

class BackgroundExecutor {
 public:
  virtual ~BackgroundExecutor() = default;
  // Any thread. Runs `job` once, on some thread other than the caller's loop
  // (the headless platform runs jobs on its own loop turns, in order).
  virtual void post(std::move_only_function<void()> job) = 0;
};

// A fixed set of worker threads; the destructor finishes queued jobs first.
class ThreadPool final : public BackgroundExecutor {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> job) override;

 private:
  void work();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::move_only_function<void()>> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace qh_gui
