// Starting zenity: its environment, its start and the wait for its end.
#include "zenity_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include <qh_base/ascii.hpp>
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

std::vector<std::string> zenity_environment(std::vector<std::string> ours) {
  // The character set comes from the first of these that is set.
  std::string_view ctype = value_of(ours, "LC_ALL");
  if (ctype.empty()) ctype = value_of(ours, "LC_CTYPE");
  if (ctype.empty()) ctype = value_of(ours, "LANG");
  if (names_utf8(ctype)) return ours;
  std::erase_if(ours, [](const std::string& v) { return v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE="); });
  ours.emplace_back("LC_CTYPE=C.UTF-8");
  return ours;
}

std::vector<std::string> zenity_environment() {
  std::vector<std::string> ours;
  for (char** e = environ; *e != nullptr; ++e) ours.emplace_back(*e);
  return zenity_environment(std::move(ours));
}

namespace detail {
namespace {

// The zenity processes running now, so that the application's end ends them.
// A process leaves the set before it is reaped, so that its number, free
// again once reaped, is never signalled.
struct LiveZenity {
  std::mutex mutex;
  std::set<pid_t> pids;
};

LiveZenity& live_zenity() {
  static auto* live = new LiveZenity;  // never destroyed: helper threads may outlive main's return
  return *live;
}

// Between fork and exec, in the child: async-signal-safe calls only. The
// child ends with the thread that started it (that thread waits for it), and
// so with the launcher, however the launcher ends.
[[noreturn]] void become_zenity(pid_t parent, const char* path, char* const* argv, char* const* envp, int stdout_fd,
                                int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
  const int null_in = ::open("/dev/null", O_RDONLY);
  const int null_out = ::open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0) ::_exit(127);
  ::dup2(null_in, 0);
  ::dup2(stdout_fd >= 0 ? stdout_fd : null_out, 1);
  ::dup2(null_out, 2);  // GTK chatter
  if (null_in > 2) ::close(null_in);
  if (null_out > 2) ::close(null_out);
  ::execve(path, argv, envp);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, int> spawn_zenity(const std::string& program, const std::vector<std::string>& args,
                                       int stdout_fd) {
  // Looked up before the fork: the child may call only async-signal-safe functions.
  const std::optional<std::string> path = qh_base::find_program(program, qh_base::search_path());
  if (!path) return std::unexpected(ENOENT);
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = zenity_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child writes exec's error here; a successful exec closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  LiveZenity& live = live_zenity();
  std::unique_lock lock(live.mutex);  // the number goes into the set before anyone may signal it
  const pid_t pid = ::fork();
  if (pid == 0) become_zenity(parent, path->c_str(), argv.data(), envp.data(), stdout_fd, report[1]);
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

int wait_zenity(pid_t pid) {
  // Waits without reaping, leaves the set, then reaps.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  LiveZenity& live = live_zenity();
  {
    std::lock_guard lock(live.mutex);
    live.pids.erase(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::expected<ZenityEnd, int> run_zenity(const std::string& program, const std::vector<std::string>& args,
                                         std::optional<std::uint64_t> owner_x11) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  const auto pid = spawn_zenity(program, args, out[1]);
  ::close(out[1]);
  if (!pid) {
    ::close(out[0]);
    return std::unexpected(pid.error());
  }
  // zenity's chooser drops the owner --attach gives it once it maps: the
  // owner is kept on its windows from here while it runs (and the keyboard
  // with them).
  std::optional<TransientKeeper> keeper;
  if (owner_x11) keeper.emplace(*pid, *owner_x11);
  ZenityEnd end;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {keeper ? keeper->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) keeper->handle_events();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      end.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  keeper.reset();
  ::close(out[0]);
  end.status = wait_zenity(*pid);
  return end;
}

void end_zenity() {
  LiveZenity& live = live_zenity();
  std::lock_guard lock(live.mutex);
  for (const pid_t pid : live.pids) ::kill(pid, SIGTERM);
}

void attach_to_owner(std::vector<std::string>& args, std::optional<std::uint64_t> owner_x11) {
  if (!owner_x11) return;
  args.emplace_back("--modal");
  args.push_back("--attach=" + std::to_string(*owner_x11));
}

}  // namespace detail

void end_native_dialogs() { detail::end_zenity(); }

}  // namespace qh_gui
