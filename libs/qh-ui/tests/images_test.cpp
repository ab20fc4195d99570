// The image cache on pictures made here: one fetch and a decode per size,
// failures kept, the three size rules, every format, GIF animations and their
// limits, SVG, a decompression bomb, decodes past their time, a failing
// decoding helper told in the log, eviction by generation, and decodes on
// several threads at once.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <qh_testkit/scratch_dir.hpp>

#include "../../qh-gui/tests/media/test_pictures.hpp"
#include "stand_in_decoders.hpp"
#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Context;
using qh_gui::Pixels;
using qh_gui::test_pictures::Bytes;
using qh_gui::test_pictures::GifPart;
using qh_gui::test_pictures::make_gif;
using qh_ui::state::images::ImageCache;
using qh_ui::state::images::ImageLookup;
using qh_ui::state::images::ImageSize;
using Ctx = Context<ImageCache>;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Left half red, right half blue.
Bytes halves_png(int w, int h) {
  return qh_gui::test_pictures::png(w, h, [w](int x, int) {
    return x < w / 2 ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
  });
}

template <class Write>
Bytes encoded(int w, int h, Write write) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 200, 30, 255));
  Bytes out = qh_gui::test_pictures::encode(s, write);
  SDL_FreeSurface(s);
  return out;
}

// A 1 × 1 lossless WebP.
const Bytes kWebp = {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38,
                     0x4c, 0x0d, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88,
                     0x88, 0xfe, 0x07, 0x00};

// A PNG signature and header that announce 50,000 × 50,000 pixels.
Bytes png_bomb() {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {50000u, 50000u}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  for (int v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(v));  // depth, colour, methods, a CRC
  b.resize(b.size() + 4096, 0);
  return b;
}

std::vector<GifPart> frames(int n, int w, int h, int delay_cs) {
  return std::vector<GifPart>(static_cast<std::size_t>(n),
                              GifPart{0, 0, w, h, std::vector<GifPixelType>(static_cast<std::size_t>(w * h), 1),
                                      delay_cs, DISPOSE_DO_NOT});
}

qh_core::RemoteImage remote(const Bytes& bytes, qh_core::ImageKind kind) {
  return qh_core::RemoteImage{std::make_shared<const std::string>(text_of(bytes)), kind};
}

std::array<int, 4> pixel_at(const Pixels& p, int x, int y) {
  const auto v = qh_gui::test_pictures::pixel(p, x, y);
  return {v[0], v[1], v[2], v[3]};
}

Pixels solid_pixels(int w, int h) {
  Pixels p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* q = p.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      q[0] = static_cast<std::uint8_t>(x);
      q[1] = static_cast<std::uint8_t>(y);
      q[2] = 0;
      q[3] = 255;
    }
  }
  return p;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Processor time this process has used, all its threads.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

class ImagesTest : public qh_ui::testing::StoreTest {
 protected:
  ImageLookup get(const std::string& url, ImageSize size) {
    return with(stores().images, [&](ImageCache& s, Ctx& c) { return s.get(url, size, c); });
  }
  // Looks up, answers the fetch when one is asked, and lets the decodes run.
  ImageLookup load(const std::string& url, ImageSize size, std::optional<qh_core::RemoteImage> answer) {
    (void)get(url, size);
    run();
    if (core->fetch_bytes_op.waiting() > 0) core->fetch_bytes_op.complete(std::move(answer));
    run();
    return get(url, size);
  }
  // Looks up once and lets the fetch and decode end, without looking again.
  void fill(const std::string& url, ImageSize size, std::optional<qh_core::RemoteImage> answer) {
    (void)get(url, size);
    run();
    if (core->fetch_bytes_op.waiting() > 0) core->fetch_bytes_op.complete(std::move(answer));
    run();
  }
  ImageCache& cache() { return const_cast<ImageCache&>(stores().images.read()); }
};

