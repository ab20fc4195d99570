/*
 * Appends single ERROR lines to today's file without going through the queue, in a normal and a
 * signal-safe variant. Both open their own descriptor and leave when no folder is recorded.
 * O_APPEND puts each write at the current end of the file, so they can share it with the writer
 * thread's descriptor.
 */
#include <qh_log/error_line.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <qh_base/fd.hpp>
#include <qh_log/daily_file_writer.hpp>
#include <qh_log/format.hpp>
#include <qh_log/init.hpp>

#include "global.hpp"
#include "utc.hpp"

namespace qh_log {

namespace {
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
}

void write_error_line(std::string_view message) noexcept {
  try {
    const std::filesystem::path& dir = recorded_log_dir();
    if (dir.empty()) return;
    const auto now = std::chrono::system_clock::now();
    const std::string line = format_line(now, Level::Error, message);
    const std::filesystem::path path = dir / daily_file_name(now);
    const qh_base::UniqueFd fd(::open(path.c_str(), kAppendFlags, 0600));
    if (!fd) return;
    (void)qh_base::write_all(fd.get(), line);
  } catch (...) {
  }
}

void write_error_line_signal_safe(const char* message) noexcept {
  // Reads the plain char copy of the folder, because building a std::filesystem::path could
  // allocate.
  const char* dir = detail::recorded_log_dir_c();
  const std::size_t dir_len = std::strlen(dir);
  if (dir_len == 0 || message == nullptr) return;

  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Whole milliseconds since the epoch; the division truncates, so 42,900,000 ns counts as 42 ms.
  const auto parts = detail::utc_parts(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);

  char path[4096 + 32];
  // Room for the folder, a slash, the date and the 5 bytes of ".log" with its terminator; a longer
  // path is given up, not cut.
  if (dir_len + 1 + detail::kDateLength + 5 > sizeof path) return;
  std::memcpy(path, dir, dir_len);
  char* p = path + dir_len;
  *p++ = '/';
  p = detail::put_date(p, parts);
  std::memcpy(p, ".log", 5);  // with the terminator

  char line[2048];
  char* out = line;
  *out++ = '[';
  out = detail::put_timestamp(out, parts);
  constexpr std::string_view kLevel = "] [ERROR] ";
  std::memcpy(out, kLevel.data(), kLevel.size());
  out += kLevel.size();
  // One byte is held back so that even a cut message still ends with its line feed.
  const std::size_t room = static_cast<std::size_t>(line + sizeof line - 1 - out);
  std::size_t len = std::strlen(message);
  if (len > room) len = room;
  std::memcpy(out, message, len);
  out += len;
  *out++ = '\n';

  const qh_base::UniqueFd fd(::open(path, kAppendFlags, 0600));
  if (!fd) return;
  (void)qh_base::write_all(fd.get(), std::string_view(line, static_cast<std::size_t>(out - line)));
}

}  // namespace qh_log
