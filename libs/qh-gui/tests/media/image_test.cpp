/*
 * Checks picture reading in stages: the size and format from the header, the limits on size and
 * work, then the decoded pixels. Small files are built by hand or encoded in memory, so each test
 * controls the exact bytes that matter and can damage one field at a time. Refusals are told apart
 * by error kind, which shows whether a limit or the decoder turned a file away. GIF frames, JPEG
 * scan counts, the stop callback and decoding on several threads are covered as well.
 */
#include "qh_gui/image.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_pictures.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using namespace test_pictures;

// Appends the highest byte first, as PNG stores its numbers: 50,000 is 0xC350 and becomes 00 00 C3
// 50.
void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The CRC that PNG chunks carry, computed bit by bit without a table. The register starts as all
// ones and is inverted at the end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG made of its signature, a valid IHDR and IEND: no pixel data at all.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_be32(b, 13);
  // A chunk's CRC covers its type and data but not its length, so the start of the type is
  // remembered after the length is written.
  const std::size_t type_at = b.size();
  for (char c : std::string("IHDR")) b.push_back(static_cast<std::uint8_t>(c));
  put_be32(b, w);
  put_be32(b, h);
  for (int v : {8, 6, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(v));  // 8-bit RGBA
  // Covers 17 bytes, 4 of type and 13 of data. The CRC is worked out before put_be32 appends
  // anything, so it doesn't include itself.
  put_be32(b, crc32(b.data() + type_at, b.size() - type_at));
  put_be32(b, 0);
  for (char c : std::string("IEND")) b.push_back(static_cast<std::uint8_t>(c));
  // IEND has no data, so its CRC covers just the four type bytes at the end of the buffer.
  put_be32(b, crc32(b.data() + b.size() - 4, 4));
  return b;
}

TEST(ImageTest, OversizePngIsRefusedFromItsHeaderBeforeDecoding) {
  const Bytes png = png_header_only(50'000, 50'000);
  // Reading the header applies no limits: the size is reported even though decoding will refuse
  // it.
  auto info = read_image_info(png);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 50'000u);
  EXPECT_EQ(info->height, 50'000u);

  // 10 GB of pixels would be needed; the refusal names the size and comes
  // from the header check (a decoder reaching the missing pixel data would
  // have said Corrupt instead).
  auto decoded = decode_image(png);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, ImageErrorKind::TooLarge);
  EXPECT_NE(decoded.error().message.find("50000x50000"), std::string::npos) << decoded.error().message;

  // The same file at a sane size does reach the decoder, which rejects it.
  auto small = decode_image(png_header_only(10, 10));
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().kind, ImageErrorKind::Corrupt);
}

// The longest side allowed is 16,384, tested on both sides of the edge for width and for height.
// Area is limited separately: 36 megapixels pass and 40.96 do not, though each side of 6,400 is
// well within range. A zero side is refused too.
TEST(ImageTest, LimitsOnSideAndArea) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {
      {16'384, 2'000, true},  {16'385, 1, false}, {1, 16'385, false},
      {6'000, 6'000, true},   {6'400, 6'400, false},  // 40.96 megapixels
      {0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(check_image_limits({ImageFormat::Png, c.w, c.h}, {}).has_value(), c.ok);
  }
}

