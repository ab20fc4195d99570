// The background thread pool.
#include "qh_gui/background.hpp"

#include <utility>

namespace qh_gui {

// Runs posted jobs on a fixed set of threads that take them from one mutex-guarded queue, in
// posting order.
ThreadPool::ThreadPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  m_threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so a worker between testing the condition and going to sleep cannot
    // miss the wake-up.
    m_stopping = true;
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

void ThreadPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      // An empty queue here means stopping, so jobs already queued still run before the
      // destructor's join returns.
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
  }
}

}  // namespace qh_gui
