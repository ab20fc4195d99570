// Taking the pixels out of a decoded SDL surface, shared by the image and SVG decoders.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qh_gui/image.hpp"

namespace qh_gui::detail {

// Copies an RGBA32 surface row by row (its pitch may be wider than a row),
// frees the surface and returns the pixels premultiplied.
inline Pixels take_rgba_surface(SDL_Surface* rgba) {
  Pixels out{rgba->w, rgba->h, {}};
  const auto row = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(row * static_cast<std::size_t>(out.height));
  SDL_LockSurface(rgba);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.rgba.data() + row * static_cast<std::size_t>(y),
                static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch, row);
  }
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  premultiply(out.rgba);
  return out;
}

}  // namespace qh_gui::detail
