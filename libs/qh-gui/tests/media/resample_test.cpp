#include "qh_gui/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

Pixels grey(int w, int h, auto value_at) {
  Pixels p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>(value_at(x, y));
      std::uint8_t* q = p.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
      q[0] = q[1] = q[2] = q[3] = v;  // premultiplied white at coverage v
    }
  }
  return p;
}

int at(const Pixels& p, int x, int y, int c = 0) {
  return p.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)];
}

TEST(ResampleTest, KernelValues) {
  EXPECT_DOUBLE_EQ(lanczos3(0), 1.0);
  EXPECT_NEAR(lanczos3(1), 0.0, 1e-12);
  EXPECT_NEAR(lanczos3(2), 0.0, 1e-12);
  EXPECT_NEAR(lanczos3(0.5), 6 / (std::numbers::pi * std::numbers::pi), 1e-12);
  EXPECT_NEAR(lanczos3(-0.5), lanczos3(0.5), 1e-15);
  EXPECT_EQ(lanczos3(3), 0.0);
  EXPECT_EQ(lanczos3(-4.5), 0.0);
}

TEST(ResampleTest, ConstantPictureStaysConstant) {
  const Pixels flat = grey(13, 7, [](int, int) { return 77; });
  struct Case {
    int w, h;
  } cases[] = {{26, 14}, {5, 3}, {6, 7}, {13, 20}, {1, 1}, {40, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Pixels out = resample_lanczos3(flat, c.w, c.h);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    for (std::uint8_t v : out.rgba) ASSERT_EQ(v, 77);
  }
}

TEST(ResampleTest, StepEdgeUpscaledMatchesLanczosWeights) {
  // 0 0 0 0 255 255 255 255 doubled in width. Output pixel i samples the source
  // at (i + 0.5) / 2 - 0.5; pixel 7 sits at 3.25, where the taps 1…6 weigh
  // 0.030021, -0.132871, 0.890067, 0.270190, -0.067791, 0.007356 (sum 0.996972),
  // so it is 255 · (0.270190 - 0.067791 + 0.007356) / 0.996972 = 53.65. Taps
  // outside the row are dropped and the rest renormalised, so the ends stay flat;
  // the ringing below 0 and above 255 is clamped.
  const Pixels step = grey(8, 1, [](int x, int) { return x < 4 ? 0 : 255; });
  const Pixels out = resample_lanczos3(step, 16, 1);
  const int expected[16] = {0, 0, 0, 2, 8, 0, 0, 54, 201, 255, 255, 247, 253, 255, 255, 255};
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at(out, i, 0, 3), expected[i]);
    EXPECT_EQ(at(out, i, 0, 0), expected[i]);
  }
  // The same step along the columns gives the same numbers.
  const Pixels column = resample_lanczos3(grey(1, 8, [](int, int y) { return y < 4 ? 0 : 255; }), 1, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at(column, 0, i, 3), expected[i]) << i;
}

TEST(ResampleTest, CheckerboardHalvedIsItsMean) {
  const Pixels board = grey(32, 32, [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 255; });
  const Pixels out = resample_lanczos3(board, 16, 16);
  // Away from the borders every tap pair straddles one black and one white pixel.
  for (int y = 3; y < 13; ++y) {
    for (int x = 3; x < 13; ++x) {
      ASSERT_NEAR(at(out, x, y, 3), 127.5, 0.5) << x << "," << y;
      ASSERT_NEAR(at(out, x, y, 1), 127.5, 0.5) << x << "," << y;
    }
  }
}

TEST(ResampleTest, SameSizeIsUnchangedAndColourNeverExceedsAlpha) {
  const Pixels step = grey(9, 9, [](int x, int y) { return (x > 4) != (y > 4) ? 255 : 0; });
  EXPECT_EQ(resample_lanczos3(step, 9, 9).rgba, step.rgba);

  // Opaque red next to transparent: the ringing must not leave colour without alpha.
  Pixels edge{8, 1, std::vector<std::uint8_t>(32, 0)};
  for (int x = 4; x < 8; ++x) {
    edge.rgba[static_cast<std::size_t>(x) * 4] = 255;
    edge.rgba[static_cast<std::size_t>(x) * 4 + 3] = 255;
  }
  for (int w : {3, 5, 16, 23}) {
    const Pixels out = resample_lanczos3(edge, w, 2);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) ASSERT_LE(out.rgba[i + c], out.rgba[i + 3]) << w << " " << i;
    }
  }
}

