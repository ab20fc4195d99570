// The platform half of uninstalling: the diagnostic log line, deleting folders
// after the launcher has ended (the deferred delete), and starting the
// uninstaller program.
//
//   // mode "all": the data folder goes once this process has ended
//   auto log = schedule_detached_delete({{paths.data_dir}}, paths.temp_dir);
//   launch_uninstaller();   // none on Linux: logs "[IPC] Uninstaller exe not found in <dir>"
//
// The deferred delete is this executable run again as a detached helper
// (own session, stdio on /dev/null) with the hidden first argument
// kDeferredDeleteMode; the entry hands such a run to
// run_deferred_delete_if_requested before anything else. The helper waits for
// the launcher's pid to end (at most 30 s), then deletes each target,
// retrying, and never follows a symbolic link out of a target. Its targets
// are arguments; its diagnostic log lives in a private 0700 folder made with
// mkdtemp in the temporary folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <qh_platform/io_error.hpp>

namespace qh_platform::uninstall {

// Appends "[main] <ms since 1970 UTC> <message>\r\n" to the file, creating it
// private (0600) when missing; never through a symbolic link. Every failure
// is ignored.
void write_log_line(const std::filesystem::path& log_file, std::string_view message);

// Deletes path: a file or link itself, a folder with everything in it. Links
// inside are deleted, never followed. Gives the first error met (the rest is
// still tried); a missing path is no error.
[[nodiscard]] std::error_code remove_tree(const std::filesystem::path& path);

struct DeferredDeleteTiming {
  std::chrono::milliseconds wait_for_launcher{30'000};
  std::chrono::milliseconds settle{800};          // pause after the launcher has ended
  std::chrono::milliseconds retry_interval{500};  // pause after each try
  int attempts = 60;
};

struct ScheduleOptions {
  std::filesystem::path helper_program{};  // empty: this executable
  std::uint32_t wait_pid = 0;              // 0: this process
  DeferredDeleteTiming timing{};
};

// Starts the helper that deletes the folders once the launcher has ended.
// Returns the diagnostic log's path (nothing is written, and no helper started,
// for an empty list) or the error that prevented the start; the log gets
// "scheduleDetachedDelete pid=... targets=..." and, on failure, "schedule
// failed: <error>". Logs "[IPC] Scheduled deferred delete (wait pid N), diag
// log: <path>" on success.
[[nodiscard]] std::expected<std::filesystem::path, IoError> schedule_detached_delete(
    std::span<const std::filesystem::path> folders, const std::filesystem::path& temp_dir,
    const ScheduleOptions& options = {});

inline constexpr std::string_view kDeferredDeleteMode = "--qh-deferred-delete";

// For the program's entry: when argv[1] is kDeferredDeleteMode, runs the
// helper with the rest of argv and returns its exit code (0 when every
// target is gone); otherwise nothing.
[[nodiscard]] std::optional<int> run_deferred_delete_if_requested(int argc, const char* const* argv);

// The uninstaller is only the file named exactly "Uninstall Quendarholm
// Launcher.exe" in the executable's folder; started detached when present
// ("[IPC] Launched uninstaller: <path>" or WARN "[IPC] Failed to launch
// uninstaller: <error>"), else WARN "[IPC] Uninstaller exe not found in <dir>".
// The first form uses this executable's folder (nothing happens when it is unknown).
void launch_uninstaller();
void launch_uninstaller(const std::filesystem::path& exe_dir);

}  // namespace qh_platform::uninstall
