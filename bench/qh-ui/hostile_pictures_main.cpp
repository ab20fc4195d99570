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
//   webp-svg.webp     an SVG of 24,000 px a side behind a WebP's header (165 bytes)
//   jpeg-svg.jpg      the same behind a JPEG's header
//   reading-*.svg     curves.svg written so that a reader unlike the
//                     rasteriser's counts little of it: an unknown path
//                     command, a group left open in <defs>, a style property
//                     twice, fill="nonex", a viewBox split by line breaks;
//                     and a 2 KB drawing of a long line dashed 0.0001 long
//   stray-scans.jpg   scans.jpg with its tables again after the first scan,
//                     followed by a stray byte
//   slow-call.jpg     a progressive 4096 × 4096 JPEG of 100 scans, within the
//                     scan bound: one decoder call of seconds
//   ordinary.jpg      a 640 × 360 photograph-like JPEG
//   ordinary-hd.jpg   the same at 1920 × 1080
//   ordinary.gif      60 frames of 480 × 270
//   ordinary.png      a 1280 × 720 news picture
#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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

// scans.jpg's tables. DC: one code "0" for a difference of 0; AC: one code
// "0" for a run of 2^14 + 14 bits of ends of band.
const Bytes kScanTables = {0xFF, 0xC4, 0x00, 0x26, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                           0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0};

// Grey, 4096 × 4096: a DC scan, then scans of the AC band that each code
// every block as the end of a band with nothing in it (16 runs of 16,384
// blocks), 40 bytes a scan.
Bytes scans() {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);
  const Bytes frame = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x10, 0x00, 0x10, 0x00, 0x01, 0x01, 0x11, 0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), kScanTables.begin(), kScanTables.end());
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

SDL_Surface* photograph(int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  auto* px = static_cast<std::uint8_t*>(s->pixels);
  std::uint32_t noise = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = px + y * s->pitch + x * 4;
      const double wave = std::sin(x * 0.03 * 640 / w) * std::cos(y * 0.05 * 360 / h);
      p[0] = static_cast<std::uint8_t>(120 + 80 * wave + (noise >> 28));
      p[1] = static_cast<std::uint8_t>(x * 255 / w);
      p[2] = static_cast<std::uint8_t>(y * 255 / h);
      p[3] = 255;
    }
  }
  return s;
}

void ordinary(const std::filesystem::path& path, int w, int h) {
  SDL_Surface* s = photograph(w, h);
  if (path.extension() == ".png") {
    IMG_SavePNG(s, path.c_str());
  } else {
    IMG_SaveJPG(s, path.c_str(), 85);
  }
  SDL_FreeSurface(s);
  std::printf("%s\n", path.c_str());
}

// 60 frames of 480 × 270, a bar moving across a still background.
Bytes ordinary_gif() {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_out, &error);
  EGifSetGifVersion(g, true);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 128};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(g, 480, 270, 8, 0, map);
  std::vector<GifPixelType> line(480);
  for (int frame = 0; frame < 60; ++frame) {
    GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 4, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, 0, 0, 480, 270, false, nullptr);
    for (int y = 0; y < 270; ++y) {
      for (int x = 0; x < 480; ++x) {
        line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(std::abs(x - frame * 8) < 20 ? 255 : (x + y) % 200);
      }
      EGifPutLine(g, line.data(), 480);
    }
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

// A progressive grey JPEG of `side` × `side`: a DC scan and `refinements`
// DC refinement scans, each a pass over the whole picture.
Bytes progressive(int side, int refinements) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 1);
  const auto hi = static_cast<std::uint8_t>(side >> 8), lo = static_cast<std::uint8_t>(side & 0xFF);
  const Bytes frame = {0xFF, 0xC2, 0x00, 0x0B, 0x08, hi, lo, hi, lo, 0x01, 0x01, 0x11, 0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  const Bytes table = {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
  out.insert(out.end(), table.begin(), table.end());
  const std::size_t blocks = static_cast<std::size_t>(side / 8) * static_cast<std::size_t>(side / 8);
  for (int scan = 0; scan <= refinements; ++scan) {
    const Bytes header = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00,
                          static_cast<std::uint8_t>(scan == 0 ? 0x01 : 0x10)};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), blocks / 8, 0x00);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::string declared_svg(int side) {
  const std::string n = std::to_string(side);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n + "\"><rect width=\"" + n +
         "\" height=\"" + n + "\" fill=\"red\"/></svg>";
}

