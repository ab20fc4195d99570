#include "qh_gui/picture_job.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <qh_base/read_file.hpp>
#include <qh_testkit/saved_environment.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "picture_wire.hpp"
#include "stand_in_decoders.hpp"
#include "test_pictures.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using namespace test_pictures;
using namespace stand_ins;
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
std::filesystem::path script(const qh_testkit::ScratchDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// A decode whose helper (`program`) is killed `bound` past the deadline if it
// still runs then: the helper was not killed at its deadline, and the test
// fails at once instead of waiting for it. How long after the deadline it ended.
struct Timed {
  std::expected<PictureFrames, ImageError> result;
  Clock::duration after_deadline{};
};
Timed decode_timed(const Bytes& bytes, const PictureJob& job, const PictureBounds& bounds,
                   const std::filesystem::path& program, Clock::duration bound) {
  Watchdog watchdog(program, bounds.deadline + bound - Clock::now());
  auto result = decode_picture_bounded(bytes, job, bounds);
  const Clock::duration after = Clock::now() - bounds.deadline;
  EXPECT_FALSE(watchdog.fired()) << "the helper still ran " << std::chrono::duration_cast<std::chrono::seconds>(bound).count()
                                 << " s after its deadline";
  return {std::move(result), after};
}

// A copy of the real helper in `dir` that needs `library` (a library it
// links) under the name `renamed`, of the same length: found only where the
// system's loader is told to look.
std::filesystem::path helper_needing(const qh_testkit::ScratchDir& dir, const std::string& library,
                                     const std::string& renamed) {
  std::string program;
  EXPECT_EQ(qh_base::read_file(picture_decoder_path().c_str(), program), 0);
  const std::string from = library + '\0', to = renamed + '\0';
  EXPECT_EQ(from.size(), to.size());
  int found = 0;
  for (auto at = program.find(from); at != std::string::npos; at = program.find(from, at + 1), ++found) {
    program.replace(at, to.size(), to);
  }
  EXPECT_GT(found, 0) << "the helper does not link " << library;
  const auto path = dir.write("quendarholm-image-decoder", program);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The file of the loaded library that holds `symbol`.
std::filesystem::path library_of(const void* symbol) {
  Dl_info info{};
  EXPECT_NE(::dladdr(symbol, &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

Bytes webp(int w, int h, bool lossless, bool alpha) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    rgba[i + 1] = 120;
    rgba[i + 2] = 40;
    rgba[i + 3] = alpha ? static_cast<std::uint8_t>(i / 4 % 256) : 255;
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                           : alpha  ? WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80, &out)
                                    : WebPEncodeRGB(rgba.data(), w, h, w * 4, 80, &out);  // reads 3 of every 4 bytes
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// A surface of `w` × `h` in `format` with a gradient and, when it has alpha,
// see-through pixels, written by `write`.
template <class Write>
Bytes surface_file(int w, int h, SDL_PixelFormatEnum format, Write write) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 0, format);
  EXPECT_NE(s, nullptr);
  if (s->format->palette != nullptr) {
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {static_cast<Uint8>(i), static_cast<Uint8>(255 - i), 60, 255};
    SDL_SetPaletteColors(s->format->palette, colours, 0, 256);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const SDL_Rect r{x, y, 1, 1};
      SDL_FillRect(s, &r, s->format->palette != nullptr ? static_cast<Uint32>((x + y) % 256)
                                                         : SDL_MapRGBA(s->format, static_cast<Uint8>(x * 4),
                                                                       static_cast<Uint8>(y * 4), 200,
                                                                       static_cast<Uint8>(x < w / 2 ? 255 : y * 8)));
    }
  }
  Bytes out = encode(s, write);
  SDL_FreeSurface(s);
  return out;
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
  // its near twin of 256 × 256 px draws. A stand-in that never answers is
  // killed at its deadline too. Either fails then, not at its processor-time
  // limit, nor never: the test waits 20 s past the deadline at most.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const auto slow_decoder = dir / "slow";
  std::filesystem::create_symlink(picture_decoder_path(), slow_decoder);
  const struct {
    const char* name;
    Bytes picture;
    std::filesystem::path decoder;
    std::chrono::milliseconds patience;
  } cases[] = {
      {"a decoder call past its time", progressive_jpeg(4096, 99), slow_decoder, 200ms},
      {"a helper that never answers", jpeg(64, 64), stand_in(dir.path(), "hold"), 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Leftovers leftovers(c.decoder);
    const auto killed = decode_timed(c.picture, cover(64, 64), {.decoder = c.decoder, .deadline = Clock::now() + c.patience},
                                     c.decoder, 20s);
    ASSERT_FALSE(killed.result.has_value());
    EXPECT_EQ(killed.result.error().kind, ImageErrorKind::TimedOut) << killed.result.error().message;
    EXPECT_NE(killed.result.error().message.find("killed at its deadline"), std::string::npos) << killed.result.error().message;
    EXPECT_GE(killed.after_deadline, Clock::duration::zero());
    EXPECT_TRUE(eventually([&] { return started_as(c.decoder).empty(); }, 10s)) << "the helper outlived its deadline";
  }
  auto twin = decode_picture_bounded(progressive_jpeg(256, 99), cover(64, 64), patient());
  ASSERT_TRUE(twin.has_value()) << twin.error().message;

  // Asked to stop, the helper is killed before the deadline.
  const auto hold = dir / "hold";
  PictureJob job = cover(64, 64);
  job.limits.stop = [] { return true; };
  auto stopped = decode_picture_bounded(jpeg(64, 64), job, {.decoder = hold, .deadline = Clock::now() + 600s});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ImageErrorKind::Corrupt) << stopped.error().message;
}

TEST(PictureJobTest, AFailedHelperIsNamedByHowItEnded) {
  // Each ends long before its deadline, however late a busy machine lets it start.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const struct {
    const char* name;
    std::filesystem::path decoder;
    ImageErrorKind kind;
    const char* said;  // in the message
  } helpers[] = {
      {"crashing once confined", stand_in(dir.path(), "crash"), ImageErrorKind::Crashed, "SIGSEGV"},
      {"crashing before its request", script(dir, "crashing", "kill -SEGV $$"), ImageErrorKind::Crashed, "signal 11"},
      {"exiting without an answer", script(dir, "exiting", "exit 5"), ImageErrorKind::Crashed, "code 5"},
      {"refusing its request", script(dir, "refusing", "exit 2"), ImageErrorKind::Unavailable, "exit code 2"},
      {"a library missing", helper_needing(dir, "libgif.so.7", "libqhg.so.7"), ImageErrorKind::Unavailable,
       "exit code 127"},
      {"missing", dir / "missing", ImageErrorKind::Unavailable, "cannot be started"},
  };
  for (const auto& h : helpers) {
    SCOPED_TRACE(h.name);
    auto failed = decode_picture_bounded(jpeg(64, 64), cover(64, 64), {.decoder = h.decoder, .deadline = Clock::now() + 60s});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, h.kind) << failed.error().message;
    EXPECT_NE(failed.error().message.find(h.said), std::string::npos) << failed.error().message;
  }
}

