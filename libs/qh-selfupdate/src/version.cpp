/*
 * Reads the launcher-version JSON into a record, chooses the installer's address and default file
 * name for a platform, and checks a file's magic bytes. The field table drives the reading, so a
 * JSON member reaches installer_source only through its row there. When no record can be read, the
 * caller gets an empty one, which later looks like an answer that offers nothing.
 */
#include <qh_selfupdate/version.hpp>

#include <cstring>
#include <fstream>

#include <qh_json/records.hpp>

namespace qh_selfupdate {

namespace {

using qh_json::field;
constexpr auto& kString = qh_json::kText<std::optional<std::string>>;

constexpr qh_json::Field kFields[] = {
    field<&LauncherVersionResponse::version>("version", kString),
    field<&LauncherVersionResponse::downloadUrl>("downloadUrl", kString),
    field<&LauncherVersionResponse::downloadUrlWindows>("downloadUrlWindows", kString),
    field<&LauncherVersionResponse::downloadUrlMacOS>("downloadUrlMacOS", kString),
    field<&LauncherVersionResponse::downloadUrlLinux>("downloadUrlLinux", kString),
    field<&LauncherVersionResponse::sha256Windows>("sha256Windows", kString),
    field<&LauncherVersionResponse::sha256MacOS>("sha256MacOS", kString),
    field<&LauncherVersionResponse::sha256Linux>("sha256Linux", kString),
    field<&LauncherVersionResponse::signature>("signature", kString),
};
constexpr auto kRecord = qh_json::record_of<LauncherVersionResponse>("struct LauncherVersionResponse", kFields);

bool starts_with_bytes(std::ifstream& in, std::streamoff offset, std::ios::seekdir from, std::string_view magic) {
  // A stream in a failed state would refuse the seek, so the state is reset first.
  in.clear();
  in.seekg(offset, from);
  // Seeking to 512 bytes before the end fails in a file shorter than that, which then simply does
  // not match.
  if (!in) return false;
  std::string bytes(magic.size(), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in.gcount() == static_cast<std::streamsize>(bytes.size()) && bytes == magic;
}

// An empty string counts as no value, so callers need only one test.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

}  // namespace

LauncherVersionResponse read_launcher_version(std::string_view json_text) {
  return qh_json::read_record(json_text, kRecord).value_or(LauncherVersionResponse{});
}

InstallerSource installer_source(const LauncherVersionResponse& record, Platform platform) {
  switch (platform) {
    case Platform::Windows: {
      auto url = non_empty(record.downloadUrlWindows);
      // Only Windows falls back to the general address, also when its own is present but empty.
      if (!url) url = non_empty(record.downloadUrl);
      return {std::move(url), "Quendarholm-Launcher-Setup.exe"};
    }
    case Platform::MacOS: return {non_empty(record.downloadUrlMacOS), "Quendarholm-Launcher.dmg"};
    case Platform::Linux: break;
  }
  return {non_empty(record.downloadUrlLinux), "Quendarholm-Launcher.AppImage"};
}

bool is_installer_file(const std::filesystem::path& path, Platform platform) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  switch (platform) {
    case Platform::Windows: return starts_with_bytes(in, 0, std::ios::beg, "MZ");
    // A UDIF disk image carries its signature at the start of a 512-byte trailer, not at the
    // file's beginning.
    case Platform::MacOS: return starts_with_bytes(in, -512, std::ios::end, "koly");
    case Platform::Linux: break;
  }
  // The literal is split because E is a hex digit: joined, the escape would run on as \x7fE.
  return starts_with_bytes(in, 0, std::ios::beg, "\x7f" "ELF");
}

}  // namespace qh_selfupdate
