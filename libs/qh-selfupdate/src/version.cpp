#include <qh_selfupdate/version.hpp>

#include <array>
#include <bitset>
#include <cstring>
#include <fstream>

#include <qh_json/events.hpp>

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

// Fills the record from the members of the top-level object; any breach of
// the reading rules stops the reader.
class RecordSink final : public qh_json::EventSink {
 public:
  LauncherVersionResponse record;

  Result on_null() override { return value(Kind::Null, {}); }
  Result on_bool(bool) override { return value(Kind::Other, {}); }
  Result on_signed(std::int64_t) override { return value(Kind::Other, {}); }
  Result on_unsigned(std::uint64_t) override { return value(Kind::Other, {}); }
  Result on_float(double, std::string_view) override { return value(Kind::Other, {}); }
  Result on_string(std::string&& text) override { return value(Kind::String, std::move(text)); }
  Result on_key(std::string&& key) override {
    m_field = -1;
    if (m_depth != 1) return {};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].first != key) continue;
      if (m_seen.test(i)) return std::unexpected(qh_json::duplicate_field(key));
      m_seen.set(i);
      m_field = static_cast<int>(i);
    }
    return {};
  }
  Result on_begin_object() override { return open(); }
  Result on_end_object() override { return close(); }
  Result on_begin_array() override {
    if (m_depth == 0) return std::unexpected(std::string("not an object"));
    return open();
  }
  Result on_end_array() override { return close(); }

 private:
  enum class Kind { Null, String, Other };

  Result value(Kind kind, std::string text) {
    if (m_depth == 0) return std::unexpected(std::string("not an object"));
    if (m_depth != 1 || m_field < 0) return {};
    const Field field = kFields[static_cast<std::size_t>(m_field)].second;
    m_field = -1;
    if (kind == Kind::Other) return std::unexpected(std::string("invalid type"));
    if (kind == Kind::String) record.*field = std::move(text);
    return {};
  }
  Result open() {
    if (m_depth == 1 && m_field >= 0) return std::unexpected(std::string("invalid type"));
    ++m_depth;
    return {};
  }
  Result close() {
    --m_depth;
    return {};
  }

  int m_depth = 0;
  int m_field = -1;
  std::bitset<9> m_seen;
};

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
  RecordSink sink;
  if (!qh_json::read_events(json_text, sink)) return {};
  return std::move(sink.record);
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