TEST_F(ImagesTest, OneFetchAndOneDecodePerSize) {
  const std::string url = "https://cdn.example.org/a.png";
  EXPECT_EQ(get(url, ImageSize::fit(10, 10)).state, ImageLookup::State::Loading);
  EXPECT_EQ(get(url, ImageSize::cover(8, 8)).state, ImageLookup::State::Loading);
  EXPECT_EQ(get(url, ImageSize::fit(10, 10)).state, ImageLookup::State::Loading);
  run();
  EXPECT_EQ(core->fetch_bytes_op.calls(), 1u);
  core->fetch_bytes_op.complete(remote(halves_png(40, 20), qh_core::ImageKind::Png));
  run();
  const auto fit = get(url, ImageSize::fit(10, 10));
  const auto cover = get(url, ImageSize::cover(8, 8));
  ASSERT_EQ(fit.state, ImageLookup::State::Ready);
  ASSERT_EQ(cover.state, ImageLookup::State::Ready);
  EXPECT_EQ(fit.image->frames[0]->width(), 10);
  EXPECT_EQ(fit.image->frames[0]->height(), 5);
  EXPECT_EQ(cover.image->frames[0]->width(), 8);
  EXPECT_EQ(cache().natural_sizes.at(url), (std::pair<std::uint32_t, std::uint32_t>{40, 20}));
  EXPECT_EQ(cache().total_bytes, 10u * 5 * 4 + 8u * 8 * 4);
  EXPECT_EQ(core->fetch_bytes_op.calls(), 1u);
}

