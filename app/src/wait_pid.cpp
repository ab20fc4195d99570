#include "wait_pid.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>

namespace quendarholm_launcher {

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

enum class Probe { Exists, Gone, Unknown };

Probe probe(std::uint32_t pid) {
  // kill() with 0 or a negative id addresses process groups, never one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return Probe::Gone;
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return Probe::Exists;
  return errno == ESRCH ? Probe::Gone : Probe::Unknown;
}

}  // namespace

std::optional<std::uint32_t> parse_wait_pid(std::span<const std::string_view> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--wait-pid") continue;
    if (i + 1 >= args.size()) return std::nullopt;
    return parse_u32(args[i + 1]);
  }
  return std::nullopt;
}

void wait_for_process_exit(std::uint32_t pid, const WaitOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const Probe found = probe(pid);
    if (found != Probe::Exists) return;
    if (elapsed >= options.limit) return;
    std::this_thread::sleep_for(options.interval);
  }
}

}  // namespace quendarholm_launcher
