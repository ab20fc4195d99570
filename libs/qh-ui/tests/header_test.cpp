// The header on the headless platform: the logo's bitmaps and glow at rest
// and hovered at scales 1 and 1.5, a failed decode, the links and Support.
#include "qh_ui/views/header.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Bounds;
using qh_ui::sound::SoundKind;
using qh_ui::testing::expect_near;
using qh_ui::testing::MainWindow;
using qh_ui::views::header::HeaderView;

TEST(HeaderLogo, BitmapsAndGlowAtRestAndHovered) {
  struct Case {
    float scale;
    int rest_w, rest_h, hover_w, hover_h;
  } cases[] = {{1.0f, 249, 60, 261, 63}, {1.5f, 373, 90, 392, 94}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    MainWindow m(c.scale);
    const auto header = m.root().read().header;
    const HeaderView& view = header.read();
    ASSERT_TRUE(view.logo && view.logo_hover);
    EXPECT_EQ(view.logo_scale, c.scale);
    EXPECT_EQ((std::pair{view.logo->width(), view.logo->height()}), (std::pair{c.rest_w, c.rest_h}));
    EXPECT_EQ((std::pair{view.logo_hover->width(), view.logo_hover->height()}), (std::pair{c.hover_w, c.hover_h}));
    EXPECT_EQ(view.logo->format(), qh_gui::RenderImage::Format::Rgba8Premultiplied);

    // At rest: the rest bitmap at its pixel size, centred; the rest glow only.
    const Bounds box = m.bounds("logo-box");
    EXPECT_EQ(box, (Bounds{32, 24, 248.96266f, 60}));
    const float w = static_cast<float>(c.rest_w) / c.scale;
    const float h = static_cast<float>(c.rest_h) / c.scale;
    expect_near(m.bounds("brand-logo"), {box.x + 124.48133f - w / 2, box.y + 30 - h / 2, w, h});
    expect_near(m.bounds("brand-logo-glow"), {box.x - 40, box.y - 40, 328.96265f, 140});
    EXPECT_FALSE(m.window().element_bounds("brand-logo-glow-hover"));
    bool drawn = false;
    for (const auto& s : m.scene().all<qh_gui::ImageSprite>()) drawn = drawn || s.image == view.logo;
    EXPECT_TRUE(drawn);

    // Half way: both glows, the rest bitmap scaled by the framework.
    m.t.simulate_mouse_move(m.handle(), m.centre("brand-logo"));
    m.advance(150ms);
    const float mid_w = m.bounds("brand-logo").width;
    EXPECT_GT(mid_w, 248.96266f);
    EXPECT_LT(mid_w, 261.4108f);
    EXPECT_TRUE(m.window().element_bounds("brand-logo-glow"));
    EXPECT_TRUE(m.window().element_bounds("brand-logo-glow-hover"));

    // Fully hovered: the hover bitmap and the hover glow only.
    m.advance(300ms);
    const float hw = static_cast<float>(c.hover_w) / c.scale;
    const float hh = static_cast<float>(c.hover_h) / c.scale;
    expect_near(m.bounds("brand-logo"), {box.x + 124.48133f - hw / 2, box.y + 30 - hh / 2, hw, hh});
    EXPECT_FALSE(m.window().element_bounds("brand-logo-glow"));
    expect_near(m.bounds("brand-logo-glow-hover"),
                       {box.x + 124.48133f - 345.4108f / 2, box.y + 30 - 147.0f / 2, 345.4108f, 147});
    // Clicking the logo does nothing.
    m.t.simulate_click(m.handle(), m.centre("brand-logo"));
    EXPECT_TRUE(m.sounds().empty());
  }
}

TEST(HeaderLogo, AScaleChangeDecodesTheBitmapsAgainAndDropsTheOldOnes) {
  MainWindow m(1.0f);
  const auto header = m.root().read().header;
  ASSERT_TRUE(header.read().logo);
  const auto old_logo = header.read().logo;
  // The window moves to a display of scale 1.5.
  m.platform().set_scale_factor(1.5f);
  m.run();
  const HeaderView& view = header.read();
  ASSERT_TRUE(view.logo && view.logo_hover);
  EXPECT_EQ(view.logo_scale, 1.5f);
  EXPECT_EQ((std::pair{view.logo->width(), view.logo->height()}), (std::pair{373, 90}));
  bool old_drawn = false, new_drawn = false;
  for (const auto& s : m.scene().all<qh_gui::ImageSprite>()) {
    old_drawn = old_drawn || s.image == old_logo;
    new_drawn = new_drawn || s.image == view.logo;
  }
  EXPECT_TRUE(new_drawn);
  EXPECT_FALSE(old_drawn);
  expect_near(m.bounds("brand-logo"), {32 + 124.48133f - 373 / 1.5f / 2, 24 + 30 - 90 / 1.5f / 2, 373 / 1.5f, 60});
}

