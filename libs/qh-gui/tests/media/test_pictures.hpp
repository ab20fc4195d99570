// Pictures made in memory for the media tests: PNG through SDL_image and
// GIFs frame by frame through giflib.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "qh_gui/image.hpp"

namespace qh_gui::test_pictures {

using Bytes = std::vector<std::uint8_t>;

// Encodes `surface` through one of SDL's writers into memory.
template <class Write>
Bytes encode(SDL_Surface* surface, Write write) {
  std::vector<std::uint8_t> buffer(1 << 16);
  SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(write(surface, rw), 0) << SDL_GetError();
  buffer.resize(static_cast<std::size_t>(SDL_RWtell(rw)));
  SDL_RWclose(rw);
  return buffer;
}

// An opaque PNG of `w` × `h` whose pixel (x, y) has the colour `colour(x, y)` (RGB).
inline Bytes png(int w, int h, const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  EXPECT_NE(s, nullptr);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < w; ++x) {
      const auto c = colour(x, y);
      const std::uint8_t px[4] = {c[0], c[1], c[2], 255};
      std::memcpy(row + x * 4, px, 4);
    }
  }
  Bytes out = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SavePNG_RW(src, rw, 0); });
  SDL_FreeSurface(s);
  return out;
}

struct GifPart {
  int left, top, w, h;
  std::vector<GifPixelType> indices;
  int delay_cs;
  int disposal;  // DISPOSE_*
  int transparent = NO_TRANSPARENT_COLOR;
};

inline int write_to_vector(GifFileType* f, const GifByteType* b, int n) {
  auto* v = static_cast<Bytes*>(f->UserData);
  v->insert(v->end(), b, b + n);
  return n;
}

// A GIF of `w` × `h` with the palette red, green, blue, near-black.
inline Bytes make_gif(int w, int h, const std::vector<GifPart>& parts) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, write_to_vector, &error);
  EXPECT_NE(g, nullptr);
  EGifSetGifVersion(g, true);
  const GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(g, w, h, 8, 0, map);
  for (const GifPart& p : parts) {
    GraphicsControlBlock gcb{p.disposal, false, p.delay_cs, p.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, p.left, p.top, p.w, p.h, false, nullptr);
    std::vector<GifPixelType> idx = p.indices;
    for (int y = 0; y < p.h; ++y) EGifPutLine(g, idx.data() + y * p.w, p.w);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

// The premultiplied RGBA of pixel (x, y).
inline std::vector<int> pixel(const Pixels& p, int x, int y) {
  const std::uint8_t* q =
      p.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4;
  return {q[0], q[1], q[2], q[3]};
}

}  // namespace qh_gui::test_pictures
