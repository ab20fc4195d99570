// GIF frames one at a time: order, delays, disposal on the one canvas, the
// frame cap, stopping early, and sizes refused before any pixel is held.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "qh_gui/gif_frames.hpp"
#include "test_pictures.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_gui;
using namespace qh_gui::test_pictures;
using std::chrono::milliseconds;

struct Seen {
  std::vector<std::vector<int>> first_pixel;
  std::vector<milliseconds> delays;
};

GifFrameSink record(Seen& seen, std::size_t stop_after = 0) {
  return [&seen, stop_after](const Pixels& frame, milliseconds delay) {
    seen.first_pixel.push_back(pixel(frame, 0, 0));
    seen.delays.push_back(delay);
    return stop_after == 0 || seen.delays.size() < stop_after;
  };
}

TEST(GifFrames, HandsEachComposedFrameWithItsDelay) {
  // Red screen, then green over the left half, then (restoring the previous)
  // blue in the right half.
  const Bytes gif = make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 0), 0, DISPOSE_DO_NOT},
                                    {0, 0, 2, 2, std::vector<GifPixelType>(4, 1), 7, DISPOSE_PREVIOUS},
                                    {2, 0, 2, 2, std::vector<GifPixelType>(4, 2), 25, DISPOSE_DO_NOT}});
  Seen seen;
  std::vector<std::vector<int>> right;
  auto read = read_gif_frames(gif, {}, [&](const Pixels& f, milliseconds d) {
    right.push_back(pixel(f, 3, 1));
    return record(seen)(f, d);
  });
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, 3u);
  EXPECT_EQ(seen.delays, (std::vector<milliseconds>{milliseconds(0), milliseconds(70), milliseconds(250)}));
  EXPECT_EQ(seen.first_pixel[0], (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(seen.first_pixel[1], (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(seen.first_pixel[2], (std::vector<int>{255, 0, 0, 255}));  // the green frame was undone
  EXPECT_EQ(right[2], (std::vector<int>{0, 0, 255, 255}));
}

TEST(GifFrames, StopsAtTheFrameCapAndWhenTheSinkSaysSo) {
  std::vector<GifPart> parts(501, GifPart{0, 0, 1, 1, {0}, 1, DISPOSE_DO_NOT});
  const Bytes gif = make_gif(1, 1, parts);
  struct Case {
    const char* name;
    std::size_t stop_after;
    std::size_t expected;
  };
  for (const Case& c : {Case{"cap of 500", 0, 500}, Case{"sink stops after 3", 3, 3}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto read = read_gif_frames(gif, {}, record(seen, c.stop_after));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(seen.delays.size(), c.expected);
  }
}

// A screen of `side` × `side` repainted by `frames` frames of one pixel.
Bytes dots(int side, int frames) {
  std::vector<GifPart> parts;
  for (int i = 0; i < frames; ++i) parts.push_back({i % side, 0, 1, 1, {static_cast<GifPixelType>(i % 3)}, 2, DISPOSE_DO_NOT});
  return make_gif(side, side, parts);
}

TEST(GifFrames, PixelsHandledOverAllFramesAreBounded) {
  // 100 frames on a 100 × 100 screen: a million pixels and a hundred.
  const Bytes gif = dots(100, 100);
  const struct {
    const char* name;
    std::uint64_t max_work;
    std::size_t max_frames;
    bool reads;
  } cases[] = {
      {"within", 1'000'100, 500, true},
      {"one pixel over", 1'000'099, 500, false},
      {"over, but only the frames read count", 1'000'099, 99, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageLimits limits;
    limits.max_gif_work = c.max_work;
    limits.max_frames = c.max_frames;
    Seen seen;
    auto read = read_gif_frames(gif, limits, record(seen));
    EXPECT_EQ(check_image_work(gif, limits).has_value(), c.reads);
    if (c.reads) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, c.max_frames < 100 ? c.max_frames : 100u);
    } else {
      // Refused before any frame, not cut short.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, ImageErrorKind::TooLarge);
      EXPECT_TRUE(seen.delays.empty());
      EXPECT_FALSE(decode_gif(gif, limits).has_value());
    }
  }
}

TEST(GifFrames, StopEndsTheReadingAsAFailure) {
  const Bytes gif = dots(8, 10);
  int asked = 0;
  ImageLimits limits;
  limits.stop = [&asked] { return ++asked > 4; };
  Seen seen;
  auto read = read_gif_frames(gif, limits, record(seen));
  ASSERT_FALSE(read.has_value());
  EXPECT_LT(seen.delays.size(), 10u);
}

TEST(GifFrames, RefusesOversizeScreensAndFramesBeforeReadingPixels) {
  // A 50,000 × 50,000 screen: refused from its header.
  Bytes huge = make_gif(1, 1, {{0, 0, 1, 1, {0}, 0, DISPOSE_DO_NOT}});
  huge[6] = 50000 & 0xFF;
  huge[7] = 50000 >> 8;
  huge[8] = 50000 & 0xFF;
  huge[9] = 50000 >> 8;
  Seen seen;
  auto refused = read_gif_frames(huge, {}, record(seen));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ImageErrorKind::TooLarge);
  EXPECT_TRUE(seen.delays.empty());

  // A cut file after a good frame keeps that frame.
  const Bytes two = make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 0), 10, DISPOSE_DO_NOT},
                                    {0, 0, 4, 2, std::vector<GifPixelType>(8, 1), 10, DISPOSE_DO_NOT}});
  const Bytes cut(two.begin(), two.end() - 6);
  Seen partial;
  auto read = read_gif_frames(cut, {}, record(partial));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, 1u);
}

}  // namespace

}  // namespace QH_TEST_FILE
