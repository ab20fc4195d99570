// The bounded queue between logging threads and the writer thread.
// Producers wait while it is full; the writer takes everything at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qh_log::detail {

class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

  // Queues one line, waiting while `capacity` lines wait already. Returns
  // false (and drops the line) once the queue is closed.
  bool push(std::string line) {
    std::unique_lock lock(m_mutex);
    m_not_full.wait(lock, [&] { return m_closed || m_lines.size() < m_capacity; });
    if (m_closed) return false;
    m_lines.push_back(std::move(line));
    if (m_writer_waiting) {
      m_writer_waiting = false;
      m_not_empty.notify_one();
    }
    return true;
  }

  // Waits until lines wait or the queue is closed, then moves every waiting
  // line into `out` (which is cleared first). Returns false when the queue is
  // closed and empty: the writer is done.
  bool take_all(std::vector<std::string>& out) {
    out.clear();
    std::unique_lock lock(m_mutex);
    while (m_lines.empty() && !m_closed) {
      m_writer_waiting = true;
      m_not_empty.wait(lock);
    }
    if (m_lines.empty()) return false;
    out.swap(m_lines);
    lock.unlock();
    m_not_full.notify_all();
    return true;
  }

  // After close, push refuses and waiting producers return; lines already
  // queued are still handed out by take_all.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_not_full.notify_all();
    m_not_empty.notify_all();
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
  }

  [[nodiscard]] std::size_t capacity() const noexcept { return m_capacity; }

 private:
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_not_full;
  std::condition_variable m_not_empty;
  std::vector<std::string> m_lines;
  bool m_writer_waiting = false;
  bool m_closed = false;
};

}  // namespace qh_log::detail
