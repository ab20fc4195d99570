#include <qh_selfupdate/version.hpp>

#include <array>
#include <cstring>
#include <fstream>

#include <qh_json/flat_object.hpp>

namespace qh_selfupdate {

namespace {

using Field = std::optional<std::string> LauncherVersionResponse::*;

constexpr std::array<std::pair<std::string_view, Field>, 9> kFields = {{
    {"version", &LauncherVersionResponse::version},
    {"downloadUrl", &LauncherVersionResponse::downloadUrl},
    {"downloadUrlWindows", &LauncherVersionResponse::downloadUrlWindows},
    {"downloadUrlMacOS", &LauncherVersionResponse::downloadUrlMacOS},
    {"downloadUrlLinux", &LauncherVersionResponse::downloadUrlLinux},
    {"sha256Windows", &LauncherVersionResponse::sha256Windows},
    {"sha256MacOS", &LauncherVersionResponse::sha256MacOS},
    {"sha256Linux", &LauncherVersionResponse::sha256Linux},
    {"signature", &LauncherVersionResponse::signature},
}};

constexpr std::array<std::string_view, kFields.size()> kKeys = [] {
  std::array<std::string_view, kFields.size()> keys{};
  for (std::size_t i = 0; i < kFields.size(); ++i) keys[i] = kFields[i].first;
  return keys;
}();

bool starts_with_bytes(std::ifstream& in, std::streamoff offset, std::ios::seekdir from, std::string_view magic) {
  in.clear();
  in.seekg(offset, from);
  if (!in) return false;
  std::string bytes(magic.size(), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in.gcount() == static_cast<std::streamsize>(bytes.size()) && bytes == magic;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

}  // namespace

LauncherVersionResponse read_launcher_version(std::string_view json_text) {
  using Kind = qh_json::MemberValue::Kind;
  LauncherVersionResponse record;
  auto read = qh_json::read_flat_object(
      json_text, "struct LauncherVersionResponse", kKeys,
      [&](std::size_t field, qh_json::MemberValue&& value) -> qh_json::EventSink::Result {
        if (value.kind == Kind::Null) return {};
        if (value.kind != Kind::String) return std::unexpected(qh_json::invalid_type(value.found(), "a string"));
        record.*kFields[field].second = std::move(value.text);
        return {};
      });
  if (!read) return {};
  return record;
}

InstallerSource installer_source(const LauncherVersionResponse& record, Platform platform) {
  switch (platform) {
    case Platform::Windows: {
      auto url = non_empty(record.downloadUrlWindows);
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
    case Platform::MacOS: return starts_with_bytes(in, -512, std::ios::end, "koly");
    case Platform::Linux: break;
  }
  return starts_with_bytes(in, 0, std::ios::beg, "\x7f" "ELF");
}

}  // namespace qh_selfupdate
