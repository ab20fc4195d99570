/*
 * Appends one line, stamped with milliseconds since the epoch, to a log file that is opened and
 * closed on each call; if opening fails, the message is dropped.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <qh_platform/uninstall.hpp>

namespace qh_platform::uninstall {

void write_log_line(const std::filesystem::path& log_file, std::string_view message) {
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, written as 0.
  const auto ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const std::string line = fmt::format("[main] {} {}\r\n", ms, message);
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace qh_platform::uninstall
