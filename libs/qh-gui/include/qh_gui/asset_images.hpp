// The ImageProvider (services.hpp) over embedded assets: raster pictures are
// decoded on first use and kept while drawn, their pixels only until the
// renderer holds them as a texture (decoded again when they are needed again:
// RenderImage::remakeable); SVG masks come from an SvgCache keyed by
// path, size and scale. A missing or refused picture is remembered as such and
// reported once on stderr. Main thread only.
//
//   auto images = std::make_shared<qh_gui::AssetImageProvider>(assets);
//   cx.set_global(qh_gui::ElementServices{.text = text, .images = images, .clipboard = clipboard});
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qh_gui/image.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/svg.hpp"

namespace qh_gui {

class AssetImageProvider final : public ImageProvider {
 public:
  explicit AssetImageProvider(std::shared_ptr<const AssetSource> assets, ImageLimits limits = {});

  [[nodiscard]] std::shared_ptr<const RenderImage> image(std::string_view path) override;
  [[nodiscard]] std::shared_ptr<const RenderImage> svg(std::string_view path, Size size, float scale) override;
  // Decoded pictures that no frame holds are dropped (decoded again when
  // next drawn); refusals stay remembered.
  void release_unused() override;

 private:
  std::shared_ptr<const AssetSource> m_assets;
  ImageLimits m_limits;
  std::map<std::string, std::shared_ptr<const RenderImage>, std::less<>> m_images;  // null: refused
  SvgCache m_svgs;
  std::map<std::string, bool, std::less<>> m_svg_reported;
};

}  // namespace qh_gui
