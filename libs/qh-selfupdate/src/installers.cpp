/*
 * Replaces the running AppImage with a downloaded one and starts it. The caller first asks whether
 * the target can be replaced, then hands over the installer; both steps find the target through
 * the same environment lookup. The installer is copied beside the old file and renamed over it, so
 * the target path holds either the complete old file or the complete new one. The update folder is
 * removed only after that succeeds, and the start comes last.
 */
#include <qh_selfupdate/installers.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <qh_base/fd.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/appimage_env.hpp>
#include <qh_platform/process.hpp>
#include <qh_platform/uninstall.hpp>

namespace qh_selfupdate {

namespace {

namespace fs = std::filesystem;
using qh_paths::node::FsError;
using qh_base::UniqueFd;

constexpr std::string_view kNotAppImage = "Обновление недоступно: лаунчер запущен не из AppImage";
constexpr std::string_view kUnsupported = "Обновление для этой платформы не поддерживается";
constexpr std::chrono::milliseconds kAppImageDelay{1000};

// O_CLOEXEC keeps the descriptor out of programs that another thread may start during the copy;
// Linux refuses to execute a file that someone still holds open for writing.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::string shown(const fs::path& path) { return qh_paths::node::path_to_text(path); }

// Copies the installer to `copy` (created new), gives it the old AppImage's
// permissions plus u+x, flushes it and renames it over the AppImage; the
// folder is flushed last. The copy is left for the caller to delete on failure.
std::expected<void, FsError> replace_with(const fs::path& installer, const fs::path& copy, const fs::path& target) {
  // The old permissions are read before the rename, because afterwards the target path names the
  // new file.
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(FsError::from_errno("stat", target, errno));
  UniqueFd in(::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return std::unexpected(FsError::from_errno("open", installer, errno));
  UniqueFd out(::open(copy.c_str(), kNewFileFlags, 0600));
  if (!out) return std::unexpected(FsError::from_errno("open", copy, errno));

  std::vector<char> buffer(1u << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::from_errno("read", installer, errno));
    }
    if (n == 0) break;
    if (const int error = qh_base::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return std::unexpected(FsError::from_errno("write", copy, error));
  }
  // Only the nine permission bits are carried over, so set-user-ID and similar bits are dropped:
  // 0644 becomes 0744, and 0755 stays as it is. fchmod is not subject to the umask, unlike the
  // mode given to open.
  const mode_t mode = (old.st_mode & 0777) | S_IXUSR;
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(FsError::from_errno("chmod", copy, errno));
  // Flushing before the rename means a crash cannot leave the target name pointing at data that
  // never reached the disk.
  if (::fsync(out.get()) != 0) return std::unexpected(FsError::from_errno("fsync", copy, errno));
  // The descriptor has to be closed before the caller starts the file, and a write error may
  // surface only at close, so its result is checked while the old AppImage is still in place.
  if (const int error = out.close_checked()) return std::unexpected(FsError::from_errno("write", copy, error));
  // The process still running from the old AppImage keeps its open file; the rename changes only
  // what the name refers to.
  if (::rename(copy.c_str(), target.c_str()) != 0) return std::unexpected(FsError::from_errno("rename", target, errno));
  // The rename is made durable; a file system that cannot flush a folder keeps the replacement anyway.
  qh_paths::node::sync_parent_dir(target);
  return {};
}

std::expected<std::chrono::milliseconds, std::string> run_appimage_update(const fs::path& installer,
                                                                          const fs::path& update_dir) {
  const auto target = appimage_path();
  if (!target) return std::unexpected(std::string(kNotAppImage));
  // Turns away a path such as "/", which has no file name to replace and no separate folder for
  // the copy.
  if (!target->has_parent_path() || !target->has_filename() || target->parent_path() == *target)
    return std::unexpected("Некорректный путь AppImage: " + shown(*target));

  // The copy sits in the target's own folder because rename works only within one file system; the
  // update folder may be on another.
  const fs::path copy =
      target->parent_path() / ("." + target->filename().native() + ".new-" + std::to_string(unix_millis()));
  if (auto replaced = replace_with(installer, copy, *target); !replaced) {
    ::unlink(copy.c_str());
    return std::unexpected("Не удалось заменить " + shown(*target) + ": " + replaced.error().to_string());
  }
  (void)qh_platform::uninstall::remove_tree(update_dir);

  auto env = qh_platform::process::without_appimage_entries(qh_platform::process::current_environment());
  // The pid is this process's own, handed over while it is still running, since it quits only
  // after the returned delay.
  const std::array<std::string, 2> args = {"--wait-pid", std::to_string(::getpid())};
  auto started = qh_platform::process::spawn_detached_with_args(target->native(), args, env);
  // The replacement is already done here and is not undone, so the text says the new version is
  // installed.
  if (!started) return std::unexpected("Новая версия установлена, но не запустилась: " + started.error().to_string());
  return kAppImageDelay;
}

}  // namespace

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::expected<void, std::string> check_write_permission(const fs::path& folder) {
  // The update needs only that a file can be made there: one left behind is no reason to refuse it.
  const fs::path probe = folder / (".quendarholm-update-probe-" + std::to_string(unix_millis()));
  if (auto probed = qh_paths::node::probe_writable(probe, "", qh_paths::node::ProbeRemoval::Ignored); !probed)
    return std::unexpected("Нет прав на запись в " + shown(folder) + ": " + probed.error().to_string());
  return {};
}

std::optional<fs::path> appimage_path() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Resolving symbolic links makes the rename replace the real file and not a link to it. A path
  // that cannot be resolved is used as given.
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

TargetCheck check_update_target(Platform platform) {
  if (platform != Platform::Linux) return {TargetCheck::Failure{std::string(kUnsupported)}};
  const auto target = appimage_path();
  if (!target) return {TargetCheck::Refusal{std::string(kNotAppImage)}};
  const fs::path folder = target->has_parent_path() ? target->parent_path() : fs::path("/");
  if (auto writable = check_write_permission(folder); !writable) return {TargetCheck::Failure{writable.error()}};
  return {TargetCheck::Go{}};
}

std::expected<std::chrono::milliseconds, std::string> run_update(const fs::path& installer, const fs::path& update_dir,
                                                                 Platform platform) {
  if (platform != Platform::Linux) return std::unexpected(std::string(kUnsupported));
  return run_appimage_update(installer, update_dir);
}

}  // namespace qh_selfupdate
