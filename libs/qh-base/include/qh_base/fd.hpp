// An owned file descriptor, and writing a whole buffer to one or reading one
// to its end.
//
//   qh_base::UniqueFd fd{::open(path, O_WRONLY | O_CLOEXEC)};
//   if (!fd) return error;                        // -1 means "none"
//   if (int err = qh_base::write_all(fd.get(), bytes)) return error_from(err);
//   if (int err = fd.close_checked()) ...;        // a close that reports
//   int raw = fd.release();                       // the caller now closes raw
//   std::string text;
//   if (int err = qh_base::read_all(fd.get(), text)) return error_from(err);
#pragma once

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace qh_base {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return m_fd; }
  [[nodiscard]] explicit operator bool() const noexcept { return m_fd >= 0; }
  [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes now and says how it went: 0, or the errno of the close (a write
  // error of a network file system can first show here).
  [[nodiscard]] int close_checked() noexcept {
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int m_fd = -1;
};

// Writes every byte, retrying after EINTR, at most `piece` bytes a call;
// 0, or the errno of the failed write (EIO for a write that wrote nothing).
[[nodiscard]] inline int write_all(int fd, std::string_view bytes,
                                   std::size_t piece = std::numeric_limits<std::size_t>::max()) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads to the end of the file, appending to `out` and retrying after EINTR;
// 0, or the errno of the failed read. It stops early once `out` holds more than
// `limit` bytes, so a caller with a size bound checks out.size() > limit.
[[nodiscard]] inline int read_all(int fd, std::string& out,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  char buffer[64 * 1024];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace qh_base
