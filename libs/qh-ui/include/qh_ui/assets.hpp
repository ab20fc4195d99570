// The launcher's embedded files: the Onest fonts, the effect pictures, the
// icons, the logos and the interface sounds, built into the program as one
// read-only table sorted by path, so the interface needs no files on disk.
//
//   using qh_ui::assets::Assets;
//   auto font = Assets::get("fonts/Onest-Bold.ttf");    // AssetFile, or nothing
//   auto icon = Assets{}.load("icons\\x.svg");          // bytes of icons/x.svg
//   auto icons = Assets{}.list("icons/");               // 27 paths, table order
//
// Paths are relative with forward slashes ("icons/x.svg"); a backslash counts
// as a forward slash and nothing else is normalised: the comparison is exact and
// case-sensitive. A path that is not in the table is not an error: the lookups
// give nothing and log nothing. The bytes are static for the life of the
// process and are handed out without copying. The table never changes, so
// every lookup may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <qh_gui/services.hpp>

namespace qh_ui::assets {

// One embedded file.
struct AssetFile {
  // Relative path with forward slashes, e.g. "icons/x.svg".
  std::string_view path;
  // The file's bytes, static for the life of the process.
  std::span<const std::uint8_t> contents;
  // SHA-256 of the contents, computed when the table was built.
  std::array<std::uint8_t, 32> digest{};
  // Seconds since the Unix epoch, taken from the source file when the table
  // was built; absent when the file system did not report them.
  std::optional<std::uint64_t> last_modified;
  std::optional<std::uint64_t> created;
};

// The embedded asset source. It carries no state: every instance sees the same
// table. load is the interface framework's asset-source operation; list and
// get serve code that wants the raw records.
class Assets final : public qh_gui::AssetSource {
public:
  // The file stored under the path, or nothing.
  [[nodiscard]] static std::optional<AssetFile> get(std::string_view path);

  // The whole table, sorted ascending by path in bytewise order.
  [[nodiscard]] static std::span<const AssetFile> files() noexcept;

  // The contents of the file under the path (the static bytes themselves), or
  // nothing when no file has that path.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;

  // Every path that begins with the prefix, in table order; the empty prefix
  // lists all files. The views point into the table and never dangle.
  [[nodiscard]] std::vector<std::string_view> list(std::string_view prefix) const;
};

}  // namespace qh_ui::assets
