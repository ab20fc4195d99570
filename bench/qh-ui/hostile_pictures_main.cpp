// Writes pictures that are small in bytes but ask a decoder for a great deal
// of work, as a hostile host could serve them for a news post or an add-on's
// icon, and one ordinary news picture, for timing each through the image
// cache's decoding (qh-ui-image-bench) in a process of its own:
//
//   qh-ui-hostile-pictures /tmp/hostile
//   for f in /tmp/hostile/*; do
//     /usr/bin/time -f "$f %e s %M KB" qh-ui-image-bench "$f" cover 896 504
//   done
//
//   curves.svg        one stroked path of 8,000 wide cubic curves (256 KB)
//   circles.svg       120,000 stroked circles
//   wide-strokes.svg  600,000 segments stroked a billion units wide
//   scans.jpg         a progressive 4096 × 4096 JPEG of 114,688 empty scans
//   dots.gif          an 8000 × 5000 screen and 600 frames of one pixel
//   ordinary.jpg      a 640 × 360 photograph-like JPEG
#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void write(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::printf("%s: %zu bytes\n", path.c_str(), size);
}

std::string svg(int side, const std::string& body) {
  const std::string n = std::to_string(side);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n + "\" viewBox=\"0 0 " + n +
         " " + n + "\">" + body + "</svg>";
}

std::string curves() {
  std::string d = "M0 0";
  for (int i = 0; i < 8'000; ++i) d += " C-900 " + std::to_string(900 + i % 7) + " 900 -900 64 64";
  return svg(64, "<path fill=\"none\" stroke=\"black\" stroke-width=\"2\" d=\"" + d + "\"/>");
}

std::string circles() {
  std::string body = "<g fill=\"none\" stroke=\"black\" stroke-width=\"3\">";
  for (int i = 0; i < 120'000; ++i) {
    body += "<circle cx=\"" + std::to_string(i % 64) + "\" cy=\"" + std::to_string(i / 64 % 64) + "\" r=\"20\"/>";
  }
  return svg(64, body + "</g>");
}

std::string wide_strokes() {
  std::string d = "M0 0";
  for (int i = 0; i < 300'000; ++i) d += "L1 1L0 0";
  return svg(64, "<path stroke=\"black\" stroke-width=\"1e9\" d=\"" + d + "\"/>");
}

// Grey, 4096 × 4096: a DC scan, then scans of the AC band that each code
// every block as the end of a band with nothing in it (16 runs of 16,384
// blocks), 40 bytes a scan.
Bytes scans() {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);
  const Bytes frame = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x10, 0x00, 0x10, 0x00, 0x01, 0x01, 0x11, 0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  // DC table: one code "0" for a difference of 0; AC table: one code "0" for
  // a run of 2^14 + 14 bits of ends of band.
  Bytes tables = {0xFF, 0xC4, 0x00, 0x26, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                  0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0};
  out.insert(out.end(), tables.begin(), tables.end());
  const std::uint32_t blocks = 512 * 512;
  // The DC scan: a 0 bit a block.
  const Bytes dc = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
  out.insert(out.end(), dc.begin(), dc.end());
  out.insert(out.end(), blocks / 8, 0x00);
  for (int scan = 0; scan < 114'688; ++scan) {
    const Bytes header = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), blocks / 16'384 * 15 / 8, 0x00);  // 16 runs of 16,384, 15 zero bits each
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

int gif_out(GifFileType* f, const GifByteType* b, int n) {
  auto* v = static_cast<Bytes*>(f->UserData);
  v->insert(v->end(), b, b + n);
  return n;
}

Bytes dots() {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_out, &error);
  EGifSetGifVersion(g, true);
  const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(g, 8000, 5000, 8, 0, map);
  for (int i = 0; i < 600; ++i) {
    GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 2, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, i, i, 1, 1, false, nullptr);
    GifPixelType index = static_cast<GifPixelType>(i % 3);
    EGifPutLine(g, &index, 1);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

void ordinary(const std::filesystem::path& path) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 640, 360, 32, SDL_PIXELFORMAT_RGBA32);
  auto* px = static_cast<std::uint8_t*>(s->pixels);
  std::uint32_t noise = 12345;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) {
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = px + y * s->pitch + x * 4;
      const double wave = std::sin(x * 0.03) * std::cos(y * 0.05);
      p[0] = static_cast<std::uint8_t>(120 + 80 * wave + (noise >> 28));
      p[1] = static_cast<std::uint8_t>(x * 255 / 640);
      p[2] = static_cast<std::uint8_t>(y * 255 / 360);
      p[3] = 255;
    }
  }
  IMG_SaveJPG(s, path.c_str(), 85);
  SDL_FreeSurface(s);
  std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : {std::pair{"curves.svg", curves()}, {"circles.svg", circles()},
                                   {"wide-strokes.svg", wide_strokes()}}) {
    write(dir / name, text.data(), text.size());
  }
  const Bytes jpeg = scans();
  write(dir / "scans.jpg", jpeg.data(), jpeg.size());
  const Bytes gif = dots();
  write(dir / "dots.gif", gif.data(), gif.size());
  ordinary(dir / "ordinary.jpg");
  return 0;
}
