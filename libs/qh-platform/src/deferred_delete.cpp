// The deferred delete: scheduling it from the launcher, and the helper run
// that waits for the launcher to end and deletes the targets.
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/process.hpp>
#include <qh_platform/uninstall.hpp>
#include <qh_base/fd.hpp>

namespace qh_platform::uninstall {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A clock set before 1970 gives a negative count; clamping it to 0 keeps a minus sign out of the
// log and folder names built from it.
std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, ms.count());
}

// Accepts only text that is a number from end to end: "250" gives 250, while "", " 250", "250ms"
// and a value too large for T all give nullopt.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The helper's own diagnostic lines.
class HelperLog {
 public:
  explicit HelperLog(fs::path path) : m_path(std::move(path)) {}
  void line(std::string_view message) const {
    write_log_line(m_path, fmt::format("[helper] {}", message));
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Uses lstat so that a symbolic link with a missing destination still counts as present, in line
// with remove_tree, which deletes the link itself.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Waits until the process has ended, or the time is up.
void wait_for_launcher(const HelperLog& log, pid_t pid, milliseconds limit) {
  // A pidfd works for a process that is not our child, and it stays tied to that process even if
  // the number is given out again during the wait.
  qh_base::UniqueFd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  // ESRCH means the launcher ended before we looked. Any other error is logged and the wait is
  // skipped; run_helper then goes on to the deletion.
  if (!pidfd) {
    if (errno == ESRCH)
      log.line("launcher exited");
    else
      log.line(fmt::format("wait note: {}", IoError::from_errno(errno).to_string()));
    return;
  }
  // The deadline is fixed once, so restarts after EINTR do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd.get(), POLLIN, 0};
    // The clamp matters because poll takes a negative timeout as "wait forever"; with 0 it checks
    // once and returns.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (rc > 0) {
      log.line("launcher exited");
      return;
    }
    // Running out of time is only noted, not reported to the caller: the targets are tried even
    // while the launcher still runs.
    if (rc == 0) {
      log.line(fmt::format("wait note: still running after {} ms", limit.count()));
      return;
    }
    if (errno != EINTR) {
      log.line(fmt::format("wait note: {}", IoError::from_errno(errno).to_string()));
      return;
    }
  }
}

// Deletes one target with retries; true when it is gone.
bool delete_target(const HelperLog& log, const fs::path& target, const DeferredDeleteTiming& timing) {
  const std::string shown = qh_paths::node::path_to_text(target);
  // Normalising first catches spellings such as "/a/..", which reduces to "/". A refused target
  // counts as left over, so the helper's exit status becomes 1.
  if (!target.is_absolute() || target.lexically_normal() == target.root_path()) {
    log.line(fmt::format("target {} refused: not an absolute folder below the root", shown));
    log.line(fmt::format("FINAL: STILL EXISTS {}", shown));
    return false;
  }
  log.line(fmt::format("target {} exists={}", shown, exists_no_follow(target) ? "True" : "False"));
  // A target that is already absent gets no attempt and is reported as gone.
  for (int i = 0; i < timing.attempts && exists_no_follow(target); ++i) {
    // remove_tree deletes what it can before it returns its first error, so each new attempt
    // starts from what the last one left.
    if (const auto ec = remove_tree(target); ec)
      log.line(fmt::format("attempt {} failed: {}", i, ec.message()));
    else
      log.line(fmt::format("removed on attempt {}", i));
    // The pause follows a successful attempt too, so a folder created again in the meantime is
    // seen by the loop's next check and tried again while attempts remain.
    std::this_thread::sleep_for(timing.retry_interval);
  }
  // The verdict comes from a fresh look at the disk, not from the last error code.
  const bool gone = !exists_no_follow(target);
  log.line(fmt::format("FINAL: {} {}", gone ? "gone" : "STILL EXISTS", shown));
  return gone;
}

