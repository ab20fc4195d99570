// PNG files of read-back frames through libpng.
#include <png.h>

#include <cstdio>
#include <memory>

#include "qh_gui/gl_renderer.hpp"

namespace qh_gui {

std::expected<void, std::string> write_png(const std::filesystem::path& path, const PixelImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return std::unexpected(std::string("the picture is empty"));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return std::unexpected("cannot create " + path.string());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_stdio(&png, file.get(), 0, image.pixels.data(), 0, nullptr) == 0) {
    std::string msg = png.message;
    png_image_free(&png);
    return std::unexpected("cannot write " + path.string() + ": " + msg);
  }
  if (std::fflush(file.get()) != 0) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace qh_gui