TEST(ResampleTriangleTest, KernelValues) {
  EXPECT_DOUBLE_EQ(triangle(0), 1.0);
  EXPECT_DOUBLE_EQ(triangle(0.25), 0.75);
  EXPECT_DOUBLE_EQ(triangle(-0.75), 0.25);
  EXPECT_EQ(triangle(1), 0.0);
  EXPECT_EQ(triangle(-2.5), 0.0);
}

TEST(ResampleTriangleTest, ConstantPictureStaysConstantAtEverySize) {
  // Straight RGBA: colour above alpha is kept (no premultiplied clamp).
  Pixels flat{11, 9, {}};
  for (int i = 0; i < 11 * 9; ++i) flat.rgba.insert(flat.rgba.end(), {200, 90, 30, 120});
  struct Case {
    int w, h;
  } cases[] = {{11, 9}, {22, 18}, {5, 4}, {1, 1}, {3, 30}, {76, 76}, {10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Pixels out = resample_triangle(flat, c.w, c.h);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h) * 4);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
      ASSERT_EQ(out.rgba[i], 200);
      ASSERT_EQ(out.rgba[i + 1], 90);
      ASSERT_EQ(out.rgba[i + 2], 30);
      ASSERT_EQ(out.rgba[i + 3], 120);
    }
  }
  EXPECT_EQ(resample_triangle(Pixels{}, 3, 2).rgba, std::vector<std::uint8_t>(24, 0));  // empty in, transparent out
  EXPECT_EQ(resample_triangle(flat, 0, -4).width, 1);
}

TEST(ResampleTriangleTest, ReductionByKAveragesACheckerboardToGrey) {
  // A one-pixel checkerboard reduced by k: the tent reaches k pixels to each
  // side, so every output pixel mixes black and white alike (exactly for even
  // k; within a level for odd k, whose blocks hold one more of one colour).
  // A kernel that did not widen (plain bilinear) would sample two pixels and
  // keep the pattern's stripes.
  struct Case {
    int k;
    double tolerance;
  } cases[] = {{2, 0.5}, {4, 0.5}, {5, 1.5}, {8, 0.5}, {10, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const int n = 6;
    const Pixels board = grey(n * c.k, n * c.k, [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 255; });
    const Pixels out = resample_triangle(board, n, n);
    // Away from the border (where taps outside are dropped) every pixel is grey.
    for (int y = 1; y < n - 1; ++y) {
      for (int x = 1; x < n - 1; ++x) {
        ASSERT_NEAR(at(out, x, y, 3), 127.5, c.tolerance) << x << "," << y;
        ASSERT_NEAR(at(out, x, y, 0), 127.5, c.tolerance) << x << "," << y;
      }
    }
  }
}

TEST(ResampleTriangleTest, EdgesStayFlatAndStepsBlendLinearly) {
  // Doubling a step: interior pixels are bilinear mixes (1/4, 3/4) of their two
  // neighbours; the outermost ones keep the end values, taps beyond the row
  // being dropped.
  const Pixels step = grey(4, 1, [](int x, int) { return x < 2 ? 0 : 200; });
  const Pixels out = resample_triangle(step, 8, 1);
  const int expected[8] = {0, 0, 0, 50, 150, 200, 200, 200};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(at(out, i, 0, 3), expected[i]) << i;

  // Reducing 80 px blocks of 10 to 76: the picture keeps its outer colours and
  // never rings past them.
  const Pixels blocks = grey(80, 80, [](int x, int y) { return (x / 10 + y / 10) % 2 == 0 ? 30 : 220; });
  const Pixels face = resample_triangle(blocks, 76, 76);
  EXPECT_EQ(at(face, 0, 0, 3), 30);
  EXPECT_EQ(at(face, 75, 0, 3), 220);
  EXPECT_EQ(at(face, 75, 75, 3), 30);
  for (std::size_t i = 0; i < face.rgba.size(); ++i) {
    ASSERT_GE(face.rgba[i], 30);
    ASSERT_LE(face.rgba[i], 220);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