TEST(PictureJobTest, TheHelperFindsItsLibrariesWhereTheLauncherDoes) {
  // A launcher whose libraries lie in a folder of their own, found through
  // the library path it was started with (as an AppImage's start script
  // gives it): its helper, beside it, needs one of them.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const auto helper = helper_needing(dir, "libgif.so.7", "libqhg.so.7");
  const auto libraries = dir / "lib";
  std::filesystem::create_directories(libraries);
  std::filesystem::copy_file(library_of(reinterpret_cast<const void*>(&DGifOpen)), libraries / "libqhg.so.7");
  const qh_testkit::SavedEnvironment saved{"LD_LIBRARY_PATH"};
  const std::string before = ::getenv("LD_LIBRARY_PATH") != nullptr ? ::getenv("LD_LIBRARY_PATH") : "";
  ::setenv("LD_LIBRARY_PATH", (libraries.string() + (before.empty() ? "" : ":" + before)).c_str(), 1);
  std::vector<GifPart> parts;
  for (int i = 0; i < 2; ++i) parts.push_back({0, 0, 8, 8, std::vector<GifPixelType>(64, static_cast<GifPixelType>(i)), 5, DISPOSE_DO_NOT});
  auto drawn = decode_picture_bounded(make_gif(8, 8, parts), cover(4, 4), {.decoder = helper, .deadline = Clock::now() + 60s});
  ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
  EXPECT_EQ(drawn->frames.size(), 2u);
}

