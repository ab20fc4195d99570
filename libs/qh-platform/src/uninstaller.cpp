/*
 * Starts the uninstaller that sits beside the running executable as a detached process. The
 * overload without arguments takes the directory from /proc/self/exe and hands it to the other,
 * which checks the file, spawns it and logs the outcome. Neither tells its caller about a failure.
 */
#include <sys/stat.h>

#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/process.hpp>
#include <qh_platform/uninstall.hpp>

namespace qh_platform::uninstall {
namespace {

constexpr std::string_view kUninstallerName = "Uninstall Quendarholm Launcher.exe";

}  // namespace

void launch_uninstaller() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return;
  launch_uninstaller(exe.parent_path());
}

void launch_uninstaller(const std::filesystem::path& exe_dir) {
  using qh_paths::node::path_to_text;
  const auto uninstaller = exe_dir / kUninstallerName;
  struct stat st {};
  // stat follows symlinks, so a dangling link also ends here as not found.
  if (::stat(uninstaller.c_str(), &st) != 0) {
    qh_log::warn("[IPC] Uninstaller exe not found in {}", path_to_text(exe_dir));
    return;
  }
  if (auto started = process::spawn_detached(uninstaller.native()); started)
    qh_log::info("[IPC] Launched uninstaller: {}", path_to_text(uninstaller));
  else
    qh_log::warn("[IPC] Failed to launch uninstaller: {}", started.error().to_string());
}

}  // namespace qh_platform::uninstall