// argv after the mode: pid, log path, wait ms, settle ms, retry ms, attempts, targets...
int run_helper(std::span<const char* const> args) {
  // Status 2 stands for unusable arguments and is returned before anything is logged or deleted.
  if (args.size() < 6) return 2;
  const auto pid = parse_number<pid_t>(args[0]);
  const auto wait_ms = parse_number<std::int64_t>(args[2]);
  const auto settle_ms = parse_number<std::int64_t>(args[3]);
  const auto retry_ms = parse_number<std::int64_t>(args[4]);
  const auto attempts = parse_number<int>(args[5]);
  if (!pid || *pid <= 0 || !wait_ms || !settle_ms || !retry_ms || !attempts) return 2;
  const HelperLog log{fs::path(args[1])};
  const DeferredDeleteTiming timing{milliseconds(*wait_ms), milliseconds(*settle_ms), milliseconds(*retry_ms),
                                    *attempts};

  log.line(fmt::format("helper started pid={}", *pid));
  wait_for_launcher(log, *pid, timing.wait_for_launcher);
  std::this_thread::sleep_for(timing.settle);
  bool any_left = false;
  // With exactly six arguments the span is empty and the run ends with status 0.
  for (const char* target : args.subspan(6)) {
    // An empty path is not absolute, so without this skip delete_target would refuse it and turn
    // the status to 1.
    if (*target == '\0') continue;
    // A target that fails does not stop the ones after it.
    if (!delete_target(log, fs::path(target), timing)) any_left = true;
  }
  log.line("done");
  // The log is kept as a record when a target is left. Otherwise it goes first and its folder
  // second, since rmdir takes only an empty folder.
  if (!any_left) {
    ::unlink(log.path().c_str());
    ::rmdir(log.path().parent_path().c_str());  // the private folder, when nothing else is in it
  }
  return any_left ? 1 : 0;
}

}  // namespace

// Prepares a new folder with a log in it, starts the helper and returns the log's path. Success
// means that the helper was started, not that anything has been deleted yet.
std::expected<fs::path, IoError> schedule_detached_delete(std::span<const fs::path> folders,
                                                          const fs::path& temp_dir,
                                                          const ScheduleOptions& options) {
  const std::int64_t id = now_ms();
  const std::string log_name = fmt::format("qh-uninstall-{}.log", id);
  // With nothing to delete, no folder, log or process is made; the returned path is only a name.
  if (folders.empty()) return temp_dir / log_name;

  // mkdtemp writes the real name over the X's, so the string must be writable and is read again
  // below. Two calls in the same millisecond still get different folders.
  std::string pattern = (temp_dir / fmt::format("qh-uninstall-{}-XXXXXX", id)).native();
  if (!::mkdtemp(pattern.data())) return std::unexpected(IoError::from_errno(errno));  // 0700, new
  const fs::path log = fs::path(pattern) / log_name;

  // A wait_pid of 0 means this process.
  const std::uint32_t pid = options.wait_pid ? options.wait_pid : static_cast<std::uint32_t>(::getpid());
  std::vector<std::string> targets;
  // Relative folders are resolved here, against the caller's working directory, because
  // delete_target refuses paths that are not absolute.
  for (const auto& f : folders) targets.push_back(qh_paths::node::resolve_from_cwd(f).native());
  std::string shown;
  for (const auto& t : targets) shown += (shown.empty() ? "" : " | ") + qh_base::utf8_lossy(t);
  write_log_line(log, fmt::format("scheduleDetachedDelete pid={} targets={}", pid, shown));

  const auto& timing = options.timing;
  // The order is a contract with run_helper, which reads these by position: after the mode, the
  // pid is args[0] and the first target is args[6]. Change both together.
  std::vector<std::string> args{std::string(kDeferredDeleteMode),
                                std::to_string(pid),
                                log.native(),
                                std::to_string(timing.wait_for_launcher.count()),
                                std::to_string(timing.settle.count()),
                                std::to_string(timing.retry_interval.count()),
                                std::to_string(timing.attempts)};
  args.insert(args.end(), targets.begin(), targets.end());
  // /proc/self/exe names the running program, so by default the helper is a second run of it,
  // which run_deferred_delete_if_requested must catch.
  const std::string helper = options.helper_program.empty() ? std::string("/proc/self/exe")
                                                            : options.helper_program.native();
  auto started = process::spawn_detached_with_args(helper, args);
  if (!started) {
    write_log_line(log, fmt::format("schedule failed: {}", started.error().to_string()));
    return std::unexpected(started.error());
  }
  write_log_line(log, fmt::format("helper started: pid {}", *started));
  qh_log::info("[IPC] Scheduled deferred delete (wait pid {}), diag log: {}", pid,
               qh_paths::node::path_to_text(log));
  return log;
}

// Nullopt means an ordinary start. A value is the helper's exit status, returned after the whole
// wait and deletion have run inside this call.
std::optional<int> run_deferred_delete_if_requested(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] != kDeferredDeleteMode) return std::nullopt;
  return run_helper(std::span<const char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
}

}  // namespace qh_platform::uninstall
