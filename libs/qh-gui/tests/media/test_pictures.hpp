// Pictures made in memory for the media tests: PNG through SDL_image and
// GIFs frame by frame through giflib.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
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
  std::vector<std::uint8_t> buffer(8 << 20);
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

// A baseline JPEG of `w` × `h`, a smooth gradient.
inline Bytes jpeg(int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  EXPECT_NE(s, nullptr);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < w; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
      row[x * 3 + 2] = 96;
    }
  }
  Bytes out = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SaveJPG_RW(src, rw, 0, 85); });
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

// A grey progressive JPEG of `side` × `side` (a multiple of 8) whose DC
// scan is followed by `refinements` DC refinement scans, each a pass over
// the whole picture with one bit a block (a 1 bit with `ones`, which
// stuffs a 0 after every 0xFF byte of the data).
inline Bytes progressive_jpeg(int side, int refinements, bool ones = false) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);  // quantisation table: all ones
  const auto s = static_cast<std::uint8_t>(side >> 8), t = static_cast<std::uint8_t>(side & 0xFF);
  const Bytes frame = {0xFF, 0xC2, 0x00, 0x0B, 0x08, s, t, s, t, 0x01, 0x01, 0x11, 0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  // One DC code, "0", for a difference of 0.
  const Bytes table = {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
  out.insert(out.end(), table.begin(), table.end());
  const std::size_t blocks = static_cast<std::size_t>(side / 8) * static_cast<std::size_t>(side / 8);
  const auto scan = [&](std::uint8_t approximation, bool set) {
    const Bytes header = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, approximation};
    out.insert(out.end(), header.begin(), header.end());
    // A bit a block, then the last byte filled with ones.
    for (std::size_t i = 0; i < blocks / 8; ++i) {
      out.push_back(set ? 0xFF : 0x00);
      if (set) out.push_back(0x00);
    }
    if (blocks % 8 != 0) out.push_back(static_cast<std::uint8_t>(0xFF >> (blocks % 8)));
  };
  scan(0x01, false);  // DC, first pass, to a half
  for (int i = 0; i < refinements; ++i) scan(0x10, ones);  // its last bit, again and again
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// The premultiplied RGBA of pixel (x, y).
inline std::vector<int> pixel(const Pixels& p, int x, int y) {
  const std::uint8_t* q =
      p.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4;
  return {q[0], q[1], q[2], q[3]};
}

}  // namespace qh_gui::test_pictures