TEST(HeaderLogo, AFailedDecodeIsNotTriedAgainAtTheSameScale) {
  MainWindow m;
  int decodes = 0;
  auto header = m.root().read().header;
  header.update(*m.t, [&](HeaderView& view, auto& hcx) {
    view.decode = [&decodes](float) -> std::optional<qh_ui::views::header::LogoBitmaps> {
      ++decodes;
      return std::nullopt;
    };
    // Back to a view without bitmaps: the next render starts a task.
    view.logo.reset();
    view.logo_hover.reset();
    hcx.notify();
  });
  m.run();
  EXPECT_EQ(decodes, 1);
  EXPECT_TRUE(std::holds_alternative<qh_ui::views::header::LogoFailed>(header.read().logo_task));
  EXPECT_EQ(m.log.messages(qh_log::Level::Error),
            (std::vector<std::string>{"[UI] Failed to decode images/logo-full.png"}));
  // The embedded picture stands in, at the logo box's size.
  EXPECT_EQ(m.bounds("brand-logo").width, 248.96266f);
  for (int i = 0; i < 3; ++i) {
    header.update(*m.t, [](HeaderView&, auto& hcx) { hcx.notify(); });
    m.run();
  }
  EXPECT_EQ(decodes, 1);
}

TEST(HeaderLogo, UndecodableBytesGiveNothing) {
  const std::vector<std::uint8_t> junk{0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(qh_ui::views::header::decode_logo_bytes(junk, 1.0f));
  EXPECT_TRUE(qh_ui::views::header::decode_logo(1.25f));
}

TEST(HeaderButtons, LinksSupportAndTheirSounds) {
  MainWindow m;
  EXPECT_EQ(m.bounds("support-btn").width, 199);
  EXPECT_EQ(m.bounds("social-telegram").width, 108);
  EXPECT_EQ(m.bounds("social-wiki").width, 80);
  EXPECT_EQ(m.bounds("social-discord").width, 99);
  // Each label keeps to one line: 16 px of text, padding 10 and border 1 above and below.
  for (const char* id : {"support-btn", "social-telegram", "social-wiki", "social-discord"})
    EXPECT_EQ(m.bounds(id).height, 38) << id;
  // The row ends at the content column's right edge, 8 px between buttons.
  EXPECT_EQ(m.bounds("social-discord").x + 99, 968);
  EXPECT_EQ(m.bounds("social-wiki").x + 80 + 8, m.bounds("social-discord").x);

  struct Case {
    const char* id;
    std::string link;
  } links[] = {{"social-telegram", qh_ui::testing::kTestLinks.telegram},
               {"social-wiki", qh_ui::testing::kTestLinks.wiki},
               {"social-discord", qh_ui::testing::kTestLinks.discord}};
  std::vector<std::string> expected;
  for (const auto& c : links) {
    SCOPED_TRACE(c.id);
    m.t.simulate_click(m.handle(), m.centre(c.id));
    m.t.simulate_click(m.handle(), m.centre(c.id));  // no guard: opened twice
    expected.insert(expected.end(), 2, c.link);
  }
  std::vector<std::string> opened;
  for (auto [url] : m.core->open_external_op.args()) opened.push_back(url);
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(m.sounds(), std::vector<SoundKind>(6, SoundKind::Redirect));

  m.t.simulate_click(m.handle(), m.centre("support-btn"));
  EXPECT_TRUE(m.stores().overlay.read().is_open(qh_ui::state::overlay::Overlay::Support));
  // The support dialog now covers the button: a second press lands on its backdrop and closes it.
  m.t.simulate_click(m.handle(), m.centre("support-btn"));
  EXPECT_FALSE(m.stores().overlay.read().is_open(qh_ui::state::overlay::Overlay::Support));
  EXPECT_EQ(m.sounds().size(), 8u);
  EXPECT_EQ(m.sounds().back(), SoundKind::Click);
}

TEST(HeaderButtons, HoverColours) {
  MainWindow m;
  const auto border_of = [&](const char* id) {
    const Bounds b = m.bounds(id);
    for (const auto& q : m.scene().quads()) {
      if (q.bounds == b && q.border_widths.top == 1) return q.border_color;
    }
    ADD_FAILURE() << id;
    return qh_gui::Rgba{};
  };
  const auto colour = [](std::uint32_t hex) { return qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(hex)); };
  expect_near(border_of("social-discord"), colour(0x5865f2), 2e-3f);
  expect_near(border_of("social-wiki"), colour(0x262626), 2e-3f);
  m.t.simulate_mouse_move(m.handle(), m.centre("social-discord"));
  m.advance(300ms);
  expect_near(border_of("social-discord"), colour(0x4752c4), 2e-3f);
  m.t.simulate_mouse_move(m.handle(), m.centre("social-wiki"));
  m.advance(300ms);
  expect_near(border_of("social-wiki"), colour(0x06b6d4), 2e-3f);
}

}  // namespace

}  // namespace QH_TEST_FILE
