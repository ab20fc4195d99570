#include "spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <qh_base/child_signals.hpp>
#include <qh_base/program_path.hpp>
#include <qh_base/try.hpp>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace qh_platform::process::detail {
namespace {

// What a child tells the launcher through the report pipe.
enum ReportKind : int { kGrandchildPid = 1, kStartErrno = 2 };
struct Report {
  int kind;
  int value;
};

qh_base::UniqueFd open_dev_null() { return qh_base::UniqueFd{::open("/dev/null", O_RDWR | O_CLOEXEC)}; }

[[nodiscard]] bool make_pipe(qh_base::UniqueFd& read_end, qh_base::UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// ---- child side: async-signal-safe calls only ----

void write_report(int fd, int kind, int value) noexcept {
  const Report r{kind, value};
  ssize_t n;
  do {
    n = ::write(fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
}

[[noreturn]] void fail_child(int report_fd, int err) noexcept {
  write_report(report_fd, kStartErrno, err);
  ::_exit(127);
}

// Puts in, out and err on 0, 1 and 2 and marks every other descriptor
// close-on-exec.
void arrange_descriptors(int report_fd, int in, int out, int err, int fd_limit) noexcept {
  // Move the sources above 2 first so that no dup2 overwrites a later source.
  const int srcs[3] = {in, out, err};
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = ::fcntl(srcs[i], F_DUPFD_CLOEXEC, 3);
    if (high[i] < 0) fail_child(report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(high[i], i) < 0) fail_child(report_fd, errno);  // clears close-on-exec on i
  }
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < fd_limit; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void exec_child(const Prepared& c, int report_fd, int in, int out, int err) noexcept {
  qh_base::reset_signals_for_exec();
  arrange_descriptors(report_fd, in, out, err, c.fd_limit);
  if (!c.cwd.empty() && ::chdir(c.cwd.c_str()) != 0) fail_child(report_fd, errno);
  ::execve(c.path.c_str(), c.argv.data(), c.inherit_env ? environ : c.envp.data());
  fail_child(report_fd, errno);
}

// ---- launcher side ----

// Reads every report until all writers are gone (exec or exit closes them).
std::vector<Report> read_reports(int fd) {
  std::vector<Report> out;
  Report r{};
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&r) + have, sizeof r - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == sizeof r) {
      out.push_back(r);
      have = 0;
    }
  }
  return out;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
  return 1 << 16;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<std::string, IoError> resolve_program(std::string_view program,
                                                    std::string_view search_path) {
  std::optional<std::string> found = qh_base::find_program(program, search_path);
  if (!found) return std::unexpected(IoError::from_errno(ENOENT));
  return std::move(*found);
}

std::expected<Prepared, IoError> prepare(std::string_view program, std::span<const std::string> args,
                                         const std::optional<EnvList>& env,
                                         const std::filesystem::path& cwd) {
  if (has_nul(program) || has_nul(cwd.native())) return std::unexpected(IoError::from_errno(EINVAL));
  Prepared p;
  std::optional<std::string_view> search_path;
  if (env) {
    p.inherit_env = false;
    p.env_storage.reserve(env->size());
    for (const auto& [name, value] : *env) {
      if (has_nul(name) || has_nul(value)) return std::unexpected(IoError::from_errno(EINVAL));
      p.env_storage.push_back(name + "=" + value);
      if (name == "PATH") search_path = value;
    }
  }
  if (!search_path) search_path = qh_base::search_path();
  // Resolved before the environment strings move into place (search_path may point into env).
  auto path = QH_TRY(resolve_program(program, *search_path));
  p.path = std::move(path);

  p.argv_storage.reserve(args.size() + 1);
  p.argv_storage.emplace_back(program);
  for (const auto& a : args) {
    if (has_nul(a)) return std::unexpected(IoError::from_errno(EINVAL));
    p.argv_storage.push_back(a);
  }
  for (auto& s : p.argv_storage) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.env_storage) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  p.cwd = cwd.native();
  p.fd_limit = descriptor_limit();
  return p;
}

std::expected<pid_t, IoError> start_detached(const Prepared& command) {
  qh_base::UniqueFd null_fd = open_dev_null();
  if (!null_fd) return std::unexpected(IoError::from_errno(errno));
  qh_base::UniqueFd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return std::unexpected(IoError::from_errno(errno));

  const pid_t mid = ::fork();
  if (mid < 0) return std::unexpected(IoError::from_errno(errno));
  if (mid == 0) {
    const int rw = report_w.get();
    if (::setsid() < 0) fail_child(rw, errno);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) fail_child(rw, errno);
    if (grandchild > 0) {
      write_report(rw, kGrandchildPid, grandchild);
      ::_exit(0);
    }
    exec_child(command, rw, null_fd.get(), null_fd.get(), null_fd.get());
  }
  report_w.reset();
  null_fd.reset();
  const auto reports = read_reports(report_r.get());
  reap(mid);

