/*
 * Makes sure a Java runtime is available, installing one as "java" in the home folder when neither
 * the system_java callback nor an earlier installation provides it. ensure_java looks first, then
 * downloads the archive to java.zip and hands it to install_java through spawn_install_java.
 * install_java unpacks into a staging folder and renames the finished runtime into place. The
 * marker file inside the runtime ties the parts together: it tells a complete installation from a
 * partial one, and decides whether an old "java" folder is deleted or kept as a backup.
 */
#include "qh_sync/java_step.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/text.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/run.hpp"
#include "qh_sync/zipx.hpp"
#include "step_support.hpp"

#ifndef QH_JAVA_ARCHIVE
// A build may define another name. It serves both as the last part of the download URL and as the
// key into the manifest's java section, so the two must agree on it.
#define QH_JAVA_ARCHIVE "jdk-21_linux-x64_bin.zip"
#endif

namespace qh_sync::java {
namespace {

namespace fs = std::filesystem;

// Used both to create staging folders and to recognise leftover ones; anything in the home folder
// that starts with it is deleted.
constexpr std::string_view kStagingPrefix = ".java-staging-";

SyncError io(std::string_view op, fs::path path, int os_error) {
  return SyncError{SyncError::Io{qh_paths::node::FsError::from_errno(op, std::move(path), os_error)}};
}

// Staging folders of installs that never finished.
void remove_staging_leftovers(const fs::path& home_dir) {
  std::error_code ec;
  fs::directory_iterator it(home_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().string().starts_with(kStagingPrefix)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Removes the staging folder on every way out.
struct Staging {
  explicit Staging(fs::path p) : path(std::move(p)) {}
  fs::path path;
  // A copy would delete the folder on its destruction while the other object still used it.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The runtime's programs run whatever mode the archive recorded (or none).
void make_programs_executable(const fs::path& jdk) {
  std::error_code ec;
  std::vector<fs::path> programs;
  for (fs::directory_iterator it(jdk / "bin", ec), end; !ec && it != end; it.increment(ec)) programs.push_back(it->path());
  programs.push_back(jdk / "lib" / "jspawnhelper");
  for (const auto& program : programs) {
    std::error_code type_ec;
    // chmod follows links, so links are passed over here to keep it from changing the mode of a
    // file elsewhere. A missing jspawnhelper is skipped by the same test.
    if (!fs::is_regular_file(fs::symlink_status(program, type_ec))) continue;
    ::chmod(program.c_str(), 0755);
  }
}

// The launcher's runtime is in place: its marker and its program, neither empty (a
// power cut can leave both names over no data). A program without the marker is an
// unpacking that was cut off, or a folder that is not ours.
bool runtime_installed(const fs::path& java) {
  std::error_code ec;
  for (const fs::path& file : {java / ".launcher-installed", java / "bin" / "java"}) {
    if (!fs::is_regular_file(fs::status(file, ec)) || fs::file_size(file, ec) == 0 || ec) return false;
  }
  return true;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0, which keeps a minus sign out of the backup folder's name.
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::string_view archive_name() { return QH_JAVA_ARCHIVE; }

// With the replace handler, invalid UTF-8 in install_time becomes a replacement character instead
// of making dump throw.
std::string marker_text(std::string_view install_time) {
  nlohmann::ordered_json marker = {
      {"installedBy", "Quendarholm Launcher"}, {"installedAt", std::string(install_time)}, {"version", 21}};
  return marker.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Each early return leaves the archive where it is and lets the Staging destructor clear the
// unpacked files. The archive is deleted only after the runtime has its final name.
std::expected<void, SyncError> install_java(const fs::path& home_dir, const fs::path& archive,
                                            const std::string& install_time, const zipx::ExtractLimits& limits) {
  const fs::path java = home_dir / "java";
  remove_staging_leftovers(home_dir);
  // mkdtemp overwrites the six X's in this buffer, so afterwards it holds the real folder name.
  // Staging lies inside the home folder so that the final step can be a rename and not a copy.
  std::string pattern = (home_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io("mkdir", home_dir, errno));
  const Staging staging(pattern);

  QH_TRY_VOID(zipx::extract_zip(archive, staging.path, limits));
  std::vector<fs::path> found = find_jdk_dir(staging.path);
  if (found.empty()) return std::unexpected(SyncError{SyncError::Other{"В архиве Java не найден каталог jdk-21"}});
  // Directory order is not fixed, so sorting makes the choice repeatable: of jdk-21.0.1 and
  // jdk-21.0.2, the first is taken.
  std::ranges::sort(found);
  const fs::path& jdk = found.front();
  make_programs_executable(jdk);
  // The runtime takes its name with its marker in it, and the marker vouches for files
  // that already reached the disk: a cut at any moment leaves either no "java" or a whole one.
  flush::folders({home_dir});
  if (auto written = qh_paths::node::write_atomic(jdk / ".launcher-installed", marker_text(install_time)); !written) {
    return std::unexpected(detail::io_error("open", java, written.error().source));
  }

  std::error_code ec;
  // symlink_status also sees a dangling link named "java", which must be moved away too.
  if (fs::exists(fs::symlink_status(java, ec))) {
    // The marker shows that the launcher installed the folder, so it may be deleted. A folder
    // without it may be someone else's and is kept under a name such as java_backup_1700000000000.
    if (fs::exists(java / ".launcher-installed", ec)) {
      fs::remove_all(java, ec);
      if (ec) return std::unexpected(detail::io_error("rmdir", java, ec));
    } else {
      const fs::path backup = home_dir / ("java_backup_" + std::to_string(now_ms()));
      fs::rename(java, backup, ec);
      if (ec) return std::unexpected(detail::io_error("rename", java, ec));
    }
  }
  // The name has to be free by now, since a rename onto a folder with content fails.
  fs::rename(jdk, java, ec);
  if (ec) return std::unexpected(detail::io_error("rename", jdk, ec));
  // The result is ignored because the runtime is already in place; ensure_java removes a leftover
  // java.zip on a later run.
  fs::remove(archive, ec);
  return {};
}

// The arguments are taken by value and moved into the closure, so the task does not depend on the
// caller's variables.
qh_rt::Task<std::expected<void, SyncError>> spawn_install_java(const asio::any_io_executor& executor,
                                                               fs::path home_dir, fs::path archive,
                                                               std::string install_time, zipx::ExtractLimits limits) {
  auto install = [home = std::move(home_dir), zip = std::move(archive), time = std::move(install_time), limits] {
    return install_java(home, zip, time, limits);
  };
  return qh_rt::spawn(executor, qh_rt::run_blocking(std::move(install)));
}

asio::awaitable<std::expected<void, SyncError>> ensure_java(std::shared_ptr<SyncSession> session,
                                                            std::function<asio::awaitable<bool>()> system_java,
                                                            std::string install_time) {
  session->report(SyncProgress("Java Runtime", SyncPhase::CheckingFiles, 1).with_detail("Проверка Java..."));
  // An empty callback counts as no system Java. When it answers true, the home folder is not even
  // looked at.
  if (system_java && co_await system_java()) co_return std::expected<void, SyncError>{};
  const fs::path java = session->home_dir / "java";
  std::error_code ec;
  auto look = [home = session->home_dir] {
    remove_staging_leftovers(home);
    const bool installed = runtime_installed(home / "java");
    // The archive of an install that was cut off after its marker.
    std::error_code ignored;
    if (installed && fs::is_regular_file(fs::symlink_status(home / "java.zip", ignored))) fs::remove(home / "java.zip", ignored);
    return installed;
  };
  if (co_await qh_rt::run_blocking(std::move(look))) co_return std::expected<void, SyncError>{};
  // This only affects the log; install_java decides later what happens to the old folder.
  if (fs::exists(fs::status(java, ec))) {
    qh_log::warn("[UpdateController] java/ exists but has no binary — broken install, re-downloading");
  }
  const std::string name(archive_name());
  session->report(SyncProgress(name, SyncPhase::InstallingJava, 1));
  const fs::path archive = session->home_dir / "java.zip";
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());

  std::string_view base = session->api.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  session::FileDownload file;
  file.url = std::string(base) + "/public/" + name;
  file.target = archive;
  file.label = name;
  // Without a manifest entry, the expected hash and the size keep their default values.
  if (const auto* entry = manifest->java.find(name)) {
    file.expected = entry->sha256;
    file.size = session::known_size(entry->size);
  }
  file.kind = qh_hash::digest::HashAlgorithm::Sha256;
  file.attempts = 3;
  QH_CO_TRY_VOID(co_await session::download_verified(session, std::move(file)));

  session->report(SyncProgress("Распаковка Java...", SyncPhase::CheckingFiles, 1));
  const auto executor = co_await asio::this_coro::executor;
  auto task = spawn_install_java(executor, session->home_dir, archive, std::move(install_time), session->limits.java);
  auto installed = co_await task.join();
  // An installation error is passed on as Other with its text, so callers cannot tell its original
  // kind.
  if (!installed) co_return std::unexpected(SyncError{SyncError::Other{installed.error().to_string()}});
  co_return std::move(*installed);
}

asio::awaitable<std::expected<void, SyncError>> java_step(pipeline::RunState& run) {
  return ensure_java(run.session(), run.inputs.system_java, run.inputs.install_time);
}

}  // namespace qh_sync::java
