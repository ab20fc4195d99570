// Waiting for a watched child's end from a coroutine of the runtime, without
// holding a thread meanwhile: the child's pidfd becomes readable once it ends.
//
//   auto opener = spawn_quiet({.program = "xdg-open", .args = {folder}});
//   auto status = co_await qh_platform::process::wait_for_exit(*opener);  // reaps it
#pragma once

#include <expected>

#include <asio/awaitable.hpp>
#include <qh_platform/io_error.hpp>
#include <qh_platform/process.hpp>

namespace qh_platform::process {

// The child's exit status once it has ended (it is reaped then), or the
// error of the wait. Without a pidfd it looks every 50 ms. A cancelled
// awaiter leaves the child running; the Child reaps it once it ends.
[[nodiscard]] asio::awaitable<std::expected<ExitStatus, IoError>> wait_for_exit(Child& child);

}  // namespace qh_platform::process
