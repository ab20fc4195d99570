// Deleting a file with retries, for files that another process holds open or
// locked for a moment.
//
//   auto removed = co_await qh_hash::remove::remove_with_retry(path, 5, 100ms);
//   // a missing file counts as deleted; else the error of the last attempt
//
// The unlink runs on the runtime's blocking pool; the pauses between attempts
// (base pause x attempt number: 100, 200, 300, 400 ms with 5 and 100 ms) are
// timer waits that hold no thread. Abandoning the operation during a pause
// stops the retries. Retried: EBUSY, ETXTBSY, EACCES, EPERM, ENOTEMPTY,
// EMFILE, ENFILE; every other error is returned at once.
#pragma once

#include <qh_paths/io_error.hpp>
#include <qh_rt/time.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

namespace qh_hash::remove {

[[nodiscard]] asio::awaitable<std::expected<void, qh_paths::IoError>> remove_with_retry(
    std::filesystem::path path, std::uint32_t attempts, qh_rt::Duration base_pause);

// True for a failure that another attempt may cure.
[[nodiscard]] bool is_retryable(const qh_paths::IoError& error) noexcept;

namespace detail {
// The delete itself: 0 on success, else an errno value. Runs on the blocking pool.
using UnlinkFn = std::function<int(const std::filesystem::path&)>;
// The wait between two attempts; empty: a timer wait of that length.
using PauseFn = std::function<asio::awaitable<void>(qh_rt::Duration)>;
// remove_with_retry with its delete (and its pause) replaced (tests).
[[nodiscard]] asio::awaitable<std::expected<void, qh_paths::IoError>> remove_with_retry(
    std::filesystem::path path, std::uint32_t attempts, qh_rt::Duration base_pause, UnlinkFn unlink,
    PauseFn pause = {});
}  // namespace detail

}  // namespace qh_hash::remove
