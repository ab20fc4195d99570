// The sink of the log writer thread: standard output plus one file per UTC day.
//
//   qh_log::DailyFileWriter writer(logs_dir);
//   auto n = writer.write(line);  // appends to logs_dir/2025-01-31.log, opens it when needed
//
// The day's file stays open between writes and is replaced by the next day's
// on the first write after 00:00 UTC. Files are only appended to (created 0600
// when missing) and never removed here.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <qh_base/fd.hpp>
#include <qh_log/format.hpp>

namespace qh_log {

enum class EchoToStdout { Yes, No };

class DailyFileWriter {
 public:
  using Clock = std::function<TimePoint()>;

  explicit DailyFileWriter(std::filesystem::path dir, EchoToStdout echo = EchoToStdout::Yes,
                           Clock clock = {});
  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Writes the bytes (one or more whole lines) to standard output (errors
  // ignored, skipped when it would block) and appends them to today's file.
  // Returns the byte count, or the error of opening or appending.
  [[nodiscard]] std::expected<std::size_t, std::error_code> write(std::string_view bytes);

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return m_dir; }

 private:
  std::filesystem::path m_dir;
  EchoToStdout m_echo;
  Clock m_clock;
  std::mutex m_mutex;
  std::string m_open_name;  // guarded by m_mutex
  qh_base::UniqueFd m_fd;   // guarded by m_mutex
};

namespace detail {
// Writes all bytes to fd, retrying on EINTR and partial writes.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes) noexcept;
// Writes to standard output only when that cannot block; errors ignored.
void echo_to_stdout(std::string_view bytes) noexcept;
// The same for any descriptor.
void echo_to(int fd, std::string_view bytes) noexcept;
}  // namespace detail

}  // namespace qh_log