  pid_t pid = -1;
  for (const Report& r : reports) {
    if (r.kind == kStartErrno) return std::unexpected(IoError::from_errno(r.value));
    if (r.kind == kGrandchildPid) pid = r.value;
  }
  if (pid <= 0) return std::unexpected(IoError::from_errno(ECHILD));
  return pid;
}

namespace {

struct ChildFds {
  int report, in, out, err;
  bool new_session = false;
};

[[noreturn]] void run_piped_child(const Prepared& command, JobDeath death, pid_t parent, ChildFds fds) noexcept {
  if (fds.new_session && ::setsid() < 0) fail_child(fds.report, errno);
  if (death == JobDeath::KillWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(fds.report, errno);
    // The launcher may have ended before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
  }
  exec_child(command, fds.report, fds.in, fds.out, fds.err);
}

// Starts the child without copying the launcher's memory: the child borrows it
// (vfork) until it has executed the program or failed, while the calling
// thread waits. A fork would copy the page tables of the whole launcher and
// fault on every page either side writes until the exec, which takes tens of
// milliseconds for a launcher of some hundred megabytes. Every signal stays
// blocked until the child has put back the default handlers, so no handler of
// the launcher ever runs in the child.
std::expected<pid_t, IoError> start_sharing_memory(const Prepared& command, JobDeath death, ChildFds fds) {
  const pid_t parent = ::getpid();
  sigset_t all, previous;
  ::sigfillset(&all);
  if (const int rc = ::pthread_sigmask(SIG_SETMASK, &all, &previous); rc != 0)
    return std::unexpected(IoError::from_errno(rc));
  const pid_t pid = ::vfork();
  if (pid == 0) run_piped_child(command, death, parent, fds);
  const int start_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(IoError::from_errno(start_errno));
  return pid;
}

// The started child once its report pipe has closed: reaped and the error
// given when it failed to execute the program, else watched.
std::expected<Child, IoError> watched_child(pid_t pid, const qh_base::UniqueFd& report_r, qh_base::UniqueFd out_r, qh_base::UniqueFd err_r) {
  for (const Report& r : read_reports(report_r.get())) {
    if (r.kind == kStartErrno) {
      reap(pid);
      return std::unexpected(IoError::from_errno(r.value));
    }
  }
  qh_base::UniqueFd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  return Child(static_cast<std::uint32_t>(pid), std::move(pidfd), std::move(out_r), std::move(err_r));
}

}  // namespace

std::expected<Child, IoError> start_piped(const Prepared& command, JobDeath death) {
  qh_base::UniqueFd null_fd = open_dev_null();
  if (!null_fd) return std::unexpected(IoError::from_errno(errno));
  qh_base::UniqueFd report_r, report_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(report_r, report_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return std::unexpected(IoError::from_errno(errno));

  const auto started =
      QH_TRY(start_sharing_memory(command, death, {report_w.get(), null_fd.get(), out_w.get(), err_w.get(), false}));
  report_w.reset();
  out_w.reset();
  err_w.reset();
  null_fd.reset();
  return watched_child(started, report_r, std::move(out_r), std::move(err_r));
}

std::expected<Child, IoError> start_quiet(const Prepared& command) {
  qh_base::UniqueFd null_fd = open_dev_null();
  if (!null_fd) return std::unexpected(IoError::from_errno(errno));
  qh_base::UniqueFd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return std::unexpected(IoError::from_errno(errno));
  const int null = null_fd.get();
  const auto started = QH_TRY(start_sharing_memory(command, JobDeath::None,
                                                   {report_w.get(), null, null, null, /*new_session=*/true}));
  report_w.reset();
  null_fd.reset();
  return watched_child(started, report_r, qh_base::UniqueFd{}, qh_base::UniqueFd{});
}

}  // namespace qh_platform::process::detail
