// Still pictures through SDL2_image, after the header check. The format is the
// one the first bytes announce, and only that format's decoder reads them:
// bytes that announce one format and hold another fail there.
#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <mutex>

#include "qh_base/try.hpp"
#include "qh_gui/image.hpp"
#include "surface_pixels.hpp"

namespace qh_gui {
namespace {

using Loader = SDL_Surface* (*)(SDL_RWops*);

Loader loader_for(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return IMG_LoadPNG_RW;
    case ImageFormat::Jpeg: return IMG_LoadJPG_RW;
    case ImageFormat::WebP: return IMG_LoadWEBP_RW;
    case ImageFormat::Bmp: return IMG_LoadBMP_RW;
    case ImageFormat::Gif: return nullptr;  // giflib (decode_gif)
  }
  return nullptr;
}

}  // namespace

std::expected<Pixels, ImageError> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  auto info = QH_TRY(read_image_info(bytes));
  QH_TRY_VOID(check_image_limits(info, limits));
  if (info.format == ImageFormat::Gif) {  // its work is checked frame by frame
    ImageLimits first_only = limits;
    first_only.max_frames = 1;
    auto gif = QH_TRY(decode_gif(bytes, first_only));
    return std::move(gif.frames.front().pixels);
  }

  QH_TRY_VOID(check_image_work(bytes, limits));
  const Loader load = loader_for(info.format);
  if (load == nullptr) return std::unexpected(ImageError{ImageErrorKind::UnknownFormat, "image format is not recognised"});
  // The loaders start their libraries on first use; once here, not racing.
  static std::once_flag init_once;
  std::call_once(init_once, [] { IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_WEBP); });
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::unexpected(ImageError{ImageErrorKind::Corrupt, SDL_GetError()});
  SDL_Surface* decoded = load(rw);
  SDL_RWclose(rw);
  if (decoded == nullptr) {
    return std::unexpected(ImageError{ImageErrorKind::Corrupt, std::string("image cannot be decoded: ") + IMG_GetError()});
  }
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(decoded);
  if (rgba == nullptr) return std::unexpected(ImageError{ImageErrorKind::Corrupt, SDL_GetError()});
  // The decoder read the same header; a mismatch means the bytes lied somewhere.
  const ImageInfo got{info.format, static_cast<std::uint32_t>(rgba->w), static_cast<std::uint32_t>(rgba->h)};
  if (auto ok = check_image_limits(got, limits); !ok) {
    SDL_FreeSurface(rgba);
    return std::unexpected(ok.error());
  }
  return detail::take_rgba_surface(rgba);
}

}  // namespace qh_gui
