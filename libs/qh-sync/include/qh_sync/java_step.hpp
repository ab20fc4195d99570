// The Java runtime step: when neither the system has a Java 21 nor home/java holds
// the launcher's own runtime (its marker ".launcher-installed" and "bin/java", neither
// empty), the community's JDK archive is downloaded (verified against the signed
// manifest's "java" map) and installed. The step starts by removing the staging
// folders of installs that were cut off, and "java.zip" once the runtime is in place.
//
//   auto done = co_await qh_sync::java::ensure_java(session, system_java, install_time);
//
// Installing unpacks into a fresh private staging folder in the home folder, takes
// the first "jdk-21*" folder there (sorted by name), and only then sets an old
// "java" folder aside (removed when the launcher installed it, else renamed to
// "java_backup_<ms>") and renames the staged JDK, its marker already inside, to
// "java"; the marker is written once the runtime's files reached the disk. A broken
// archive leaves
// the old runtime and no staging behind; "java.zip" stays after any failure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::java {

// The archive's name: the build's constant, e.g. "jdk-21_linux-x64_bin.zip".
[[nodiscard]] std::string_view archive_name();

// home/java/.launcher-installed: {"installedBy", "installedAt", "version": 21}, two-space indentation.
[[nodiscard]] std::string marker_text(std::string_view install_time);

// Blocking. Installs the archive as home/java (see above); the archive is deleted
// only after a complete install.
[[nodiscard]] std::expected<void, SyncError> install_java(const std::filesystem::path& home_dir,
                                                          const std::filesystem::path& archive,
                                                          const std::string& install_time,
                                                          const zipx::ExtractLimits& limits = {});

// install_java on the blocking pool.
[[nodiscard]] qh_rt::Task<std::expected<void, SyncError>> spawn_install_java(const asio::any_io_executor& executor,
                                                                             std::filesystem::path home_dir,
                                                                             std::filesystem::path archive,
                                                                             std::string install_time,
                                                                             zipx::ExtractLimits limits = {});

// The step. `system_java` tells whether a usable system Java was found (empty: no).
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> ensure_java(
    std::shared_ptr<SyncSession> session, std::function<asio::awaitable<bool>()> system_java,
    std::string install_time);

// The step as the run calls it.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> java_step(pipeline::RunState& run);

}  // namespace qh_sync::java
