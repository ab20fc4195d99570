// Putting a downloaded new version in place and starting it. The launcher runs
// as an AppImage on Linux: the running AppImage file is replaced and started
// again, and the old process quits.
//
//   auto target = check_update_target(Platform::Linux);    // before anything is downloaded
//   if (auto* refusal = std::get_if<TargetCheck::Refusal>(&target.value)) show(refusal->message);
//   auto delay = run_update(installer, update_dir, Platform::Linux);  // 1 s, or the error text
//
// Every file these create (the write probe, the AppImage's temporary copy) is
// created new (O_EXCL) and never through a symbolic link. The new AppImage
// gets the old file's permissions plus the owner's execute bit, is flushed to
// disk, renamed over the old file, and the folder is flushed too.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <qh_selfupdate/version.hpp>

namespace qh_selfupdate {

// The current time as milliseconds since 1970-01-01 UTC (0 before that), for unique names.
[[nodiscard]] std::uint64_t unix_millis();

struct TargetCheck {
  struct Go {
    friend bool operator==(const Go&, const Go&) = default;
  };
  // Not an error: the message goes to the splash and the launcher continues.
  struct Refusal {
    std::string message{};
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  struct Failure {
    std::string text{};
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  std::variant<Go, Refusal, Failure> value;
  friend bool operator==(const TargetCheck&, const TargetCheck&) = default;
};

// Whether the launcher's own location can be replaced. Linux: a refusal
// "Обновление недоступно: лаунчер запущен не из AppImage" without an AppImage,
// else the write check of the AppImage's folder.
[[nodiscard]] TargetCheck check_update_target(Platform platform);

// Nothing when a new file can be created in the folder (the probe
// ".quendarholm-update-probe-<unix_millis>" is made, closed and deleted; one
// that cannot be deleted is left), else "Нет прав на запись в <folder>: <error>".
[[nodiscard]] std::expected<void, std::string> check_write_permission(const std::filesystem::path& folder);

// The running AppImage: $APPIMAGE when set to an absolute path, resolved when
// it can be; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> appimage_path();

// Linux: replaces the AppImage with the installer, removes the update folder
// and starts the AppImage in a session of its own with "--wait-pid <our pid>"
// and the launcher's environment without the AppImage's entries. Gives the
// delay after which the launcher quits, or the error text (the update folder
// then stays).
[[nodiscard]] std::expected<std::chrono::milliseconds, std::string> run_update(const std::filesystem::path& installer,
                                                                             const std::filesystem::path& update_dir,
                                                                             Platform platform);

}  // namespace qh_selfupdate
