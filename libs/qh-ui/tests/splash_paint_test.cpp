/*
 * Checks the painted parts of the splash by reading back what they produce, without opening a
 * window. The progress fill is painted into a bare scene, whose quads and shadows are compared
 * with a table of sweeps and fractions. The logo is composed for several display scales and
 * checked for size, pixel format and an opaque centre. A last test checks that pixel data reaches
 * a render image unchanged.
 */
#include "qh_ui/splash_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include <qh_gui/scene.hpp>

#include "qh_ui/images.hpp"

namespace QH_TEST_FILE {
namespace {

const qh_gui::Bounds kTrack{50, 300, 300, 8};

qh_gui::Scene fill(float sweep, float fraction, bool error) {
  qh_gui::Scene scene;
  qh_ui::splash::paint_progress_fill(scene, kTrack, sweep, fraction, error);
  return scene;
}

TEST(ProgressFill, Segments) {
  // Sweep and fraction are shares of the 300 wide track that starts at 50. A sweep of -0.15 with
  // 0.3 spans 5 to 95 and is cut to 50 to 95, so 45 wide; 0.9 starts at 320 and is cut at 350, so
  // 30 wide. At -0.3 the segment ends exactly on the left edge: no quads, yet the shadow stays.
  struct Case {
    const char* name;
    float sweep, fraction;
    bool error;
    std::size_t quads, shadows;
    float x, width;
  } cases[] = {
      {"0 % paints nothing, no shadow", 0, 0, false, 0, 0, 0, 0},
      {"100 % fills the track", 0, 1, false, 2, 1, 50, 300},
      {"the sweep's start is clipped at the left", -0.3f, 0.3f, false, 0, 1, 0, 0},
      {"the sweep half in", -0.15f, 0.3f, false, 2, 1, 50, 45},
      {"the sweep beyond the right edge", 0.9f, 0.3f, false, 2, 1, 320, 30},
      {"an error paints one red quad", 0, 0.5f, true, 1, 1, 50, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qh_gui::Scene s = fill(c.sweep, c.fraction, c.error);
    const auto quads = s.quads();
    ASSERT_EQ(quads.size(), c.quads);
    EXPECT_EQ(s.shadows().size(), c.shadows);
    // The quads of a normal fill lie on top of each other, so each must match the same x and
    // width. A radius of 4 is half the track's height.
    for (const auto& q : quads) {
      EXPECT_NEAR(q.bounds.x, c.x, 1e-3);
      EXPECT_NEAR(q.bounds.width, c.width, 1e-3);
      EXPECT_EQ(q.clip, kTrack);
      EXPECT_LE(q.corner_radii.top_left, 4);
    }
  }
  // Normal stops: orange to light orange, then yellow fading in from the middle.
  const auto q = fill(0, 1, false).quads();
  const auto first = std::get<qh_gui::LinearGradient>(q[0].background);
  const auto second = std::get<qh_gui::LinearGradient>(q[1].background);
  EXPECT_NEAR(first.angle, 90, 1e-3);
  EXPECT_NEAR(first.to.position, 0.5f, 1e-4);
  EXPECT_EQ(second.from.color.a, 0);
  EXPECT_NEAR(second.to.position, 1, 1e-4);
  // Error: #EF4444 to #DC2626.
  const auto red = std::get<qh_gui::LinearGradient>(fill(0, 1, true).quads()[0].background);
  EXPECT_NEAR(red.from.color.r, 0xEF / 255.0f, 1e-3);
  EXPECT_NEAR(red.to.color.r, 0xDC / 255.0f, 1e-3);
}

TEST(SplashLogo, ComposedAtDeviceResolution) {
  for (float k : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(k);
    const auto logo = qh_ui::splash::build_logo(k);
    ASSERT_NE(logo, nullptr);
    // The scale 1.5 gives 312 pixels.
    EXPECT_EQ(logo->width(), static_cast<int>(std::lround(208 * k)));
    EXPECT_EQ(logo->height(), logo->width());
    EXPECT_EQ(logo->format(), qh_gui::RenderImage::Format::Rgba8Premultiplied);
    // The middle is the logo itself: opaque.
    const auto& px = logo->pixels();
    // Offset of the centre pixel at four bytes each, so that mid + 3 is its alpha.
    const std::size_t mid = (static_cast<std::size_t>(logo->height() / 2) * logo->width() + logo->width() / 2) * 4;
    EXPECT_GT(px[mid + 3], 200);
  }
}

TEST(RenderImage, TakesPremultipliedPixelsAsTheyAre) {
  // Multiplying by the alpha of 4 a second time would turn the colours to about zero, and four
  // different values would also reveal swapped channels.
  const auto image = qh_ui::images::to_render_image({1, 1, {1, 2, 3, 4}});
  EXPECT_EQ(image->pixels(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

}  // namespace

}  // namespace QH_TEST_FILE