TEST(PictureJobTest, EveryFormatDecodesInTheConfinedHelperAsInThisProcess) {
  // What the helper draws under its system call filter is what this process
  // draws without one, for every format and the ways of writing it that
  // take the decoders down different paths (and the allocator with them).
  const auto with_alpha = [](SDL_Surface* s, SDL_RWops* rw) { return IMG_SavePNG_RW(s, rw, 0); };
  const auto bmp = [](SDL_Surface* s, SDL_RWops* rw) { return SDL_SaveBMP_RW(s, rw, 0); };
  std::vector<GifPart> frames;
  for (int i = 0; i < 3; ++i) frames.push_back({i, i, 8, 8, std::vector<GifPixelType>(64, static_cast<GifPixelType>(i)), 4, DISPOSE_BACKGROUND});
  const struct {
    const char* name;
    Bytes bytes;
    PictureSource source;
    std::size_t frames;
  } cases[] = {
      {"an opaque PNG", png(300, 200, [](int x, int y) { return std::array<std::uint8_t, 3>{std::uint8_t(x), std::uint8_t(y), 9}; }),
       PictureSource::Raster, 1},
      {"a PNG with alpha", surface_file(64, 32, SDL_PIXELFORMAT_RGBA32, with_alpha), PictureSource::Raster, 1},
      {"a PNG with a palette", surface_file(64, 32, SDL_PIXELFORMAT_INDEX8, with_alpha), PictureSource::Raster, 1},
      {"a baseline JPEG", jpeg(640, 360), PictureSource::Raster, 1},
      {"a large JPEG", jpeg(2600, 2400), PictureSource::Raster, 1},
      {"a progressive JPEG", progressive_jpeg(256, 9), PictureSource::Raster, 1},
      {"a still GIF", make_gif(8, 8, {frames[0]}), PictureSource::Raster, 1},
      {"an animated GIF", make_gif(12, 12, frames), PictureSource::Raster, 3},
      {"a lossless WebP", webp(50, 40, true, true), PictureSource::Raster, 1},
      {"a lossy WebP", webp(50, 40, false, false), PictureSource::Raster, 1},
      {"a lossy WebP with alpha", webp(50, 40, false, true), PictureSource::Raster, 1},
      {"a BMP of 24 bits", surface_file(30, 20, SDL_PIXELFORMAT_RGB24, bmp), PictureSource::Raster, 1},
      {"a BMP with alpha", surface_file(30, 20, SDL_PIXELFORMAT_ARGB8888, bmp), PictureSource::Raster, 1},
      {"a BMP with a palette", surface_file(30, 20, SDL_PIXELFORMAT_INDEX8, bmp), PictureSource::Raster, 1},
      {"an SVG", text(red_svg(64)), PictureSource::Svg, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureJob job = cover(40, 24, c.source);
    auto here = decode_picture(c.bytes, job);
    ASSERT_TRUE(here.has_value()) << here.error().message;
    auto there = decode_picture_bounded(c.bytes, job, patient());
    ASSERT_TRUE(there.has_value()) << there.error().message;
    ASSERT_EQ(there->frames.size(), c.frames);
    EXPECT_EQ(there->natural_width, here->natural_width);
    for (std::size_t i = 0; i < c.frames; ++i) {
      EXPECT_EQ(there->frames[i].width, 40);
      EXPECT_EQ(there->frames[i].rgba, here->frames[i].rgba) << "frame " << i;
    }
  }
}

TEST(PictureJobTest, AConfinedHelperCannotReachPastItself) {
  // What a decoder made to run a picture's code would do once the helper has
  // read its request: start a process that leaves the helper's session and
  // group (which a kill of the group would miss), open a file or a socket,
  // start a program. Each kills the helper; nothing it started is left.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  for (const char* how : {"fork-setsid", "open-file", "socket", "exec"}) {
    SCOPED_TRACE(how);
    const auto program = stand_in(dir.path(), how);
    const Leftovers leftovers(program);
    auto failed = decode_picture_bounded(jpeg(64, 64), cover(64, 64), {.decoder = program, .deadline = Clock::now() + 30s});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ImageErrorKind::Forbidden) << failed.error().message;
    EXPECT_NE(failed.error().message.find("SIGSYS"), std::string::npos) << failed.error().message;
    EXPECT_TRUE(eventually([&] { return started_as(program).empty(); }, 10s)) << "a process of the helper's is left";
  }
}

TEST(PictureJobTest, WhatTheHelperStartedEndsWithIt) {
  // A helper that started a process before reading its request (in its
  // process group) is stopped while both hold: neither is left.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const auto program = stand_in(dir.path(), "fork-early");
  const Leftovers leftovers(program);
  std::atomic<bool> stop = false;
  PictureJob job = cover(64, 64);
  job.limits.stop = [&stop] { return stop.load(); };
  const Bytes picture = jpeg(64, 64);
  auto decode = std::async(std::launch::async, [&] {
    return decode_picture_bounded(picture, job, {.decoder = program, .deadline = Clock::now() + 600s});
  });
  const bool both_hold = eventually([&] {
    const auto running = started_as(program);
    return running.size() == 2 && (confined(running[0]) || confined(running[1]));
  }, 60s);
  stop = true;
  const auto stopped = decode.get();
  ASSERT_TRUE(both_hold) << "the helper and the process it started never both ran";
  EXPECT_FALSE(stopped.has_value());
  EXPECT_TRUE(eventually([&] { return started_as(program).empty(); }, 10s)) << "a process of the helper's group is left";
}

