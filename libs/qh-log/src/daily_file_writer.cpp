/*
 * Sends each block of formatted lines first to standard output, then to the file of the current
 * UTC day. The echo is best effort and reports nothing, while the file part returns its error to
 * the caller. The open descriptor and the name it was opened under are a pair, changed together
 * under the mutex.
 */
#include <qh_log/daily_file_writer.hpp>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <qh_base/fd.hpp>

namespace qh_log {

namespace detail {

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  if (const int err = qh_base::write_all(fd, bytes)) return {err, std::system_category()};
  return {};
}

void echo_to_stdout(std::string_view bytes) noexcept { echo_to(STDOUT_FILENO, bytes); }

void echo_to(int fd, std::string_view bytes) noexcept {
  // A pipe nobody drains must not stall the writer thread (and with it every
  // logging call once the queue fills): copy only what can go without waiting.
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace detail

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, EchoToStdout echo, Clock clock)
    : m_dir(std::move(dir)), m_echo(echo), m_clock(std::move(clock)) {
  // Calling an empty std::function would throw, so a missing clock becomes the system clock.
  if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
}

DailyFileWriter::~DailyFileWriter() = default;

std::expected<std::size_t, std::error_code> DailyFileWriter::write(std::string_view bytes) {
  if (m_echo == EchoToStdout::Yes) detail::echo_to_stdout(bytes);
  const std::string name = daily_file_name(m_clock());

  std::lock_guard lock(m_mutex);
  // The name doubles as the day check: at midnight UTC "2025-01-31.log" stops matching and the
  // next file is opened. A failed open leaves both members untouched, so the next write tries
  // again.
  if (!m_fd || name != m_open_name) {
    const std::filesystem::path path = m_dir / name;
    qh_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
    m_fd = std::move(fd);
    m_open_name = name;
  }
  if (auto ec = detail::write_all(m_fd.get(), bytes)) return std::unexpected(ec);
  return bytes.size();
}

}  // namespace qh_log