// Takes ints so that the byte lists need no casts; each value keeps only its low eight bits.
Bytes bytes_of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// The text ends at its first zero byte, so a literal with zeros inside is cut short there.
Bytes with_text(const char* text, Bytes tail) {
  Bytes b(text, text + std::strlen(text));
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(ImageTest, HeaderDimensionsOfEachFormat) {
  // JPEG segment lengths include their own two bytes, so 4 means two bytes of payload to skip. In
  // the frame header the height comes before the width: 0x012C is 300 and 0x0258 is 600.
  Bytes jpeg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0,          // APP0 of 2 bytes
                         0xFF, 0xC2, 0, 11, 8, 0x01, 0x2C, 0x02, 0x58, 3, 0, 0, 0});  // 600 x 300
  // GIF stores the low byte first: 0x20, 0x03 is 0x0320, or 800.
  Bytes gif = with_text("GIF89a", bytes_of({0x20, 0x03, 0x10, 0x00, 0, 0, 0}));  // 800 x 16
  // A negative BMP height means the rows run from top to bottom. 0xFFFFFF10 is -240 as a signed
  // number, and the reader must report 240.
  Bytes bmp = bytes_of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                        0x40, 0x01, 0, 0, 0x10, 0xFF, 0xFF, 0xFF});  // 320 x -240
  Bytes vp8x = with_text("RIFF\0\0\0\0WEBPVP8X", {});
  vp8x.resize(30, 0);
  // The call above copied only "RIFF", up to the first zero, so the whole 16-byte tag is written
  // over the resized buffer.
  std::memcpy(vp8x.data(), "RIFF\0\0\0\0WEBPVP8X", 16);
  // This header stores each side minus one in three bytes, low byte first: 0x4E1F is 19,999,
  // giving a width of 20,000.
  vp8x[24] = 0x1F; vp8x[25] = 0x4E;  // 19999 + 1
  vp8x[27] = 0x09;                   // 9 + 1
  Bytes vp8l(30, 0);
  std::memcpy(vp8l.data(), "RIFF\0\0\0\0WEBPVP8L", 16);
  vp8l[20] = 0x2F;
  // Width minus one fills the low 14 bits and height minus one the next 14. The packed value
  // follows the 0x2F signature byte, low byte first.
  const std::uint32_t bits = (99u) | (49u << 14);  // 100 x 50
  for (int i = 0; i < 4; ++i) vp8l[static_cast<std::size_t>(21 + i)] = static_cast<std::uint8_t>(bits >> (8 * i));

  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat format;
    std::uint32_t w, h;
  } cases[] = {
      {"jpeg", jpeg, ImageFormat::Jpeg, 600, 300}, {"gif", gif, ImageFormat::Gif, 800, 16},
      {"bmp", bmp, ImageFormat::Bmp, 320, 240},    {"webp vp8x", vp8x, ImageFormat::WebP, 20'000, 10},
      {"webp vp8l", vp8l, ImageFormat::WebP, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read_image_info(c.bytes);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.w);
    EXPECT_EQ(info->height, c.h);
  }
}

// A file whose signature is not recognised is UnknownFormat; one that is recognised but ends
// before its size is Truncated. The PNG cut at 20 bytes keeps its signature, chunk length, type
// and width but loses the height.
TEST(ImageTest, UnknownAndTruncatedHeaders) {
  const Bytes png = png_header_only(1, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    ImageErrorKind kind;
  } cases[] = {
      {"empty", {}, ImageErrorKind::UnknownFormat},
      {"text", with_text("hello world", {}), ImageErrorKind::UnknownFormat},
      {"png cut", Bytes(png.begin(), png.begin() + 20), ImageErrorKind::Truncated},
      {"gif cut", with_text("GIF89a", bytes_of({1})), ImageErrorKind::Truncated},
      {"jpeg no frame", bytes_of({0xFF, 0xD8, 0xFF, 0xD9}), ImageErrorKind::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read_image_info(c.bytes);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind, c.kind);
    EXPECT_FALSE(decode_image(c.bytes).has_value());
  }
}

// Makes one picture with an opaque left half and a half-transparent right half, saves it in three
// formats, and checks that each decodes to the same layout.
TEST(ImageTest, DecodesPngJpegAndBmpToPremultipliedRgba) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(s, nullptr);
  for (int y = 0; y < 8; ++y) {
    // Rows are found through the pitch, since a surface may pad each row beyond its pixels.
    auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t px[4] = {200, 100, 50, static_cast<std::uint8_t>(x < 4 ? 255 : 128)};
      std::memcpy(row + x * 4, px, 4);
    }
  }
  const Bytes png = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SavePNG_RW(src, rw, 0); });
  const Bytes jpg = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SaveJPG_RW(src, rw, 0, 95); });
  const Bytes bmp = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return SDL_SaveBMP_RW(src, rw, 0); });
  SDL_FreeSurface(s);

  auto p = decode_image(png);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  ASSERT_EQ(p->width, 8);
  ASSERT_EQ(p->height, 8);
  const std::uint8_t* opaque = p->rgba.data();
  // The sixth pixel of the top row, in the half with alpha 128. Premultiplying gives 200 × 128 /
  // 255, about 100, and likewise 50 and 25.
  const std::uint8_t* half = p->rgba.data() + 5 * 4;
  EXPECT_EQ(std::vector<int>(opaque, opaque + 4), (std::vector<int>{200, 100, 50, 255}));
  EXPECT_EQ(std::vector<int>(half, half + 4), (std::vector<int>{100, 50, 25, 128}));  // premultiplied

  auto j = decode_image(jpg);
  ASSERT_TRUE(j.has_value()) << j.error().message;
  EXPECT_EQ(j->width, 8);
  // JPEG is lossy, so the colour is compared with some leeway.
  EXPECT_NEAR(j->rgba[0], 200, 6);
  EXPECT_EQ(j->rgba[3], 255);  // no alpha in JPEG

  auto b = decode_image(bmp);
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_EQ(b->width, 8);
  EXPECT_EQ(b->rgba[0], 200);

  // The pixels are moved out here, so `p` and the pointers into it must not be used afterwards.
  auto img = to_render_image(std::move(*p));
  EXPECT_EQ(img->format(), RenderImage::Format::Rgba8Premultiplied);
  EXPECT_EQ(img->width(), 8);
}