TEST(PictureJobTest, TheHelperDiesWithItsLauncher) {
  // A launcher (a child process of the test) killed while its helper holds:
  // the helper is gone soon after, though nobody kills it.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const auto hold = stand_in(dir.path(), "hold");
  const Leftovers leftovers(hold);
  const Bytes picture = jpeg(64, 64);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    (void)decode_picture_bounded(picture, cover(64, 64), {.decoder = hold, .deadline = Clock::now() + 600s});
    ::_exit(0);
  }
  // It holds once it has read its request and confined itself.
  const bool holding = eventually([&] {
    const auto running = started_as(hold);
    return running.size() == 1 && confined(running[0]);
  }, 60s);
  ::kill(launcher, SIGKILL);
  int status = 0;
  while (::waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(holding) << "the helper never held";
  EXPECT_TRUE(eventually([&] { return started_as(hold).empty(); }, 10s)) << "the helper outlived its launcher";
}

TEST(PictureJobTest, OnlyFramesThatFitTheJobAreTakenBack) {
  // Well-formed frames of 2048² and 1024² pixels for a box of 896 × 504, and
  // zeros without end for a small still: each refused once the answer passes
  // what the job asked for, long before the deadline, the rest never read.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  PictureJob small = cover(64, 36);
  small.animate = false;
  const struct {
    const char* how;
    PictureJob job;
  } cases[] = {{"large-frames", cover(896, 504)}, {"endless", small}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto program = stand_in(dir.path(), c.how);
    const Leftovers leftovers(program);
    auto refused = decode_picture_bounded(jpeg(64, 64), c.job, {.decoder = program, .deadline = Clock::now() + 30s});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ImageErrorKind::BadAnswer) << refused.error().message;
  }
}

TEST(PictureJobTest, TheLaunchersJobTakesBackTheLargestAnswerItAllowsAndNoMore) {
  // The job the image cache sends for a news picture: a box of 896 × 504 px
  // to cover, the default limits, and an animation asked for whatever the
  // picture (only the helper sees whether it is a GIF). Its answer may hold
  // frames of the box up to the animation's budget and one box more:
  // 8,451,584 px in 20 frames, 33.8 MB. That answer is taken whole; the same
  // with 64 KiB more is refused while it is read, not at the deadline.
  const qh_testkit::ScratchDir dir("qh-gui-picture");
  const PictureJob job = cover(896, 504);
  ASSERT_TRUE(job.animate);
  const std::uint64_t most = ImageLimits{}.max_total_pixels + 896ull * 504;
  const struct {
    const char* how;
    bool taken;
  } cases[] = {{"most-frames", true}, {"beyond-most-frames", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto program = stand_in(dir.path(), c.how);
    const Leftovers leftovers(program);
    auto answer = decode_picture_bounded(jpeg(64, 64), job, {.decoder = program, .deadline = Clock::now() + 60s});
    if (!c.taken) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind, ImageErrorKind::BadAnswer) << answer.error().message;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->frames.size(), 20u);
    EXPECT_EQ(answer->delays.size(), 20u);
    std::uint64_t pixels = 0;
    for (const Pixels& f : answer->frames)
      pixels += static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
    EXPECT_EQ(pixels, most);
  }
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

TEST(PictureJobTest, AnAnswerBeyondTheJobsBoxIsRefused) {
  PictureFrames frames;
  frames.natural_width = frames.natural_height = 4000;
  frames.frames.push_back(Pixels{1000, 500, std::vector<std::uint8_t>(1000ull * 500 * 4)});
  const std::string answer = detail::encode_answer(frames);
  PictureJob job = cover(1000, 500);
  EXPECT_TRUE(detail::decode_answer(answer, job).has_value());
  EXPECT_LE(answer.size(), detail::answer_limit(job));
  job.height = 499;
  EXPECT_FALSE(detail::decode_answer(answer, job).has_value());
  // A still's answer holds its box's pixels and a few bytes more, whatever
  // size of picture the limits let through.
  PictureJob still = cover(896, 504);
  still.animate = false;
  const std::uint64_t limit = detail::answer_limit(still);
  EXPECT_LT(limit, 4ull * 896 * 504 + 8192);
  still.limits.max_pixels = 1'000'000;
  EXPECT_EQ(detail::answer_limit(still), limit);
  // A second frame for a job that asked for a still.
  frames.frames.push_back(frames.frames.front());
  job = cover(1000, 500);
  job.animate = false;
  EXPECT_FALSE(detail::decode_answer(detail::encode_answer(frames), job).has_value());
  EXPECT_FALSE(detail::decode_answer(answer.substr(0, answer.size() - 1), cover(1000, 500)).has_value());
  // How the helper failed is not the helper's to say.
  const std::string claim = detail::encode_answer(std::unexpected(ImageError{ImageErrorKind::TimedOut, "late"}));
  EXPECT_EQ(detail::decode_answer(claim, job).error().kind, ImageErrorKind::BadAnswer);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
