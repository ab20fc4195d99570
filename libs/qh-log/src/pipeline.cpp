#include "pipeline.hpp"

#include <pthread.h>

#include <string>
#include <vector>

namespace qh_log::detail {

namespace {
// One sink write carries at most this many bytes of whole lines.
constexpr std::size_t kChunkBytes = 64 * 1024;
}  // namespace

Pipeline::Pipeline(Level max_level, std::unique_ptr<Sink> sink, std::size_t capacity, Clock clock)
    : m_level(max_level), m_sink(std::move(sink)), m_clock(std::move(clock)), m_queue(capacity) {
  if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
  m_writer = std::thread([this] { run_writer(); });
}

Pipeline::~Pipeline() { stop(); }

void Pipeline::submit(Level level, std::string_view message) {
  if (!enabled(level)) return;
  std::string line;
  append_line(line, m_clock(), level, message);
  (void)m_queue.push(std::move(line));
}

void Pipeline::stop() {
  if (m_stopped.exchange(true)) return;
  m_queue.close();
  if (m_writer.joinable()) m_writer.join();
}

void Pipeline::run_writer() {
  pthread_setname_np(pthread_self(), "qh-log");
  std::vector<std::string> batch;
  std::string chunk;
  // Whatever goes wrong with one write loses those lines only: the writer must
  // keep draining, or every logging call would wait forever on a full queue.
  const auto write = [&] {
    try {
      m_sink->write(chunk);
    } catch (...) {
    }
    chunk.clear();
  };
  while (m_queue.take_all(batch)) {
    for (const std::string& line : batch) {
      if (!chunk.empty() && chunk.size() + line.size() > kChunkBytes) write();
      chunk += line;
    }
    if (!chunk.empty()) write();
  }
}

}  // namespace qh_log::detail
