// The launcher-version answer of the launcher API as a record, and the helpers
// that pick a platform's installer and recognise an installer file.
//
//   auto record = qh_selfupdate::read_launcher_version(body);  // all fields absent when malformed
//   record.version;                                            // "2.0.1", or nothing
//   qh_selfupdate::installer_source(record, qh_selfupdate::Platform::Linux).url;
//   qh_selfupdate::is_installer_file(path, qh_selfupdate::Platform::Linux);   // ELF magic
//
// Reading rules: only an object is read; a member of the nine that is a string
// gives its text (an empty one too), null or a missing key gives nothing;
// other keys are ignored; one of the nine with another JSON type, or given
// twice, empties the whole record, silently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh_selfupdate {

enum class Platform : std::uint8_t { Windows = 0, MacOS = 1, Linux = 2 };

struct LauncherVersionResponse {
  std::optional<std::string> version{};
  std::optional<std::string> downloadUrl{};
  std::optional<std::string> downloadUrlWindows{};
  std::optional<std::string> downloadUrlMacOS{};
  std::optional<std::string> downloadUrlLinux{};
  std::optional<std::string> sha256Windows{};
  std::optional<std::string> sha256MacOS{};
  std::optional<std::string> sha256Linux{};
  std::optional<std::string> signature{};

  friend bool operator==(const LauncherVersionResponse&, const LauncherVersionResponse&) = default;
};

// The record from the answer's JSON text; the empty record when the text is
// not a JSON object or breaks a reading rule.
[[nodiscard]] LauncherVersionResponse read_launcher_version(std::string_view json_text);

struct InstallerSource {
  std::optional<std::string> url{};  // none: no usable address published
  std::string default_file_name{};   // used when the download names no safe file
};

// The installer address of the platform and the default file name. Windows:
// "downloadUrlWindows" when not empty, else "downloadUrl", file
// "Quendarholm-Launcher-Setup.exe". Linux: "downloadUrlLinux" only (never
// "downloadUrl", which is the Windows installer), file
// "Quendarholm-Launcher.AppImage". macOS: "downloadUrlMacOS", file
// "Quendarholm-Launcher.dmg".
[[nodiscard]] InstallerSource installer_source(const LauncherVersionResponse& record, Platform platform);

// Whether the file looks like the platform's installer: "MZ" first (Windows),
// "koly" 512 bytes before the end (macOS), 0x7F "ELF" first (Linux). A file
// that cannot be opened or is too short gives false.
[[nodiscard]] bool is_installer_file(const std::filesystem::path& path, Platform platform);

}  // namespace qh_selfupdate
