// The "--wait-pid" option: a relaunched launcher waits until the process that
// started it has ended, so that it does not find the instance socket taken.
//
//   if (auto pid = parse_wait_pid(args)) wait_for_process_exit(*pid);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quendarholm_launcher {

// The process id after the first "--wait-pid" (args[0] is the program).
// Nothing when the option is missing, has no value, or the value is not an
// unsigned 32-bit decimal (ASCII digits, at most one leading "+").
[[nodiscard]] std::optional<std::uint32_t> parse_wait_pid(std::span<const std::string_view> args);

struct WaitOptions {
  std::chrono::milliseconds interval{100};
  std::chrono::milliseconds limit{30'000};
};

// Checks the process every `interval` with kill(pid, 0) (EPERM: it exists)
// and returns when it is gone, when it still exists after `limit`, or when
// the check itself fails. Ids that no single process can have (0, or above
// the largest pid_t) count as gone.
void wait_for_process_exit(std::uint32_t pid, const WaitOptions& options = {});

}  // namespace quendarholm_launcher
