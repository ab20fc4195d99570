#include "qh_gui/picture_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <qh_testkit/scratch_dir.hpp>

#include "picture_wire.hpp"
#include "test_pictures.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using namespace test_pictures;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

Bytes joined(Bytes front, std::string_view rest) {
  front.insert(front.end(), rest.begin(), rest.end());
  return front;
}

std::string red_svg(int side) {
  const std::string n = std::to_string(side);
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + n + R"(" height=")" + n + R"("><rect width=")" + n +
         R"(" height=")" + n + R"(" fill="red"/></svg>)";
}

// The first bytes of a lossless WebP of 258 × 1,029 that pass every header check;
// what follows is anything.
// No byte of it is 0, so that a reader looking for "<svg" in it as text finds the document.
const Bytes kWebpFront = {'R', 'I', 'F', 'F', 0x9D, 0x01, 0x01, 0x01, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                          0x91, 0x01, 0x01, 0x01, 0x2F, 0x01, 0x01, 0x01, 0x01};
// A JPEG start and a frame header of 257 × 257, then anything; no byte of it is 0 either.
Bytes jpeg_front() {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x01, 0x01, 0x08, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01};
  b.resize(4 + 0x0101, 0x01);
  return b;
}
const Bytes kJpegFront = jpeg_front();
// A real lossless WebP of 1 × 1.
const Bytes kWebp = {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38,
                     0x4c, 0x0d, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88,
                     0x88, 0xfe, 0x07, 0x00};

PictureJob cover(std::uint32_t w, std::uint32_t h, PictureSource source = PictureSource::Raster) {
  PictureJob job{.source = source, .fit = PictureFit::Cover, .width = w, .height = h};
  if (source == PictureSource::Svg) job.svg_width = 2 * w, job.svg_height = 2 * h;
  return job;
}

// A deadline no busy machine reaches for an ordinary picture.
PictureBounds patient() { return {.deadline = Clock::now() + 60s}; }