// ---- GIF -------------------------------------------------------------------

TEST(ImageTest, GifFramesAreComposedWithTheirDelays) {
  // Each part gives position, size, colour indices, delay in hundredths of a second and disposal;
  // the last one also names index 3 as transparent. A disposal takes effect after its own frame
  // was shown, so the green half is seen in frame 1 and is gone in frame 2.
  const std::vector<GifPart> parts = {
      {0, 0, 4, 2, std::vector<GifPixelType>(8, 0), 10, DISPOSE_DO_NOT},       // all red
      {2, 0, 2, 2, std::vector<GifPixelType>(4, 1), 0, DISPOSE_BACKGROUND},    // right half green, then cleared
      {0, 1, 2, 1, {3, 2}, 25, DISPOSE_DO_NOT, 3},                             // (0,1) transparent, (1,1) blue
  };
  const Bytes gif = make_gif(4, 2, parts);
  auto anim = decode_gif(gif);
  ASSERT_TRUE(anim.has_value()) << anim.error().message;
  EXPECT_EQ(anim->width, 4);
  EXPECT_EQ(anim->height, 2);
  ASSERT_EQ(anim->frames.size(), 3u);
  EXPECT_EQ(anim->frames[0].delay, std::chrono::milliseconds(100));
  EXPECT_EQ(anim->frames[1].delay, std::chrono::milliseconds(0));
  EXPECT_EQ(anim->frames[2].delay, std::chrono::milliseconds(250));

  const std::vector<int> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
  EXPECT_EQ(pixel(anim->frames[0].pixels, 3, 1), red);
  EXPECT_EQ(pixel(anim->frames[1].pixels, 0, 0), red);
  EXPECT_EQ(pixel(anim->frames[1].pixels, 3, 1), green);
  EXPECT_EQ(pixel(anim->frames[2].pixels, 0, 1), red);    // transparent index shows what was there
  EXPECT_EQ(pixel(anim->frames[2].pixels, 1, 1), blue);
  EXPECT_EQ(pixel(anim->frames[2].pixels, 3, 0), clear);  // disposed to background

  // The still decoder gives the first frame.
  auto still = decode_image(gif);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(pixel(*still, 3, 1), red);
}

// Each frame covers 4 × 2 = 8 pixels. A budget of 20 therefore holds two frames, as a third would
// make 24. The first frame is kept even when it alone goes over, as with a budget of 3. Reaching a
// limit shortens the animation and is not an error.
TEST(ImageTest, GifReadingStopsAtFrameCountAndPixelBudget) {
  std::vector<GifPart> parts;
  for (int i = 0; i < 6; ++i) parts.push_back({0, 0, 4, 2, std::vector<GifPixelType>(8, static_cast<GifPixelType>(i % 3)), 5, DISPOSE_DO_NOT});
  const Bytes gif = make_gif(4, 2, parts);
  struct Case {
    std::size_t max_frames;
    std::uint64_t budget;
    std::size_t frames;
  } cases[] = {{500, 8'000'000, 6}, {4, 8'000'000, 4}, {500, 20, 2}, {500, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_frames << " " << c.budget);
    ImageLimits limits;
    limits.max_frames = c.max_frames;
    limits.max_total_pixels = c.budget;
    auto anim = decode_gif(gif, limits);
    ASSERT_TRUE(anim.has_value());
    EXPECT_EQ(anim->frames.size(), c.frames);
  }

  // A file cut in the middle of the third frame keeps the first two.
  Bytes cut(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(gif.size() * 45 / 100));
  auto partial = decode_gif(cut);
  ASSERT_TRUE(partial.has_value());
  // The bounds are loose, so the test doesn't depend on exactly which frame the cut falls in.
  EXPECT_GE(partial->frames.size(), 1u);
  EXPECT_LT(partial->frames.size(), 6u);
}

TEST(ImageTest, GifWithOversizeFrameIsRefused) {
  // Screen 4x2, but a frame descriptor claiming 20000 x 1 (wider than any side allows).
  Bytes gif = make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 0), 10, DISPOSE_DO_NOT}});
  // Decoding the untouched file first shows that the later refusal comes from the patched width
  // alone.
  auto anim = decode_gif(gif);
  ASSERT_TRUE(anim.has_value());
  // Patch the image descriptor (0x2C) width to 20000.
  auto it = std::find(gif.begin() + 13 + 12, gif.end(), 0x2C);
  ASSERT_NE(it, gif.end());
  const auto at = static_cast<std::size_t>(it - gif.begin());
  // After the marker byte come left and top, two bytes each, so the width starts at offset 5, low
  // byte first: 20,000 is 0x4E20, stored as 20 4E.
  gif[at + 5] = 20000 & 0xFF;
  gif[at + 6] = 20000 >> 8;
  auto refused = decode_gif(gif);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ImageErrorKind::TooLarge);
}