TEST_F(ImagesTest, AFailedFetchStaysFailedAndIsLoggedWithoutItsQuery) {
  const std::string url = "https://cdn.example.org/a.png?token=secret#x";
  EXPECT_EQ(load(url, ImageSize::fit(10, 10), std::nullopt).state, ImageLookup::State::Failed);
  EXPECT_EQ(get(url, ImageSize::square(32)).state, ImageLookup::State::Failed);
  run();
  EXPECT_EQ(core->fetch_bytes_op.calls(), 1u);
  const auto debug = log.messages(qh_log::Level::Debug);
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.front(), "[UI] Image fetch failed: https://cdn.example.org/a.png");
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST_F(ImagesTest, SizeRules) {
  struct Case {
    const char* name;
    int w, h;
    ImageSize size;
    int out_w, out_h;
  };
  const Case cases[] = {
      {"fit keeps a small picture", 50, 40, ImageSize::fit(100, 100), 50, 40},
      {"fit shrinks", 400, 200, ImageSize::fit(100, 100), 100, 50},
      {"cover", 400, 200, ImageSize::cover(100, 100), 100, 100},
      {"square unchanged", 64, 64, ImageSize::square(64), 64, 64},
      {"square crops", 100, 60, ImageSize::square(64), 64, 64},
      {"zero box counts as one", 30, 30, ImageSize::fit(0, 0), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels src = solid_pixels(c.w, c.h);
    const Pixels out = qh_ui::state::images::fit_to_size(src, c.size);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
  }
  // The square of a 100 × 60 picture starts at x = 20: nearest neighbour keeps source pixels.
  const Pixels sq = qh_ui::state::images::fit_to_size(solid_pixels(100, 60), ImageSize::square(64));
  EXPECT_EQ(pixel_at(sq, 0, 0), (std::array<int, 4>{20, 0, 0, 255}));
  EXPECT_EQ(pixel_at(sq, 63, 63), (std::array<int, 4>{79, 59, 0, 255}));
  // Cover takes the centred 200 × 200 of 400 × 200: x from 100 to 299.
  const Pixels wide = qh_gui::decode_image(halves_png(400, 200)).value();
  const Pixels cov = qh_ui::state::images::fit_to_size(wide, ImageSize::cover(100, 100));
  EXPECT_EQ(pixel_at(cov, 10, 50), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(cov, 90, 50), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST_F(ImagesTest, EveryFormat) {
  struct Case {
    const char* name;
    Bytes bytes;
    qh_core::ImageKind kind;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"png", halves_png(12, 6), qh_core::ImageKind::Png, 12, 6},
      {"jpeg", encoded(16, 8, [](SDL_Surface* s, SDL_RWops* rw) { return IMG_SaveJPG_RW(s, rw, 0, 90); }),
       qh_core::ImageKind::Jpeg, 16, 8},
      {"bmp", encoded(5, 3, [](SDL_Surface* s, SDL_RWops* rw) { return SDL_SaveBMP_RW(s, rw, 0); }),
       qh_core::ImageKind::Bmp, 5, 3},
      {"webp", kWebp, qh_core::ImageKind::WebP, 1, 1},
      {"svg", Bytes{}, qh_core::ImageKind::Svg, 24, 24},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    if (c.kind == qh_core::ImageKind::Svg) {
      const std::string svg =
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/></svg>)";
      bytes.assign(svg.begin(), svg.end());
    }
    const std::string url = "https://x.org/" + std::to_string(n++);
    const auto r = load(url, ImageSize::square(24), remote(bytes, c.kind));
    ASSERT_EQ(r.state, ImageLookup::State::Ready);
    EXPECT_EQ(r.image->frames.size(), 1u);
    EXPECT_EQ(cache().natural_sizes.at(url), (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
  }
}

TEST_F(ImagesTest, GifAnimationsAndTheirLimits) {
  struct Case {
    const char* name;
    Bytes gif;
    ImageSize size;
    std::uint64_t budget;
    std::size_t frames;
    std::optional<qh_gui::Duration> delay;
  };
  const Case cases[] = {
      {"one frame: a still", make_gif(4, 2, frames(1, 4, 2, 10)), ImageSize::fit(4, 2), 8'000'000, 1, std::nullopt},
      {"delay 0 plays at 100 ms", make_gif(4, 2, frames(3, 4, 2, 0)), ImageSize::fit(4, 2), 8'000'000, 3, 100ms},
      {"delay 10 ms plays at 100 ms", make_gif(4, 2, frames(2, 4, 2, 1)), ImageSize::fit(4, 2), 8'000'000, 2, 100ms},
      {"delay 70 ms kept", make_gif(4, 2, frames(2, 4, 2, 7)), ImageSize::fit(4, 2), 8'000'000, 2, 70ms},
      // Scaled frames of 2 × 1 = 2 pixels: the second does not fit 3.
      {"second frame over the budget: a still", make_gif(4, 2, frames(2, 4, 2, 10)), ImageSize::fit(2, 2), 3, 1,
       std::nullopt},
      {"501 frames: 500 kept", make_gif(1, 1, frames(501, 1, 1, 2)), ImageSize::fit(1, 1), 8'000'000, 500, 20ms},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache().limits.image.max_total_pixels = c.budget;
    const std::string url = "https://x.org/g" + std::to_string(n++) + ".gif";
    const auto r = load(url, c.size, remote(c.gif, qh_core::ImageKind::Gif));
    ASSERT_EQ(r.state, ImageLookup::State::Ready);
    EXPECT_EQ(r.image->frames.size(), c.frames);
    EXPECT_EQ(r.image->is_animated(), c.frames > 1);
    if (c.delay) {
      EXPECT_EQ(r.image->delays.front(), *c.delay);
    }
  }
}

TEST_F(ImagesTest, ABombFailsWithoutItsPixels) {
  const long before = peak_rss_kb();
  const auto r = load("https://x.org/bomb.png", ImageSize::fit(100, 100), remote(png_bomb(), qh_core::ImageKind::Png));
  EXPECT_EQ(r.state, ImageLookup::State::Failed);
  EXPECT_LT(peak_rss_kb() - before, 16 * 1024) << "peak RSS grew by 16 MB or more";
  // An SVG asks for no more than twice its box, 4096 px a side, whatever it declares.
  const std::string huge = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect width="100000" height="100000"/></svg>)";
  const auto svg = load("https://x.org/huge.svg", ImageSize::fit(16, 16),
                        remote(Bytes(huge.begin(), huge.end()), qh_core::ImageKind::Svg));
  ASSERT_EQ(svg.state, ImageLookup::State::Ready);
  EXPECT_EQ(cache().natural_sizes.at("https://x.org/huge.svg"), (std::pair<std::uint32_t, std::uint32_t>{16, 16}));
  EXPECT_LT(peak_rss_kb() - before, 16 * 1024);
}

TEST_F(ImagesTest, DecodesPastTheirWorkOrTimeFailWhole) {
  // A large screen repainted by hundreds of one-pixel frames: refused from
  // its frames' count, not shown as its first frame.
  std::vector<GifPart> dots;
  for (int i = 0; i < 300; ++i) dots.push_back({i, 0, 1, 1, {static_cast<GifPixelType>(i % 3)}, 2, DISPOSE_DO_NOT});
  const auto gif = load("https://x.org/dots.gif", ImageSize::cover(64, 36),
                        remote(make_gif(2000, 2000, dots), qh_core::ImageKind::Gif));
  EXPECT_EQ(gif.state, ImageLookup::State::Failed);
  // A JPEG of thousands of scans.
  const auto jpeg = load("https://x.org/scans.jpg", ImageSize::cover(64, 36),
                         remote(qh_gui::test_pictures::progressive_jpeg(64, 3000), qh_core::ImageKind::Jpeg));
  EXPECT_EQ(jpeg.state, ImageLookup::State::Failed);

  // Out of time before its first step: fails; the next decode has its own time.
  cache().limits.time = std::chrono::milliseconds(0);
  EXPECT_EQ(load("https://x.org/late.png", ImageSize::fit(10, 10), remote(halves_png(40, 20), qh_core::ImageKind::Png)).state,
            ImageLookup::State::Failed);
  cache().limits.time = std::chrono::minutes(1);
  EXPECT_EQ(load("https://x.org/on-time.png", ImageSize::fit(10, 10), remote(halves_png(40, 20), qh_core::ImageKind::Png)).state,
            ImageLookup::State::Ready);
}

TEST_F(ImagesTest, AnOrdinaryPictureBehindSlowOnesIsShown) {
  // Two pictures whose decoding never ends (a stand-in of the helper holds
  // on a JPEG, whatever the machine's speed) hold the decoding; they are
  // killed at their time, and the ordinary picture queued behind them shows.
  // Their decoding runs in the helper, not in this process.
  const qh_testkit::ScratchDir dir("qh-ui-images");
  const auto decoder = qh_gui::stand_ins::stand_in(dir.path(), "hold-jpeg");
  const qh_gui::stand_ins::Leftovers leftovers(decoder);
  cache().limits.decoder = decoder;
  cache().limits.time = std::chrono::seconds(4);
  // Not killed at their time, they would hold the test for ever.
  qh_gui::stand_ins::Watchdog watchdog(decoder, 2 * cache().limits.time + std::chrono::seconds(30));
  const auto slow = remote(qh_gui::test_pictures::jpeg(64, 64), qh_core::ImageKind::Jpeg);
  const double cpu_before = cpu_seconds();
  const std::vector<std::string> urls = {"https://x.org/slow-1.jpg", "https://x.org/slow-2.jpg", "https://x.org/plain.png"};
  for (const std::string& url : urls) (void)get(url, ImageSize::cover(64, 36));
  run();
  ASSERT_EQ(core->fetch_bytes_op.waiting(), 3u);
  core->fetch_bytes_op.complete(slow);
  core->fetch_bytes_op.complete(slow);
  core->fetch_bytes_op.complete(remote(halves_png(40, 20), qh_core::ImageKind::Png));
  run();
  EXPECT_FALSE(watchdog.fired()) << "the slow pictures were not killed at their time";
  EXPECT_EQ(get(urls[0], ImageSize::cover(64, 36)).state, ImageLookup::State::Failed);
  EXPECT_EQ(get(urls[1], ImageSize::cover(64, 36)).state, ImageLookup::State::Failed);
  EXPECT_EQ(get(urls[2], ImageSize::cover(64, 36)).state, ImageLookup::State::Ready);
  EXPECT_LT(cpu_seconds() - cpu_before, 1.5) << "the slow decodes ran in this process";
  // The two were killed alike: the log says so once.
  const auto warnings = log.messages(qh_log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  EXPECT_NE(warnings[0].find("killed at its deadline"), std::string::npos) << warnings[0];
}

TEST_F(ImagesTest, AFailingHelperIsLoggedOnceForEachWayItFails) {
  // A helper that crashes on every picture, then one that exits without an
  // answer (the same way of failing, told in other words), then one that is
  // missing, then another missing one: every picture fails, and the log says
  // why once for each way, however its messages differ.
  const qh_testkit::ScratchDir dir("qh-ui-images");
  const auto exiting = dir.write("exiting", "#!/bin/sh\nexit 5\n");
  std::filesystem::permissions(exiting, std::filesystem::perms::owner_all);
  const auto picture = remote(halves_png(40, 20), qh_core::ImageKind::Png);
  const struct {
    std::filesystem::path decoder;
    const char* name;
    int pictures;
  } helpers[] = {
      {qh_gui::stand_ins::stand_in(dir.path(), "crash"), "crash", 3},
      {exiting, "exiting", 1},
      {dir / "missing", "missing", 2},
      {dir / "gone", "gone", 1},
  };
  for (const auto& h : helpers) {
    cache().limits.decoder = h.decoder;
    for (int i = 0; i < h.pictures; ++i) {
      EXPECT_EQ(load("https://x.org/" + std::string(h.name) + "-" + std::to_string(i) + ".png?k=secret",
                     ImageSize::fit(10, 10), picture).state,
                ImageLookup::State::Failed);
    }
  }
  const auto warnings = log.messages(qh_log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u) << log.text();
  EXPECT_EQ(warnings[0].rfind("[UI] Image decode failed: https://x.org/crash-0.png: picture decoder crashed (signal 11, SIGSEGV", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind("[UI] Image decode failed: https://x.org/missing-0.png: picture decoder " + (dir / "missing").string() +
                                  " cannot be started", 0), 0u)
      << warnings[1];
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST_F(ImagesTest, APictureThatNamesAnotherFormatFails) {
  // An SVG behind a WebP's header is not drawn as an SVG (the bytes are no
  // WebP); given as the SVG it is, it draws.
  const std::string document =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/></svg>)";
  Bytes fronted = {'R', 'I', 'F', 'F', 0x9D, 0x01, 0x01, 0x01, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                   0x91, 0x01, 0x01, 0x01, 0x2F, 0x01, 0x01, 0x01, 0x01};
  fronted.insert(fronted.end(), document.begin(), document.end());
  EXPECT_EQ(load("https://x.org/fronted.webp", ImageSize::cover(8, 8), remote(fronted, qh_core::ImageKind::WebP)).state,
            ImageLookup::State::Failed);
  EXPECT_EQ(load("https://x.org/plain.svg", ImageSize::cover(8, 8),
                 remote(Bytes(document.begin(), document.end()), qh_core::ImageKind::Svg)).state,
            ImageLookup::State::Ready);
}

TEST_F(ImagesTest, EvictionByGeneration) {
  const Bytes png = halves_png(8, 8);
  cache().budget_bytes = 8 * 8 * 4;  // one picture
  const std::string a = "https://x.org/a.png";
  const std::string b = "https://x.org/b.png";
  fill(a, ImageSize::fit(8, 8), remote(png, qh_core::ImageKind::Png));
  fill(b, ImageSize::fit(8, 8), remote(png, qh_core::ImageKind::Png));
  // b's pass found a not looked up since the previous pass: gone.
  EXPECT_FALSE(cache().rendered.contains({a, ImageSize::fit(8, 8)}));
  EXPECT_EQ(cache().total_bytes, 256u);
  // Looked up again, a decodes from the kept bytes; no second fetch.
  fill(a, ImageSize::fit(8, 8), std::nullopt);
  EXPECT_EQ(cache().rendered.at({a, ImageSize::fit(8, 8)}).state, qh_ui::state::images::RenderedEntry::State::Ready);
  EXPECT_EQ(core->fetch_bytes_op.calls(), 2u);
  EXPECT_FALSE(cache().rendered.contains({b, ImageSize::fit(8, 8)}));

  // Both looked up in the current generation: a pass evicts nothing.
  (void)get(b, ImageSize::fit(8, 8));
  (void)get(a, ImageSize::fit(8, 8));
  run();
  EXPECT_GT(cache().total_bytes, cache().budget_bytes);
  with(stores().images, [](ImageCache& s, Ctx& c) { s.evict(c); });
  EXPECT_TRUE(cache().rendered.contains({a, ImageSize::fit(8, 8)}));
  EXPECT_TRUE(cache().rendered.contains({b, ImageSize::fit(8, 8)}));
}

TEST(ImageDecode, ManyThreadsDecodeTheSameBytes) {
  const auto png = std::make_shared<const std::string>(text_of(halves_png(64, 32)));
  const auto gif = std::make_shared<const std::string>(text_of(make_gif(4, 2, frames(4, 4, 2, 3))));
  std::vector<std::thread> threads;
  std::atomic<int> ready = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const auto size = i % 2 == 0 ? ImageSize::cover(16, 16) : ImageSize::square(8);
      if (qh_ui::state::images::decode_image(*png, qh_core::ImageKind::Png, size)) ++ready;
      if (auto g = qh_ui::state::images::decode_image(*gif, qh_core::ImageKind::Gif, size); g && g->image->frames.size() == 4) {
        ++ready;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ready.load(), 8);
}

}  // namespace

}  // namespace QH_TEST_FILE