// A stand-in for the helper: a shell script with `body`.
std::filesystem::path stand_in(const qh_testkit::ScratchDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(PictureJobTest, TheFirstBytesChooseTheOnlyDecoder) {
  // Bytes that announce a WebP or a JPEG and hold an SVG fail in that
  // format's decoder; they are never drawn as an SVG.
  const struct {
    const char* name;
    Bytes bytes;
    int width;  // 0: fails
  } cases[] = {
      {"an SVG behind a WebP's header", joined(kWebpFront, red_svg(64)), 0},
      {"an SVG behind a JPEG's header", joined(kJpegFront, red_svg(64)), 0},
      {"a WebP", kWebp, 1},
      {"a JPEG", jpeg(64, 32), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.bytes);
    EXPECT_EQ(decoded.has_value(), c.width != 0) << (decoded ? "" : decoded.error().message);
    if (decoded) {
      EXPECT_EQ(decoded->width, c.width);
    } else {
      EXPECT_EQ(decoded.error().kind, ImageErrorKind::Corrupt);
    }
  }
  // The same document given as an SVG draws.
  auto drawn = decode_picture(text(red_svg(64)), cover(32, 32, PictureSource::Svg));
  ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
  EXPECT_EQ(pixel(drawn->frames[0], 16, 16), (std::vector<int>{255, 0, 0, 255}));
}

TEST(PictureJobTest, HostilePicturesFailInTheHelperAndTheirTwinsDraw) {
  // A path of huge curves that is refused as it is, and the ways of writing
  // it that a reader unlike the rasteriser's would count as little.
  std::string curves;
  for (int i = 0; i < 8'000; ++i) curves += " C-900 900 900 -900 64 64";
  const auto svg = [](const std::string& attributes, const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" )" + attributes + ">" + body + "</svg>";
  };
  const auto path = [](const std::string& attributes, const std::string& d) {
    return "<path " + attributes + R"( d="M0 0)" + d + R"("/>)";
  };
  const std::string stroked = R"(fill="none" stroke="black")";
  Bytes stray_scans = progressive_jpeg(64, 5'000);
  const Bytes sos = {0xFF, 0xDA};
  stray_scans.insert(std::search(stray_scans.begin(), stray_scans.end(), sos.begin(), sos.end()), 0x42);
  const struct {
    const char* name;
    Bytes bytes;
    PictureSource source;
    bool draws;
  } cases[] = {
      {"an SVG of 24,000 px a side behind a WebP's header", joined(kWebpFront, red_svg(24'000)),
       PictureSource::Raster, false},
      {"an SVG of 24,000 px a side behind a JPEG's header", joined(kJpegFront, red_svg(24'000)),
       PictureSource::Raster, false},
      {"an unknown path command", text(svg("", path(stroked, " X" + curves))), PictureSource::Svg, false},
      {"a group left open in <defs>",
       text(svg("", R"x(<defs><g transform="scale(0.0001)"></defs>)x" + path(stroked, curves))), PictureSource::Svg,
       false},
      {"a style property twice", text(svg("", path(R"(style="fill:none;stroke:none;stroke:black")", curves))),
       PictureSource::Svg, false},
      {"a fill of \"nonex\"", text(svg("", path(R"(fill="nonex")", curves))), PictureSource::Svg, false},
      {"a dashed stroke", text(svg("", path(stroked + R"( stroke-dasharray="0.0001")", " L64 64 L0 0"))),
       PictureSource::Svg, false},
      {"a viewBox split by line breaks",
       text(svg("viewBox=\"0\n0\n0.01\n0.01\"", path(stroked, curves))), PictureSource::Svg, false},
      {"5,001 scans behind a stray byte", stray_scans, PictureSource::Raster, false},
      {"an SVG", text(red_svg(64)), PictureSource::Svg, true},
      {"a WebP", kWebp, PictureSource::Raster, true},
      {"a JPEG of 640 × 360", jpeg(640, 360), PictureSource::Raster, true},
      {"a stroked path", text(svg("", path(stroked, " C0 9 9 0 9 9 L64 64"))), PictureSource::Svg, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = decode_picture_bounded(c.bytes, cover(448, 252, c.source), patient());
    ASSERT_EQ(done.has_value(), c.draws) << (done ? "" : done.error().message);
    if (done) {
      EXPECT_EQ(done->frames[0].width, 448);
      EXPECT_EQ(done->frames[0].height, 252);
    }
  }
}

TEST(PictureJobTest, TheHelperIsKilledAtTheDeadline) {
  // One decoder call that runs past its time: a progressive JPEG of
  // 4096 × 4096 px in a hundred scans, each a pass over the whole picture;
  // its near twin of 256 × 256 px draws.
  const Bytes slow = progressive_jpeg(4096, 99);
  const auto begun = Clock::now();
  auto killed = decode_picture_bounded(slow, cover(64, 64), {.deadline = begun + 200ms});
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().kind, ImageErrorKind::TooLarge) << killed.error().message;
  EXPECT_NE(killed.error().message.find("longer than"), std::string::npos) << killed.error().message;
  auto twin = decode_picture_bounded(progressive_jpeg(256, 99), cover(64, 64), patient());
  ASSERT_TRUE(twin.has_value()) << twin.error().message;

  // A helper that never answers, one that crashes, one that is missing. Only
  // the silent one meets its deadline: the others end long before theirs,
  // however late a busy machine lets the crashing one start.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const struct {
    const char* name;
    std::filesystem::path decoder;
    std::chrono::milliseconds patience;
    ImageErrorKind kind;
  } helpers[] = {
      {"silent", stand_in(dir, "silent", "exec /bin/sleep 600"), 300ms, ImageErrorKind::TooLarge},
      {"crashing", stand_in(dir, "crashing", "kill -SEGV $$"), 60s, ImageErrorKind::Corrupt},
      {"missing", dir / "missing", 60s, ImageErrorKind::Unavailable},
  };
  for (const auto& h : helpers) {
    SCOPED_TRACE(h.name);
    auto failed = decode_picture_bounded(jpeg(64, 64), cover(64, 64),
                                         {.decoder = h.decoder, .deadline = Clock::now() + h.patience});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, h.kind) << failed.error().message;
  }
  // Asked to stop, the helper is killed before the deadline.
  auto stopped = decode_picture_bounded(jpeg(64, 64), cover(64, 64),
                                        {.decoder = dir / "silent", .deadline = Clock::now() + 600s,
                                         .stop = [] { return true; }});
  ASSERT_FALSE(stopped.has_value());
}

TEST(PictureJobTest, TheHelpersMemoryIsBounded) {
  // 4000 × 4000 px take 64 MB decoded and again converted: more than the
  // helper is given here; within the bound for the picture limits it draws.
  const Bytes big = png(4000, 4000, [](int x, int y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
  });
  PictureBounds tight = patient();
  tight.memory_bytes = 96ull << 20;
  auto refused = decode_picture_bounded(big, cover(64, 64), tight);
  ASSERT_FALSE(refused.has_value());
  auto drawn = decode_picture_bounded(big, cover(64, 64), patient());
  ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
  EXPECT_EQ(drawn->natural_width, 4000u);
}

TEST(PictureJobTest, AnimationsComeBackFrameByFrame) {
  std::vector<GifPart> parts;
  for (int i = 0; i < 3; ++i) parts.push_back({0, 0, 8, 8, std::vector<GifPixelType>(64, static_cast<GifPixelType>(i)), 5, DISPOSE_DO_NOT});
  const Bytes gif = make_gif(8, 8, parts);
  PictureJob job = cover(4, 4);
  auto done = decode_picture_bounded(gif, job, patient());
  ASSERT_TRUE(done.has_value()) << done.error().message;
  ASSERT_EQ(done->frames.size(), 3u);
  EXPECT_EQ(done->delays, (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms}));
  EXPECT_EQ(pixel(done->frames[2], 1, 1), (std::vector<int>{0, 0, 255, 255}));
  job.animate = false;
  auto still = decode_picture_bounded(gif, job, patient());
  ASSERT_TRUE(still.has_value()) << still.error().message;
  EXPECT_EQ(still->frames.size(), 1u);
  EXPECT_TRUE(still->delays.empty());
}

TEST(PictureJobTest, AnAnswerBeyondTheJobsLimitsIsRefused) {
  PictureFrames frames;
  frames.natural_width = frames.natural_height = 1000;
  frames.frames.push_back(Pixels{1000, 1000, std::vector<std::uint8_t>(1000ull * 1000 * 4)});
  const std::string answer = detail::encode_answer(frames);
  PictureJob job;
  EXPECT_TRUE(detail::decode_answer(answer, job).has_value());
  job.limits.max_pixels = 999'999;
  EXPECT_FALSE(detail::decode_answer(answer, job).has_value());
  EXPECT_FALSE(detail::decode_answer(answer.substr(0, answer.size() - 1), PictureJob{}).has_value());
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
