// Starting zenity: its environment, its start and the wait for its end.
#include "zenity_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <qh_base/ascii.hpp>

#include "qh_gui/native.hpp"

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

std::expected<pid_t, int> spawn_zenity(const std::string& program, const std::vector<std::string>& args,
                                       int stdout_fd) {
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = zenity_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // GTK chatter
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(spawned);
  return pid;
}

int wait_zenity(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void attach_to_owner(std::vector<std::string>& args, std::optional<std::uint64_t> owner_x11) {
  if (!owner_x11) return;
  args.emplace_back("--modal");
  args.push_back("--attach=" + std::to_string(*owner_x11));
}

}  // namespace detail
}  // namespace qh_gui
