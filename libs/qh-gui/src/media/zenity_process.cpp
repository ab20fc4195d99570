// Starting zenity: its environment, its start and the wait for its end; the
// application's end of every dialog process.
#include "zenity_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include <qh_base/ascii.hpp>
#include <qh_base/child_signals.hpp>
#include <qh_base/fd.hpp>
#include <qh_base/program_path.hpp>

#include "qh_gui/native.hpp"
#include "transient_keeper.hpp"

extern char** environ;

namespace qh_gui {
namespace {

// The value of NAME in `vars`; empty when unset.
std::string_view value_of(const std::vector<std::string>& vars, std::string_view name) {
  for (const std::string& v : vars) {
    if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=') {
      return std::string_view(v).substr(name.size() + 1);
    }
  }
  return {};
}

bool names_utf8(std::string_view locale) {
  const std::string lower = qh_base::ascii_lower(locale);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

std::vector<std::string> zenity_environment(std::vector<std::string> ours, bool x11) {
  if (x11) {
    std::erase_if(ours, [](const std::string& v) { return v.starts_with("GDK_BACKEND="); });
    ours.emplace_back("GDK_BACKEND=x11");
  }
  // The character set comes from the first of these that is set.
  std::string_view ctype = value_of(ours, "LC_ALL");
  if (ctype.empty()) ctype = value_of(ours, "LC_CTYPE");
  if (ctype.empty()) ctype = value_of(ours, "LANG");
  if (names_utf8(ctype)) return ours;
  std::erase_if(ours, [](const std::string& v) { return v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE="); });
  ours.emplace_back("LC_CTYPE=C.UTF-8");
  return ours;
}

std::vector<std::string> zenity_environment(bool x11) {
  std::vector<std::string> ours;
  for (char** e = environ; *e != nullptr; ++e) ours.emplace_back(*e);
  return zenity_environment(std::move(ours), x11);
}

namespace detail {
namespace {

// The dialog processes running now, so that the application's end ends them:
// zenity's by number (a number leaves the set before it is reaped, so that
// the number, free again once reaped, is never signalled), the others' by a
// process file descriptor. `ended`: the zenity numbers end_zenity signalled.
struct LiveDialogs {
  std::mutex mutex;
  std::set<pid_t> pids;
  std::set<pid_t> ended;
  std::set<int> pidfds;
};

LiveDialogs& live_dialogs() {
  static auto* live = new LiveDialogs;  // never destroyed: helper threads may outlive main's return
  return *live;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Between fork and exec, in the child: async-signal-safe calls only. The
// child ends with the thread that started it (that thread waits for it), and
// so with the launcher, however the launcher ends.
[[noreturn]] void become_zenity(pid_t parent, const char* path, char* const* argv, char* const* envp, int stdout_fd,
                                int stderr_fd, int report_fd) {
  qh_base::reset_signals_for_exec();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
  const int null_in = ::open("/dev/null", O_RDONLY);
  const int null_out = ::open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0) ::_exit(127);
  ::dup2(null_in, 0);
  ::dup2(stdout_fd >= 0 ? stdout_fd : null_out, 1);
  ::dup2(stderr_fd >= 0 ? stderr_fd : null_out, 2);
  if (null_in > 2) ::close(null_in);
  if (null_out > 2) ::close(null_out);
  ::execve(path, argv, envp);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Reads what waits in the non-blocking `fd` into `into`, keeping at most its
// last `most` bytes; false once the writers have all gone (or it failed).
bool drain(int fd, std::string& into, std::size_t most) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (into.size() > most) into.erase(0, into.size() - most);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A pipe for a child's output: our end never blocks, the child's blocks, as
// a program expects of its output.
struct OutputPipe {
  qh_base::UniqueFd ours;
  qh_base::UniqueFd theirs;
};

std::expected<OutputPipe, int> output_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  OutputPipe pipe{qh_base::UniqueFd(fds[0]), qh_base::UniqueFd(fds[1])};
  if (::fcntl(pipe.ours.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno);
  return pipe;
}

// The most of zenity's error output kept: enough for GTK's last words.
constexpr std::size_t kErrorsKept = 4096;

}  // namespace

std::expected<pid_t, int> spawn_zenity(const std::string& program, const std::vector<std::string>& args,
                                       int stdout_fd, int stderr_fd, bool x11) {
  // Looked up before the fork: the child may call only async-signal-safe functions.
  const std::optional<std::string> path = qh_base::find_program(program, qh_base::search_path());
  if (!path) return std::unexpected(ENOENT);
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = zenity_environment(x11);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child writes exec's error here; a successful exec closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  LiveDialogs& live = live_dialogs();
  std::unique_lock lock(live.mutex);  // the number goes into the set before anyone may signal it
  const pid_t pid = ::fork();
  if (pid == 0) become_zenity(parent, path->c_str(), argv.data(), envp.data(), stdout_fd, stderr_fd, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  live.pids.insert(pid);
  lock.unlock();

  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    (void)wait_zenity(pid);
    return std::unexpected(error);
  }
  return pid;
}

int wait_zenity(pid_t pid, bool* ended_by_us) {
  // Waits without reaping, leaves the set, then reaps.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  LiveDialogs& live = live_dialogs();
  {
    std::lock_guard lock(live.mutex);
    live.pids.erase(pid);
    const bool ended = live.ended.erase(pid) > 0;
    if (ended_by_us != nullptr) *ended_by_us = ended;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::expected<ZenityEnd, int> run_zenity(const std::string& program, const std::vector<std::string>& args,
                                         std::optional<std::uint64_t> owner_x11, const DialogShown& shown) {
  auto out = output_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = output_pipe();
  if (!err) return std::unexpected(err.error());
  const auto pid = spawn_zenity(program, args, out->theirs.get(), err->theirs.get(), owner_x11.has_value());
  out->theirs.reset();
  err->theirs.reset();
  const qh_base::UniqueFd& output = out->ours;
  const qh_base::UniqueFd& errors = err->ours;
  if (!pid) return std::unexpected(pid.error());
  // Readable once zenity has ended; where the kernel has no process file
  // descriptors, the end of its output stands for its end.
  const qh_base::UniqueFd ended(open_pidfd(*pid));
  // zenity's chooser drops the owner --attach gives it once it maps: the
  // owner is kept on its windows from here while it runs (and the keyboard
  // with them).
  std::optional<TransientKeeper> keeper;
  if (owner_x11) keeper.emplace(*pid, *owner_x11, shown);
  ZenityEnd end;
  bool output_open = true;
  bool errors_open = true;
  while (ended || output_open || errors_open) {
    pollfd fds[4] = {{output_open ? output.get() : -1, POLLIN, 0},
                     {errors_open ? errors.get() : -1, POLLIN, 0},
                     {keeper ? keeper->fd() : -1, POLLIN, 0},
                     {ended.get(), POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) keeper->handle_events();
    if (fds[0].revents != 0) output_open = drain(output.get(), end.output, std::string::npos);
    if (fds[1].revents != 0) errors_open = drain(errors.get(), end.errors, kErrorsKept);
    if (fds[3].revents != 0) {
      // Over: what it wrote before its end is in the pipes; whatever it left
      // behind holding them is not waited for.
      if (output_open) (void)drain(output.get(), end.output, std::string::npos);
      if (errors_open) (void)drain(errors.get(), end.errors, kErrorsKept);
      break;
    }
  }
  keeper.reset();
  end.status = wait_zenity(*pid, &end.ended_by_us);
  return end;
}

bool box_not_shown(const ZenityEnd& end) {
  if (end.ended_by_us) return false;
  if (!WIFEXITED(end.status)) return true;
  const int code = WEXITSTATUS(end.status);
  // GTK that cannot open the display ends with 1, as a box closed with Escape does.
  if (code == 1) return end.errors.find("cannot open display") != std::string::npos;
  return code != 0;
}

void end_zenity() {
  LiveDialogs& live = live_dialogs();
  std::lock_guard lock(live.mutex);
  for (const pid_t pid : live.pids) {
    if (::kill(pid, SIGTERM) == 0) live.ended.insert(pid);
  }
  for (const int pidfd : live.pidfds) (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
}

DialogProcess::DialogProcess(pid_t pid) : m_pidfd(open_pidfd(pid)) {
  if (m_pidfd < 0) return;
  LiveDialogs& live = live_dialogs();
  std::lock_guard lock(live.mutex);
  live.pidfds.insert(m_pidfd);
}

DialogProcess::~DialogProcess() {
  if (m_pidfd < 0) return;
  {
    LiveDialogs& live = live_dialogs();
    std::lock_guard lock(live.mutex);
    live.pidfds.erase(m_pidfd);
  }
  ::close(m_pidfd);
}

void attach_to_owner(std::vector<std::string>& args, std::optional<std::uint64_t> owner_x11) {
  if (!owner_x11) return;
  args.emplace_back("--modal");
  args.push_back("--attach=" + std::to_string(*owner_x11));
}

}  // namespace detail

void end_native_dialogs() { detail::end_zenity(); }

}  // namespace qh_gui
