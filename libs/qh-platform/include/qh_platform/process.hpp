// Starting programs: detached from the launcher, or as a watched child with
// its output piped, optionally inside the launcher's job (the child dies with
// the launcher).
//
//   // A fresh launcher that outlives this one (own session, stdio on /dev/null):
//   auto pid = spawn_detached_with_args(exe, {"--wait-pid", std::to_string(getpid())});
//
//   // The game: piped output, exact environment, killed when the launcher ends.
//   Command cmd{.program = java, .args = argv, .env = env_pairs, .cwd = game_dir};
//   auto job = launcher_job();                  // the long-lived spawner thread
//   auto child = job ? (*job)->spawn(cmd) : spawn_piped(cmd);
//   int out = child->stdout_fd();               // read pieces until EOF
//   int pfd = child->pidfd();                   // readable once the child has ended
//   ExitStatus st = child->wait().value();      // reaps it
//
//   // An opener whose exit status tells whether it worked (output to /dev/null):
//   auto opener = spawn_quiet({.program = "xdg-open", .args = {folder}});
//   auto ended = opener->wait_for(3s);          // nothing: it still runs
//
// Every child starts with standard input on /dev/null, the default signal
// dispositions, an empty signal mask, and no descriptor of the launcher other
// than its standard ones (everything else is close-on-exec). A program name
// without "/" is looked up in PATH (the PATH of the given environment when it
// has one). No shell is involved anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_platform/io_error.hpp>
#include <qh_base/fd.hpp>

namespace qh_platform::process {

// One environment variable: name, value.
using EnvPair = std::pair<std::string, std::string>;
using EnvList = std::vector<EnvPair>;

// Starts the program with no arguments, detached: a session of its own,
// standard input, output and error on /dev/null, the launcher's environment;
// never becomes a zombie of the launcher. Returns the child's process id.
[[nodiscard]] std::expected<std::uint32_t, IoError> spawn_detached(std::string_view program);

// The same with arguments (each passed as one argument, unchanged) and, when
// env is given, exactly that environment (nothing inherited); without it the
// child inherits the launcher's environment.
[[nodiscard]] std::expected<std::uint32_t, IoError> spawn_detached_with_args(
    std::string_view program, std::span<const std::string> args,
    const std::optional<EnvList>& env = std::nullopt);

// The launcher's own environment as pairs, in the order the system lists
// them. A variable whose name or value is not valid UTF-8 is left out whole.
[[nodiscard]] EnvList current_environment();

// A program to run as a watched child.
struct Command {
  std::string program{};
  std::vector<std::string> args{};
  std::optional<EnvList> env{};  // exactly this environment when given
  std::filesystem::path cwd{};   // working directory; empty keeps the launcher's
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code{};    // the exit code, when it exited
  std::optional<int> signal{};  // the signal that ended it, when one did

  [[nodiscard]] bool success() const noexcept { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child with its standard output and error pipes (read ends,
// blocking, close-on-exec). Dropping it does not kill the child; a child
// dropped before it was waited for is reaped in the background once it ends.
class Child {
 public:
  Child(std::uint32_t pid, qh_base::UniqueFd pidfd, qh_base::UniqueFd stdout_pipe, qh_base::UniqueFd stderr_pipe) noexcept;
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] std::uint32_t pid() const noexcept { return m_pid; }
  // A pidfd of the child (readable once it has ended), or -1 when the kernel has none.
  [[nodiscard]] int pidfd() const noexcept { return m_pidfd.get(); }
  [[nodiscard]] int stdout_fd() const noexcept { return m_stdout.get(); }
  [[nodiscard]] int stderr_fd() const noexcept { return m_stderr.get(); }
  // Hands a pipe over to the caller (the Child keeps -1).
  [[nodiscard]] qh_base::UniqueFd take_stdout() noexcept { return std::move(m_stdout); }
  [[nodiscard]] qh_base::UniqueFd take_stderr() noexcept { return std::move(m_stderr); }

  // Waits for the child to end and reaps it; later calls give the same status.
  [[nodiscard]] std::expected<ExitStatus, IoError> wait();
  // The status when the child has ended (reaping it), else nothing; never blocks.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, IoError> try_wait();
  // Waits at most `limit` for the child to end: its status (reaping it), or
  // nothing when it still runs then.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, IoError> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL unless the child was reaped already.
  [[nodiscard]] std::expected<void, IoError> kill();

 private:
  void abandon() noexcept;

  std::uint32_t m_pid = 0;
  qh_base::UniqueFd m_pidfd;
  qh_base::UniqueFd m_stdout;
  qh_base::UniqueFd m_stderr;
  std::optional<ExitStatus> m_status;
};

// Starts a watched child from the calling thread, outside the launcher's job
// (it survives the launcher). Fails with the operating system's error when
// the program cannot be found or executed.
[[nodiscard]] std::expected<Child, IoError> spawn_piped(const Command& command);

// Starts a watched child like spawn_piped, but in a session of its own and
// with standard input, output and error on /dev/null (the Child has no
// pipes): for a program whose exit status matters and whose output does not,
// and which may outlive the wait for it (a dropped Child is reaped once it ends).
[[nodiscard]] std::expected<Child, IoError> spawn_quiet(const Command& command);

// The launcher's job: a thread of its own ("qh-spawner") that lives as long
// as the launcher process and forks every job child. Each job child has
// PR_SET_PDEATHSIG = SIGKILL, so it is killed when the launcher ends (the
// parent-death signal follows the forking thread, hence the long-lived one),
// and it checks before exec that the launcher is still its parent.
class LauncherJob {
 public:
  struct Impl;
  explicit LauncherJob(Impl* impl) noexcept : m_impl(impl) {}

  // Starts the command inside the job; blocks until it runs or failed to start.
  [[nodiscard]] std::expected<Child, IoError> spawn(const Command& command);

 private:
  Impl* m_impl;
};

// The launcher's job, created on first use (concurrent first callers share the
// one creation); the text of the error that prevented its creation otherwise,
// given to every later caller too.
[[nodiscard]] std::expected<LauncherJob*, std::string> launcher_job();

}  // namespace qh_platform::process
