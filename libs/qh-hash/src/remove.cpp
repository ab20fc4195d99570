#include "qh_hash/remove.hpp"

#include <qh_rt/blocking.hpp>

#include <unistd.h>

#include <cerrno>

namespace qh_hash::remove {

using qh_paths::IoError;

bool is_retryable(const IoError& error) noexcept {
  switch (error.raw_os_error()) {
    case EBUSY:      // resource busy
    case ETXTBSY:    // a running program's file
    case EACCES:     // permission denied
    case EPERM:      // permission denied
    case ENOTEMPTY:  // directory not empty
    case EMFILE:     // too many open files
    case ENFILE:
      return true;
    default:
      return false;
  }
}

namespace detail {

asio::awaitable<std::expected<void, IoError>> remove_with_retry(std::filesystem::path path, std::uint32_t attempts,
                                                                qh_rt::Duration base_pause, UnlinkFn unlink,
                                                                PauseFn pause) {
  const std::uint32_t limit = attempts == 0 ? 1 : attempts;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto job = [unlink, path] { return unlink(path); };  // may outlive this frame
    int error = co_await qh_rt::run_blocking(job);
    if (error == 0 || error == ENOENT) co_return std::expected<void, IoError>{};
    IoError failure = IoError::from_errno(error);
    if (!is_retryable(failure) || attempt >= limit) co_return std::unexpected(std::move(failure));
    // One rule for the injected and the timer wait: the base pause times the attempt.
    const qh_rt::Duration wait = base_pause * attempt;
    if (pause) {
      co_await pause(wait);
    } else {
      co_await qh_rt::sleep(wait);
    }
  }
}

}  // namespace detail

asio::awaitable<std::expected<void, IoError>> remove_with_retry(std::filesystem::path path, std::uint32_t attempts,
                                                                qh_rt::Duration base_pause) {
  detail::UnlinkFn unlink = [](const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; };
  co_return co_await detail::remove_with_retry(std::move(path), attempts, base_pause, std::move(unlink));
}

}  // namespace qh_hash::remove
