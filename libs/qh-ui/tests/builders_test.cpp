/*
 * Checks the widget builders in two ways. Where the style tells enough, a test reads sizes, radii,
 * shadows and listeners straight from the element a builder returns; where layout or painting
 * matters, Painted shows the element in a headless window through its root view Holder, and the
 * test reads the scene's quads or the bounds of an element by id. For the tooltip the pointer and
 * the clock are moved by hand, and the scene is read once the app has nothing left to do.
 */
#include "qh_ui/widgets/builders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>

#include <qh_gui/headless.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/view.hpp>

#include "qh_ui/assets.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::widgets::Color;

// Centres the built element at the top of the window inside a 40 px padding, without stretching
// its height. build is called on each render and so must give a new element each time.
struct Holder {
  std::function<qh_gui::Element(qh_gui::Window&, qh_gui::App&)> build;
  qh_gui::Element render(qh_gui::Window& w, qh_gui::Context<Holder>& cx) {
    return qh_gui::div().size_full().items(qh_gui::Align::Start).justify_center().p(40).child(build(w, cx.app()));
  }
};

struct Painted {
  qh_gui::TestApp t;
  qh_gui::WindowHandle window;
  explicit Painted(std::function<qh_gui::Element(qh_gui::Window&, qh_gui::App&)> build) {
    auto text = std::make_shared<qh_gui::TextSystem>();
    for (const char* f : {"fonts/Onest-Regular.ttf", "fonts/Onest-Medium.ttf", "fonts/Onest-Bold.ttf"}) {
      (void)text->add_font(qh_ui::assets::Assets::get(f)->contents);
    }
    // Comes before open_window so that the first layout can already measure text with these fonts.
    qh_gui::install_text_system(*t, text);
    window = *t->open_window({.bounds = qh_gui::WindowBounds::centered({400, 300})},
                             [&](qh_gui::Window&, qh_gui::App& cx) {
                               // build is captured by reference but copied into Holder, which
                               // lives on after the constructor's parameter is gone.
                               return qh_gui::AnyView(cx.new_entity<Holder>([&](auto&) { return Holder{build}; }));
                             });
    t.run_until_parked();
  }
  const qh_gui::Scene& scene() { return t.window(window)->last_scene(); }
  qh_gui::Bounds bounds(const char* id) { return *t->find_window(window)->element_bounds(id); }
};

qh_gui::Rgba rgba(Color c) { return qh_ui::widgets::to_rgba(c); }

TEST(DialogButton, HoverLiftsAndMixesTheBorder) {
  Painted rest([](qh_gui::Window&, qh_gui::App&) { return qh_ui::widgets::dialog_button("b", qh_ui::widgets::DialogButtonTone::Neutral, "Отмена", 0, false, 1); });
  Painted half([](qh_gui::Window&, qh_gui::App&) { return qh_ui::widgets::dialog_button("b", qh_ui::widgets::DialogButtonTone::Neutral, "Отмена", 0.5f, true, 1); });
  // Hover 0.5 lifts the button by 0.5 px; y grows downward, so the resting one has the larger y.
  EXPECT_NEAR(rest.bounds("b").y - half.bounds("b").y, 0.5f, 1e-4);
  // Without this flag the test would pass when no quad has a 1 px border, as the loop would check
  // nothing.
  bool found = false;
  for (const auto& q : half.scene().quads()) {
    if (q.border_widths.top == 1) {
      found = true;
      EXPECT_EQ(q.border_color, rgba(Color::hex(0x333333)));
      EXPECT_EQ(q.corner_radii.top_left, 12);
    }
  }
  EXPECT_TRUE(found);
}

TEST(DialogButton, OpacityFadesTheLabelTowardTheDialogAndHalvesShadows) {
  auto b = qh_ui::widgets::dialog_button("b", qh_ui::widgets::DialogButtonTone::Accent, "Сбросить", 0, false, 0.5f);
  const auto& label = b.children().back();
  // The label is expected in a mix of white and the dialog's 0x141414: at opacity 0.5 that is half
  // way between 255 and 20 in each channel, about 137.5.
  EXPECT_EQ(*label.get_style().text.color, rgba(qh_ui::widgets::composite_over(Color::hex(0xffffff),
                                                                                Color::hex(0x141414), 0.5f)));
  ASSERT_EQ(b.get_style().shadows.size(), 1u);
  EXPECT_NEAR(b.get_style().shadows[0].color.a, 0.15f, 1e-5);  // 0.3 × 0.5
  EXPECT_EQ(b.get_style().padding.left, 14);
  EXPECT_EQ(b.get_style().radii.top_left, 12);
}

