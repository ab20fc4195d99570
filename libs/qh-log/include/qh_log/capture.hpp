// Seeing what the code logged, from a test.
//
//   qh_log::LogCapture log;                       // from here on, every line of any thread
//   run_the_code();
//   EXPECT_TRUE(log.contains("[WARN] [IPC] Old game dir kept"));
//   EXPECT_EQ(log.messages(qh_log::Level::Error), (std::vector<std::string>{"[App] ..."}));
//
// A capture receives each line on the thread that logs it, when the logging
// call is made: there is nothing to wait for. It works with or without
// qh_log::init; the file (when there is one) still gets its lines, at its own
// level. While a capture is attached the lines of its level go through
// qh_log::enabled, so a capture of DEBUG lines sees them whatever
// LAUNCHER_DEBUG says. Several captures may be attached at once (nested
// fixtures); each gets the lines logged while it is attached.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <qh_log/log.hpp>

namespace qh_log {

// Something that is handed log lines beside the file. receive() runs on the
// logging thread, one call at a time across all receivers; it must not log.
class LineReceiver {
 public:
  virtual void receive(Level level, std::string_view message) = 0;

 protected:
  LineReceiver() = default;
  ~LineReceiver() = default;
  LineReceiver(const LineReceiver&) = default;
  LineReceiver& operator=(const LineReceiver&) = default;
};

// Lines of `lowest` and above go to receiver from now on.
void attach_receiver(LineReceiver& receiver, Level lowest);

// After this returns the receiver gets no more lines and none of its calls is
// still running. Detaching one that is not attached does nothing.
void detach_receiver(LineReceiver& receiver) noexcept;

struct CapturedLine {
  Level level;
  std::string message;  // as logged, without time stamp or level
};

// Keeps the lines logged while it lives (RAII: attached by the constructor,
// detached by the destructor). Safe to read while other threads log.
class LogCapture final : private LineReceiver {
 public:
  explicit LogCapture(Level lowest = Level::Debug) { attach_receiver(*this, lowest); }
  ~LogCapture() { detach_receiver(*this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<CapturedLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  // The messages of one level, in order.
  [[nodiscard]] std::vector<std::string> messages(Level level) const {
    std::vector<std::string> out;
    std::lock_guard lock(m_mutex);
    for (const CapturedLine& line : m_lines) {
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }

  // Every line as the log file shows it after the time stamp:
  // "[WARN] [IPC] message\n".
  [[nodiscard]] std::string text() const {
    std::string out;
    std::lock_guard lock(m_mutex);
    for (const CapturedLine& line : m_lines) {
      out += '[';
      out += level_name(line.level);
      out += "] ";
      out += line.message;
      out += '\n';
    }
    return out;
  }

  // How often `part` occurs in text().
  [[nodiscard]] std::size_t count(std::string_view part) const {
    const std::string all = text();
    std::size_t n = 0;
    if (part.empty()) return 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
  }

  [[nodiscard]] bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }

  [[nodiscard]] bool empty() const {
    std::lock_guard lock(m_mutex);
    return m_lines.empty();
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  void receive(Level level, std::string_view message) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({level, std::string(message)});
  }

  mutable std::mutex m_mutex;
  std::vector<CapturedLine> m_lines;
};

}  // namespace qh_log