TEST(ImageTest, JpegScansAreCountedBeforeDecoding) {
  // Each scan is a pass over the whole picture, whatever its few bytes say.
  const struct {
    const char* name;
    // The refinements come on top of a first scan, so 99 make 100 scans, the most the default
    // limit allows, and 100 make one too many.
    int refinements;
    bool decodes;
  } cases[] = {{"one scan", 0, true}, {"a hundred scans", 99, true}, {"a hundred and one", 100, false},
               {"thousands", 5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = progressive_jpeg(64, c.refinements);
    auto decoded = decode_image(jpeg);
    EXPECT_EQ(check_image_work(jpeg, {}).has_value(), c.decodes);
    if (c.decodes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      EXPECT_EQ(decoded->width, 64);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind, ImageErrorKind::TooLarge);
    }
  }
  // 0xFF bytes inside a scan's data are not markers.
  const Bytes stuffed = progressive_jpeg(64, 1, true);
  // One refinement makes two scans, which just fits this limit, so a single 0xFF wrongly counted
  // would fail the check. Two refinements make three and are refused, which shows that real scans
  // are still counted in such data.
  ImageLimits two;
  two.max_jpeg_scans = 2;
  EXPECT_TRUE(check_image_work(stuffed, two).has_value());
  EXPECT_TRUE(decode_image(stuffed, two).has_value());
  EXPECT_FALSE(check_image_work(progressive_jpeg(64, 2, true), two).has_value());
}

TEST(ImageTest, JpegScansAreCountedPastStrayBytes) {
  // The decoder skips bytes that are no marker between segments (with a
  // warning) and reads on; so does the count. A stuffed 0xFF 0x00 there is
  // no marker either.
  const auto with_stray = [](int refinements, Bytes stray) {
    Bytes jpeg = progressive_jpeg(64, refinements);
    const Bytes sos = {0xFF, 0xDA};
    // Finds the first start-of-scan marker, so the stray bytes land between the header segments
    // and the first scan. A count that gave up at them would miss all the scans and let 150
    // through.
    const auto at = std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end());
    jpeg.insert(at, stray.begin(), stray.end());
    return jpeg;
  };
  const struct {
    const char* name;
    Bytes jpeg;
    bool decodes;
  } cases[] = {
      {"a stray byte before 150 scans", with_stray(149, {0x42}), false},
      {"a stuffed 0xFF 0x00 before 150 scans", with_stray(149, {0xFF, 0x00}), false},
      {"a stray byte before 10 scans", with_stray(9, {0x42}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_image_work(c.jpeg, {});
    EXPECT_EQ(checked.has_value(), c.decodes);
    if (!checked) {
      EXPECT_EQ(checked.error().kind, ImageErrorKind::TooLarge);
    }
    if (c.decodes) {
      auto decoded = decode_image(c.jpeg);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      EXPECT_EQ(decoded->width, 64);
    }
  }
}

// A stopped decode reports Corrupt, so the kind alone doesn't tell it from a damaged file. The
// same bytes decode once the callback answers false.
TEST(ImageTest, StopEndsADecodeAsAFailure) {
  const Bytes jpeg = progressive_jpeg(16, 0);
  ImageLimits limits;
  limits.stop = [] { return true; };
  auto stopped = decode_image(jpeg, limits);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ImageErrorKind::Corrupt);
  limits.stop = [] { return false; };
  EXPECT_TRUE(decode_image(jpeg, limits).has_value());
}

TEST(ImageTest, DecodesOnSeveralThreadsAtOnce) {
  // The background pool decodes pictures side by side.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(s, nullptr);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 20, 30, 255));
  const Bytes png = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SavePNG_RW(src, rw, 0); });
  const Bytes jpg = encode(s, [](SDL_Surface* src, SDL_RWops* rw) { return IMG_SaveJPG_RW(src, rw, 0, 90); });
  SDL_FreeSurface(s);
  const Bytes gif = make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 1), 10, DISPOSE_DO_NOT}});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each thread starts at a different point in the cycle: thread 0 with PNG, thread 1 with
        // JPEG, thread 2 with GIF. Different decoders can so run at the same time.
        const Bytes& b = (t + i) % 3 == 0 ? png : (t + i) % 3 == 1 ? jpg : gif;
        if (decode_image(b).has_value()) ++good;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Four threads with five decodes each make 20. The threads only count successes, and the check
  // is made here after all have joined.
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
