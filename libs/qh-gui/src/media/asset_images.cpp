// Embedded pictures for elements.
#include "qh_gui/asset_images.hpp"

#include <string>
#include <vector>

#include "qh_gui/diagnostics.hpp"

namespace qh_gui {
namespace {

// Loads embedded pictures by path and keeps the results, so that a path is decoded once while its
// entry lasts. Bitmaps go through image(), which also remembers failures as null; SVG masks go
// through m_svgs, with failures noted apart. Either way the caller gets null for a picture that
// cannot be shown, and the reason goes to the diagnostics as a warning.
void report(std::string_view path, std::string_view why) {
  std::string line = "picture ";
  line.append(path).append(" not shown: ").append(why);
  report_diagnostic(DiagnosticLevel::Warning, line);
}

}  // namespace

AssetImageProvider::AssetImageProvider(std::shared_ptr<const AssetSource> assets, ImageLimits limits)
    : m_assets(std::move(assets)),
      m_limits(limits),
      m_svgs([this](std::string_view path) -> std::expected<std::vector<std::uint8_t>, std::string> {
        // Runs later, through the captured `this`, so the provider has to stay at its address.
        auto bytes = m_assets ? m_assets->load(path) : std::nullopt;
        if (!bytes) return std::unexpected(std::string("no such asset"));
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
      }) {}

std::shared_ptr<const RenderImage> AssetImageProvider::image(std::string_view path) {
  if (auto it = m_images.find(path); it != m_images.end()) return it->second;
  std::shared_ptr<const RenderImage> result;
  auto bytes = m_assets ? m_assets->load(path) : std::nullopt;
  if (!bytes) {
    report(path, "no such asset");
  } else if (auto pixels = decode_image(*bytes, m_limits); !pixels) {
    report(path, pixels.error().message);
  } else {
    // Kept on the heap only until the renderer holds it as a texture: the
    // embedded bytes stay (the source they live in is held with them), and
    // decode the same again when it is needed.
    result = RenderImage::remakeable(pixels->width, pixels->height, std::move(pixels->rgba),
                                     [bytes = *bytes, limits = m_limits, assets = m_assets] {
                                       auto again = decode_image(bytes, limits);
                                       return again ? std::move(again->rgba) : std::vector<std::uint8_t>();
                                     });
  }
  // A null result is kept too: a missing or broken picture is reported once and not tried again.
  m_images.emplace(std::string(path), result);
  return result;
}

void AssetImageProvider::release_unused() {
  // A count of 1 means only the map still holds the picture. Null entries stay, or the failure
  // would be reported again.
  std::erase_if(m_images, [](const auto& entry) { return entry.second && entry.second.use_count() == 1; });
}

std::shared_ptr<const RenderImage> AssetImageProvider::svg(std::string_view path, Size size, float scale) {
  auto mask = m_svgs.get(path, size, scale);
  if (mask) return *mask;
  // emplace succeeds only for a path's first failure, so later ones, at other sizes too, stay
  // quiet.
  if (m_svg_reported.emplace(std::string(path), true).second) report(path, mask.error().message);
  return nullptr;
}

}  // namespace qh_gui
