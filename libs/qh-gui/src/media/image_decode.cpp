// Still pictures through SDL2_image, after the header check.
#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <mutex>

#include "qh_base/try.hpp"
#include "qh_gui/image.hpp"
#include "surface_pixels.hpp"

namespace qh_gui {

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
  static std::once_flag init_once;
  std::call_once(init_once, [] { IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_WEBP); });
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::unexpected(ImageError{ImageErrorKind::Corrupt, SDL_GetError()});
  SDL_Surface* decoded = IMG_Load_RW(rw, 1);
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
