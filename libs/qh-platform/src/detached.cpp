/*
 * Starts child processes in three ways and lists the current environment. Each start first turns
 * its program, arguments, environment and folder into a prepared command, and QH_TRY returns early
 * with the error if that fails. The detached starts give back only a pid, the other two a Child.
 */
#include <qh_base/try.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/process.hpp>

#include "spawn.hpp"
#include <qh_base/utf8.hpp>

extern char** environ;

namespace qh_platform::process {

std::expected<std::uint32_t, IoError> spawn_detached(std::string_view program) {
  return spawn_detached_with_args(program, {}, std::nullopt);
}

std::expected<std::uint32_t, IoError> spawn_detached_with_args(std::string_view program,
                                                               std::span<const std::string> args,
                                                               const std::optional<EnvList>& env) {
  const auto prepared = QH_TRY(detail::prepare(program, args, env, {}));
  return static_cast<std::uint32_t>(QH_TRY(detail::start_detached(prepared)));
}

std::expected<Child, IoError> spawn_piped(const Command& command) {
  const auto prepared = QH_TRY(detail::prepare(command.program, command.args, command.env, command.cwd));
  // JobDeath::None sets this apart from LauncherJob::spawn, which passes KillWithParent for the
  // same kind of child.
  return detail::start_piped(prepared, detail::JobDeath::None);
}

std::expected<Child, IoError> spawn_quiet(const Command& command) {
  const auto prepared = QH_TRY(detail::prepare(command.program, command.args, command.env, command.cwd));
  return detail::start_quiet(prepared);
}

// Entries without "=" and those whose name or value is not valid UTF-8 are left out, so the list
// can be shorter than the real environment.
EnvList current_environment() {
  EnvList out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // The first "=" splits the entry, so "A=b=c" gives the name "A" and the value "b=c".
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    if (!qh_base::is_valid_utf8(name) || !qh_base::is_valid_utf8(value)) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

}  // namespace qh_platform::process
