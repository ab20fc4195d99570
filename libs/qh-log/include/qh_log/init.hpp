// Setting up the process-wide log, once, right after the single-instance step.
//
//   qh_log::LogGuard guard = qh_log::init(paths.logs_dir, paths.temp_dir);
//   qh_log::info("[App] ...");
//   guard.release();  // or let it go out of scope: every queued line is written out
//
// The log folder is logs_dir when it is writable, else a private folder made
// under temp_dir, else none (standard output only). The chosen folder is
// recorded for the process (recorded_log_dir) and never changes afterwards.
// Every line is copied to standard output, and ERROR lines also to standard
// error unless that is the same file (a terminal, "2>&1").
#pragma once

#include <filesystem>

namespace qh_log {

namespace detail {
class Pipeline;
}

// Releasing it (release() or destruction) writes out every queued line and
// stops the writer thread; later logging calls are dropped.
class [[nodiscard]] LogGuard {
 public:
  LogGuard() = default;
  explicit LogGuard(detail::Pipeline* pipeline) noexcept : m_pipeline(pipeline) {}
  LogGuard(LogGuard&& other) noexcept : m_pipeline(other.m_pipeline) { other.m_pipeline = nullptr; }
  LogGuard& operator=(LogGuard&& other) noexcept;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  ~LogGuard() { release(); }

  void release() noexcept;

 private:
  detail::Pipeline* m_pipeline = nullptr;
};

// Sets up the process-wide log (steps: folder, level from LAUNCHER_DEBUG,
// daily file writer, writer thread, pipeline, "[Logger] Log file location: "
// line). A second call while a pipeline exists changes nothing and returns
// an empty guard.
LogGuard init(const std::filesystem::path& logs_dir, const std::filesystem::path& temp_dir);

// Whether the launcher can write into `dir`: creates it (and missing parents,
// new ones 0700), then creates the empty file ".qh-log-probe" (replacing one
// left by an earlier run) and deletes it; a file that cannot be deleted is left.
[[nodiscard]] bool probe_log_dir(const std::filesystem::path& dir);

// The second-choice log folder: a new private folder (0700, unpredictable
// name "Quendarholm-Launcher-XXXXXX") under temp_dir, with "logs" inside.
// Empty when it cannot be made.
[[nodiscard]] std::filesystem::path make_fallback_logs_dir(const std::filesystem::path& temp_dir);

// The folder chosen by init, or an empty path (before init, or none found).
[[nodiscard]] const std::filesystem::path& recorded_log_dir() noexcept;

}  // namespace qh_log
