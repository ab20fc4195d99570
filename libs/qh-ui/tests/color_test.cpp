/*
 * Checks colour arithmetic and shadow conversion on values worked out by hand. Mixing, compositing
 * and the HSLA conversion are compared with known colours, then a shadow list is turned into the
 * outer shadows to draw, and two lists are interpolated at several positions.
 */
#include "qh_ui/widgets/color.hpp"

#include <gtest/gtest.h>

#include "qh_ui/fx.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::widgets::Color;
using qh_ui::widgets::Shadow;

TEST(Color, MixCompositeAndHsla) {
  // Per channel, 0x26 is 38 and 0x40 is 64; halfway is 51, or 0x33.
  EXPECT_EQ(qh_ui::widgets::mix_color(Color::hex(0x262626), Color::hex(0x404040), 0.5f), Color::hex(0x333333));
  // Positions outside 0 to 1 are clamped to the nearer end, alpha included.
  EXPECT_EQ(qh_ui::widgets::mix_color(Color::hex(0x262626), Color::hex(0x404040), -3), Color::hex(0x262626));
  EXPECT_EQ(qh_ui::widgets::mix_color(Color::hex(0x262626, 0.2f), Color::hex(0x404040, 0.6f), 7),
            Color::hex(0x404040, 0.6f));
  // Half of 250 plus half of 20 is 135, and the result is opaque.
  EXPECT_EQ(qh_ui::widgets::composite_over(Color::hex(0xfafafa), Color::hex(0x141414), 0.5f),
            (Color{135, 135, 135, 1}));

  struct Case {
    const char* name;
    Color c;
    // Hue is a fraction of a full turn: magenta at 300 degrees is 5/6, not a negative value.
    float h, s, l;
  } cases[] = {
      {"white", Color::hex(0xffffff), 0, 0, 1},
      {"black", Color::hex(0x000000), 0, 0, 0},
      {"red", Color::hex(0xff0000), 0, 1, 0.5f},
      {"green", Color::hex(0x00ff00), 1.0f / 3, 1, 0.5f},
      {"blue", Color::hex(0x0000ff), 2.0f / 3, 1, 0.5f},
      {"magenta wraps below red", Color::hex(0xff00ff), 5.0f / 6, 1, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hsla = qh_ui::widgets::to_hsla(c.c);
    EXPECT_NEAR(hsla.h, c.h, 1e-6);
    EXPECT_NEAR(hsla.s, c.s, 1e-6);
    EXPECT_NEAR(hsla.l, c.l, 1e-6);
  }
}

TEST(Shadows, OuterShadowsReverseHalveAndDropInset) {
  const std::vector<Shadow> card = {{0, 24, 64, 0, Color::hex(0x000000, 0.5f)},
                                    {0, 0, 0, 1, Color::hex(0xffffff, 0.03f)},
                                    {0, 1, 0, 0, Color::hex(0xffffff, 0.05f), true}};
  const auto out = qh_ui::widgets::outer_shadows(card);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].spread, 1);  // the white ring first
  EXPECT_EQ(out[0].blur_radius, 0);
  EXPECT_NEAR(out[0].color.a, 0.03f, 1e-6);
  // The blur is halved from 64 to 32, while offset and spread keep their values.
  EXPECT_EQ(out[1].blur_radius, 32);  // the black drop second
  EXPECT_EQ(out[1].offset.y, 24);
}

TEST(Shadows, LerpShadows) {
  const Shadow a{0, 10, 20, 4, Color::hex(0x112233, 0.5f)};
  const auto grown = qh_ui::fx::lerp_shadows({a}, {}, 0.3f);
  ASSERT_EQ(grown.size(), 1u);
  // A shadow without a partner fades towards nothing: at 0.3 it keeps 0.7 of its offset, blur,
  // spread and alpha, and its colour channels stay.
  EXPECT_NEAR(grown[0].y, 7, 1e-5);
  EXPECT_NEAR(grown[0].blur, 14, 1e-5);
  EXPECT_NEAR(grown[0].spread, 2.8f, 1e-5);
  EXPECT_NEAR(grown[0].color.alpha, 0.35f, 1e-6);
  EXPECT_EQ(grown[0].color.red, 0x11);

  // An outer and an inset shadow can't be blended, so the list switches whole at 0.5.
  const Shadow inset{0, 1, 0, 0, Color::hex(0xffffff, 0.05f), true};
  EXPECT_EQ(qh_ui::fx::lerp_shadows({a}, {inset}, 0.49f), std::vector<Shadow>{a});
  EXPECT_EQ(qh_ui::fx::lerp_shadows({a}, {inset}, 0.5f), std::vector<Shadow>{inset});
  EXPECT_EQ(qh_ui::fx::lerp_shadows({a}, {inset}, -1), std::vector<Shadow>{a});
  EXPECT_EQ(qh_ui::fx::lerp_shadows({a}, {inset}, 2), std::vector<Shadow>{inset});
}

}  // namespace

}  // namespace QH_TEST_FILE