TEST(IconButton, ModesAndHoverShadows) {
  qh_gui::TestApp t;
  auto anim = t->new_entity<qh_ui::widgets::Anim>([&](auto&) { return qh_ui::widgets::Anim::make({}, 150, t.now()); });
  // Flat differs from Raised in having no shadow until it is hovered; Compact keeps the shadow at
  // rest but trades the minimum height for more vertical padding.
  struct Case {
    const char* name;
    qh_ui::widgets::TileLayout layout;
    float hover;
    std::size_t outer_shadows;
    bool min_height;
    float vertical_padding;
  } cases[] = {
      {"raised at rest: the drop shadow", qh_ui::widgets::TileLayout::Raised, 0, 1, true, 10},
      {"flat at rest: no shadow", qh_ui::widgets::TileLayout::Flat, 0, 0, true, 10},
      {"flat hovered: the tone's hover shadows", qh_ui::widgets::TileLayout::Flat, 1, 2, true, 10},
      {"compact: no minimum height, 14 px", qh_ui::widgets::TileLayout::Compact, 0, 1, false, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = qh_ui::widgets::icon_button("tile", c.layout, qh_ui::widgets::TileTone::Accent, "Моды", "icons/folder.svg", anim, c.hover, c.hover > 0);
    EXPECT_EQ(e.get_style().shadows.size(), c.outer_shadows);
    EXPECT_EQ(!e.get_style().min_height.is_auto(), c.min_height);
    EXPECT_EQ(e.get_style().padding.top, c.vertical_padding);
    EXPECT_EQ(e.get_style().padding.left, 18);
    EXPECT_EQ(e.get_style().radii, qh_gui::Corners::all(12));
  }
}

TEST(ModalCard, LookAndPressesStayInside) {
  auto card = qh_ui::widgets::modal_card("confirm-card", 440);
  EXPECT_EQ(card.get_style().width, qh_gui::px(440));
  EXPECT_EQ(card.get_style().padding.left, 32);
  EXPECT_EQ(card.get_style().radii, qh_gui::Corners::all(24));
  // Occluding keeps the pointer from what lies under the card; the click listener checked below is
  // the card's own, set by the builder.
  EXPECT_TRUE(card.occludes());
  ASSERT_EQ(card.get_style().shadows.size(), 2u);
  EXPECT_EQ(card.get_style().shadows[1].blur_radius, 32);
  EXPECT_FALSE(card.listeners().click.empty());
}

TEST(DialogHeader, TitleLineHeightAndDescription) {
  Painted p([](qh_gui::Window& w, qh_gui::App&) {
    return qh_ui::widgets::dialog_header(w, "Сбросить папку игры?", 20, std::string("Папка будет сброшена."), 374, 24)
        .id("header");
  });
  // Title line 19 + 6 = 25 (round(19.4) + round(6.1)), 6 below it, one 17 px description line.
  EXPECT_EQ(p.bounds("header").height, 25 + 6 + 17);
}

TEST(TitleTooltip, TheCardSitsBesideThePointerAndStaysInsideTheWindow) {
  Painted p([](qh_gui::Window&, qh_gui::App&) {
    // With the 40 px padding the spot covers x 40 to 360 and y 40 to 260 of the 400 × 300 window,
    // so each resting position used below is on it, while 1, 1 is not.
    return qh_ui::widgets::with_tooltip(qh_gui::div().id("spot").w(qh_gui::px(320)).h(qh_gui::px(220)),
                                        "Войти через Microsoft");
  });
  // Tells the tooltip card by its border colour, and gives none while no card is shown.
  auto card = [&]() -> std::optional<qh_gui::Bounds> {
    for (const auto& q : p.scene().quads())
      if (q.border_color == rgba(Color::hex(0xd5d5d5))) return q.bounds;
    return std::nullopt;
  };
  // Leaving the spot first and letting the app settle makes sure the card found belongs to this
  // position and is not the previous one.
  auto rest_at = [&](qh_gui::Point at) {
    p.t.simulate_mouse_move(p.window, {1, 1});  // off the spot: the tooltip goes
    p.t.run_until_parked();
    p.t.simulate_mouse_move(p.window, at);
    p.t.advance_clock(std::chrono::milliseconds(500));
    p.t.run_until_parked();
    return card();
  };
  // Away from the edges: 10 px right of the pointer, 18 px below where the window puts a tooltip.
  const auto free = rest_at({60, 60});
  ASSERT_TRUE(free);
  EXPECT_EQ(free->x, 60 + 10);
  EXPECT_EQ(free->y, 60 + 18 + 18);
  const float w = free->width;
  const float h = free->height;
  // At the right edge the whole card moves in; at the bottom it goes above the pointer, clear of it.
  const auto right = rest_at({355, 60});
  ASSERT_TRUE(right);
  // Unmoved, the card would start at 355 + 10 = 365 and have just 35 px of the window left.
  EXPECT_EQ(right->x + right->width, 400);
  EXPECT_EQ(right->width, w) << "not cut";
  const auto bottom = rest_at({60, 255});
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->y + bottom->height, 255 - 4);
  EXPECT_EQ(bottom->height, h);
}

}  // namespace

}  // namespace QH_TEST_FILE
