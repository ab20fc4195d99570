// The fork/exec core shared by the detached, piped and job spawns. Everything
// the child needs is prepared before the fork; between fork and exec the child
// makes only async-signal-safe system calls.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qh_platform/io_error.hpp>
#include <qh_platform/process.hpp>

namespace qh_platform::process::detail {

struct Prepared {
  std::string path;                // the program to execute
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;         // null-terminated
  std::vector<char*> envp;         // null-terminated
  bool inherit_env = true;
  std::string cwd;                 // empty: keep the launcher's
  int fd_limit = 1024;             // for marking descriptors without close_range
};

// The program as it will be executed: a name with "/" as it is, else the first
// executable regular file of that name in search_path (":"-separated, an
// empty entry meaning "."). ENOENT when none.
[[nodiscard]] std::expected<std::string, IoError> resolve_program(std::string_view program,
                                                                  std::string_view search_path);

// Builds the argument and environment arrays; EINVAL when a text holds a NUL.
[[nodiscard]] std::expected<Prepared, IoError> prepare(std::string_view program,
                                                       std::span<const std::string> args,
                                                       const std::optional<EnvList>& env,
                                                       const std::filesystem::path& cwd);

// Detached start: fork, setsid, fork again, exec. Returns the grandchild's pid
// once it has executed the program (the intermediate child is reaped).
[[nodiscard]] std::expected<pid_t, IoError> start_detached(const Prepared& command);

enum class JobDeath { None, KillWithParent };

// Watched start from the calling thread: stdin on /dev/null, stdout and stderr
// on new pipes. With KillWithParent the child sets PR_SET_PDEATHSIG = SIGKILL
// (tied to the calling thread) and checks its parent before exec.
[[nodiscard]] std::expected<Child, IoError> start_piped(const Prepared& command, JobDeath death);

// Watched start from the calling thread, in a session of its own, with stdin,
// stdout and stderr on /dev/null: a Child without pipes.
[[nodiscard]] std::expected<Child, IoError> start_quiet(const Prepared& command);

}  // namespace qh_platform::process::detail