std::string fronted(const Bytes& front, const std::string& rest) { return std::string(front.begin(), front.end()) + rest; }

// curves.svg's path written six ways that a reader unlike the rasteriser's
// counts as little.
std::vector<std::pair<std::string, std::string>> readings() {
  std::string d;
  for (int i = 0; i < 8'000; ++i) d += " C-900 " + std::to_string(900 + i % 7) + " 900 -900 64 64";
  const std::string stroked = "fill=\"none\" stroke=\"black\" stroke-width=\"2\"";
  const auto path = [](const std::string& attributes, const std::string& data) {
    return "<path " + attributes + " d=\"M0 0" + data + "\"/>";
  };
  std::string dashed = "<path fill=\"none\" stroke=\"black\" stroke-dasharray=\"0.0001\" d=\"M0 0";
  for (int i = 0; i < 60; ++i) dashed += " L64 64 L0 " + std::to_string(i);
  dashed += "\"/>";
  return {
      {"reading-unknown-command.svg", svg(64, path(stroked, " X" + d))},
      {"reading-defs-group.svg", svg(64, "<defs><g transform=\"scale(0.0001)\"></defs>" + path(stroked, d))},
      {"reading-style-twice.svg", svg(64, path("style=\"fill:none;stroke:none;stroke:black\"", d))},
      {"reading-fill-nonex.svg", svg(64, path("fill=\"nonex\"", d))},
      {"reading-dashes.svg", svg(64, dashed)},
      {"reading-viewbox-lines.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0\n0\n0.01\n0.01\">" +
           path(stroked, d.substr(0, 25'000)) + "</svg>"},
  };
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
  // Headers without a 0 byte, so that a reader looking for "<svg" in them as text finds the document.
  const Bytes webp_front = {'R', 'I', 'F', 'F', 0x9D, 0x01, 0x01, 0x01, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                            0x91, 0x01, 0x01, 0x01, 0x2F, 0x01, 0x01, 0x01, 0x01};
  Bytes jpeg_front = {0xFF, 0xD8, 0xFF, 0xC0, 0x01, 0x01, 0x08, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01};
  jpeg_front.resize(4 + 0x0101, 0x01);
  std::vector<std::pair<std::string, std::string>> texts = readings();
  texts.emplace_back("webp-svg.webp", fronted(webp_front, declared_svg(24'000)));
  texts.emplace_back("jpeg-svg.jpg", fronted(jpeg_front, declared_svg(24'000)));
  for (const auto& [name, text] : texts) write(dir / name, text.data(), text.size());
  // The tables again after the DC scan, and a stray byte after them.
  Bytes stray = jpeg;
  const Bytes sos = {0xFF, 0xDA};
  const auto first_scan = std::search(stray.begin(), stray.end(), sos.begin(), sos.end());
  const auto second_scan = std::search(first_scan + 2, stray.end(), sos.begin(), sos.end());
  Bytes tables = kScanTables;
  tables.push_back(0x42);
  stray.insert(second_scan, tables.begin(), tables.end());
  write(dir / "stray-scans.jpg", stray.data(), stray.size());
  const Bytes slow = progressive(4096, 99);
  write(dir / "slow-call.jpg", slow.data(), slow.size());
  ordinary(dir / "ordinary.jpg", 640, 360);
  ordinary(dir / "ordinary-hd.jpg", 1920, 1080);
  ordinary(dir / "ordinary.png", 1280, 720);
  const Bytes animation = ordinary_gif();
  write(dir / "ordinary.gif", animation.data(), animation.size());
  return 0;
}
