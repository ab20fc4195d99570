// One log pipeline: level filter, line formatting, the queue and the writer
// thread in front of a sink. qh_log::init installs one for the process; tests
// build their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include <qh_log/format.hpp>

#include "line_queue.hpp"

namespace qh_log::detail {

inline constexpr std::size_t kQueueCapacity = 128'000;

// Where the writer thread puts the bytes of one or more whole lines.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view bytes) = 0;
};

class Pipeline {
 public:
  using Clock = std::function<TimePoint()>;

  Pipeline(Level max_level, std::unique_ptr<Sink> sink, std::size_t capacity = kQueueCapacity,
           Clock clock = {});
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  [[nodiscard]] Level level() const noexcept { return m_level; }
  [[nodiscard]] bool enabled(Level level) const noexcept { return level >= m_level; }

  // Formats the line now and queues it (waits while the queue is full).
  // Dropped only after stop().
  void submit(Level level, std::string_view message);

  // Lets the writer write out every queued line, then joins it. Idempotent.
  void stop();

  [[nodiscard]] LineQueue& queue() noexcept { return m_queue; }

 private:
  void run_writer();

  const Level m_level;
  std::unique_ptr<Sink> m_sink;
  Clock m_clock;
  LineQueue m_queue;
  std::thread m_writer;
  std::atomic<bool> m_stopped{false};
};

}  // namespace qh_log::detail
