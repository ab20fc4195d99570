// Lookups on the embedded asset table.
#include "qh_ui/assets.hpp"

#include "assets_table.hpp"

#include <algorithm>
#include <string>

namespace qh_ui::assets {
namespace {

// Paths compare bytewise over their common length, the shorter being smaller
// when that part is equal: std::string_view's ordering, whose character
// comparison is that of unsigned bytes.
const AssetFile* find(std::string_view path) {
  const auto files = detail::table();
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const AssetFile& file, std::string_view key) { return file.path < key; });
  if (it == files.end() || it->path != path) {
    return nullptr;
  }
  return &*it;
}

}  // namespace

std::optional<AssetFile> Assets::get(std::string_view path) {
  const AssetFile* file = nullptr;
  if (path.find('\\') == std::string_view::npos) {
    file = find(path);
  } else {
    // icons\x.svg and icons/x.svg name the same file.
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    file = find(slashed);
  }
  if (file == nullptr) {
    return std::nullopt;
  }
  return *file;
}

std::span<const AssetFile> Assets::files() noexcept { return detail::table(); }

std::optional<std::span<const std::uint8_t>> Assets::load(std::string_view path) const {
  auto file = get(path);
  if (!file) {
    return std::nullopt;
  }
  return file->contents;
}

std::vector<std::string_view> Assets::list(std::string_view prefix) const {
  std::vector<std::string_view> paths;
  for (const auto& file : detail::table()) {
    if (file.path.starts_with(prefix)) {
      paths.push_back(file.path);
    }
  }
  return paths;
}

}  // namespace qh_ui::assets
