// What elements paint: shadows under the box, clamped radii, borders,
// opacity, clips, the top layer last, hover styles, images fitted and SVG
// icons through the image provider.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

class FakeImages final : public ImageProvider {
 public:
  std::shared_ptr<const RenderImage> image(std::string_view path) override {
    if (path != "wide.png") return nullptr;
    return RenderImage::from_premultiplied(200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255));
  }
  std::shared_ptr<const RenderImage> svg(std::string_view path, Size size, float scale) override {
    requests.push_back({std::string(path), size, scale});
    return RenderImage::from_alpha(static_cast<int>(size.width * scale), static_cast<int>(size.height * scale),
                                   std::vector<std::uint8_t>(static_cast<std::size_t>(size.width * scale * size.height * scale), 255));
  }
  struct Request {
    std::string path;
    Size size;
    float scale;
  };
  std::vector<Request> requests;
};

struct Board {
  std::function<Element()> build;
  Element render(Window&, Context<Board>&) { return build(); }
};

class PaintTest : public testing::Test {
 protected:
  WindowHandle open(std::function<Element()> build) {
    t->set_global(ElementServices{.text = nullptr, .images = images, .clipboard = nullptr});
    auto h = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})}, [build](Window&, App& cx) {
      return AnyView(cx.new_entity<Board>([&](auto&) { return Board{build}; }));
    });
    EXPECT_TRUE(h);
    t.run_until_parked();
    return *h;
  }
  const Scene& scene(WindowHandle h) { return t.window(h)->last_scene(); }

  TestApp t;
  std::shared_ptr<FakeImages> images = std::make_shared<FakeImages>();
};

TEST_F(PaintTest, BoxStyleBecomesShadowsThenQuadWithClampedRadii) {
  const Rgba red{1, 0, 0, 1}, black{0, 0, 0, 0.5f};
  auto h = open([&] {
    return div().child(div().id("card").size(px(100), px(40)).bg(red).rounded(9999).border(2, black)
                           .shadow({BoxShadow{.offset = {0, 4}, .blur_radius = 6, .spread = 0, .color = black},
                                    BoxShadow{.offset = {0, 1}, .blur_radius = 1, .spread = 0, .color = black}}));
  });
  const auto& prims = scene(h).primitives();
  ASSERT_EQ(prims.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Shadow>(prims[0]));
  EXPECT_TRUE(std::holds_alternative<Shadow>(prims[1]));
  const Quad& q = std::get<Quad>(prims[2]);
  EXPECT_EQ(q.corner_radii, Corners::all(20));  // a pill: half the height
  EXPECT_EQ(q.border_widths, (Edges{2, 2, 2, 2}));
  EXPECT_EQ(q.bounds, (Bounds{0, 0, 100, 40}));
}

TEST_F(PaintTest, ABorderIsPaintedAboveTheFillLayersOfItsBox) {
  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, orange{0.98f, 0.45f, 0.09f, 1};
  // A fill spread 2 px over the box, as the interface's gradient fills are.
  const auto fill = [](Rgba c) {
    return canvas([](Bounds, Window&) { return std::any(); },
                  [c](Bounds b, std::any&, Scene& scene) {
                    scene.push_quad({.bounds = {b.x - 2, b.y - 2, b.width + 4, b.height + 4}, .background = c});
                  })
        .absolute().top(px(0)).left(px(0)).size_full().fill_layer();
  };
  auto h = open([&] {
    return div()
        .child(div().id("field").size(px(100), px(40)).bg(red).border(2, orange).rounded(12)
                   .child(fill(green))
                   .child(div().size(px(10), px(10)).bg(blue)))
        // A box that clips keeps its fills inside the border: one quad as before.
        .child(div().size(px(100), px(40)).border(1, orange).overflow_hidden().child(fill(green)));
  });
  const auto quads = scene(h).quads();
  ASSERT_EQ(quads.size(), 6u);
  // The background without its border, the fill, the border alone, then the content.
  EXPECT_EQ(std::get<Rgba>(quads[0].background), red);
  EXPECT_EQ(quads[0].border_widths, Edges{});
  EXPECT_EQ(std::get<Rgba>(quads[1].background), green);
  EXPECT_EQ(std::get<Rgba>(quads[2].background), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(quads[2].border_widths, Edges::all(2));
  EXPECT_EQ(quads[2].border_color, orange);
  EXPECT_EQ(quads[2].bounds, (Bounds{0, 0, 100, 40}));
  EXPECT_EQ(quads[2].corner_radii, Corners::all(12));
  EXPECT_EQ(std::get<Rgba>(quads[3].background), blue);
  EXPECT_EQ(quads[4].border_widths, Edges::all(1));
  EXPECT_EQ(std::get<Rgba>(quads[5].background), green);
}

TEST_F(PaintTest, OpacityClipsAndTheTopLayerPaintLast) {
  auto h = open([] {
    return div()
        .child(div().id("menu-anchor").size(px(50), px(50)).overflow_hidden()
                   .child(deferred(div().id("menu").absolute().top(px(40)).size(px(80), px(80)).bg({0, 0, 1, 1})))
                   .child(div().size(px(200), px(200)).flex_none().bg({0, 1, 0, 1}).opacity(0.5f)))
        .child(div().size(px(60), px(60)).bg({1, 0, 0, 1}));
  });
  auto quads = scene(h).quads();
  ASSERT_EQ(quads.size(), 3u);
  // The clipped green box at half alpha, the red sibling, then the menu on top.
  EXPECT_EQ(quads[0].clip, (Bounds{0, 0, 50, 50}));
  EXPECT_FLOAT_EQ(std::get<Rgba>(quads[0].background).a, 0.5f);
  EXPECT_EQ(std::get<Rgba>(quads[2].background), (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(quads[2].bounds, (Bounds{0, 40, 80, 80}));
}

TEST_F(PaintTest, OpacityTransformsAndRoundedClipsGoThroughLayersWhenNeeded) {
  const Rgba red{1, 0, 0, 1};
  auto h = open([&] {
    return div()
        .child(div().id("faded").size(px(100), px(100)).bg(red).opacity(0.5f)
                   .child(div().size(px(50), px(50)).bg(red)))
        .child(div().id("moved").size(px(40), px(40)).bg(red).translate({5, 0}).transform_scale(1.5f))
        .child(div().id("rounded").size(px(60), px(60)).rounded(20).border(2, red).overflow_hidden()
                   .child(div().size(px(60), px(10)).bg(red)))
        .child(div().id("clear").size(px(60), px(60)).rounded(10).overflow_hidden()
                   .child(div().m(px(15)).size(px(30), px(30)).bg(red)));
  });
  const auto layers = scene(h).all<LayerBegin>();
  ASSERT_EQ(layers.size(), 3u);
  // The faded box and its child overlap: one group at half opacity.
  EXPECT_FLOAT_EQ(layers[0].opacity, 0.5f);
  EXPECT_EQ(layers[0].bounds, (Bounds{0, 0, 100, 100}));
  EXPECT_EQ(std::get<Rgba>(scene(h).quads()[0].background).a, 1);
  // Scaled about its centre.
  EXPECT_EQ(layers[1].transform, (Transform{.translate = {5, 0}, .scale = 1.5f, .origin = {120, 20}}));
  // Children clipped to the padding box, its corners rounded as the border's inner edge.
  ASSERT_TRUE(layers[2].mask.has_value());
  EXPECT_EQ(layers[2].mask->bounds, (Bounds{142, 2, 56, 56}));
  EXPECT_EQ(layers[2].mask->radii, Corners::all(18));
}

// A long list whose rows do not clip their content; a few rows hold what the
// layout alone cannot bound: a moved box, a box of the top layer, a box with
// a focus style, a box with a wide shadow.
Element long_list(const ScrollHandle& scroll) {
  Element list = scroll_col(scroll).id("list").size(px(300), px(200));
  for (int i = 0; i < 100; ++i) {
    Element row = div().id("row" + std::to_string(i)).flex_none().h(px(30)).flex_row().bg({0.1f, 0.1f, 0.1f, 1})
                      .hover_style([](Style& s) { s.background = Rgba{0.3f, 0.3f, 0.3f, 1}; })
                      .child(div().size(px(20), px(20)).bg({0.5f, 0.5f, 0.5f, 1}))
                      .child(div().size(px(40), px(10)).bg({0.6f, 0.6f, 0.6f, 1}));
    if (i == 20) row.child(div().size(px(10), px(10)).translate({0, -400}).bg({1, 0, 0, 1}));
    if (i == 30) row.child(deferred(div().absolute().top(px(-700)).size(px(50), px(50)).bg({0, 1, 0, 1})));
    if (i == 40) row.child(div().size(px(10), px(10)).focus_style([](Style& s) { s.opacity = 0.5f; }));
    if (i == 60) row.child(div().size(px(10), px(10)).shadow({BoxShadow{.offset = {0, -300}, .blur_radius = 10}}));
    list.child(std::move(row));
  }
  return div().p(10).child(std::move(list));
}

TEST_F(PaintTest, HitTestingAndPaintingPassOverSubtreesAwayFromThePointOrOutOfSight) {
  ScrollHandle scroll;
  auto h = open([&] { return long_list(scroll); });
  // Scrolled by a notch (the kept layout moved) so that row 50 is at the top.
  t.simulate_input(h, WheelEvent{.position = {50, 50}, .delta = {0, 1500}, .unit = ScrollUnit::Pixel});
  Window& window = *t->find_window(h);
  const LayoutResult& layout = *window.last_layout();
  ASSERT_EQ(layout.subtrees.size(), layout.boxes.size());
  // Hit testing in one pass agrees with asking box by box, the boxes of the
  // top layer and the moved box included.
  std::vector<Point> points{{15, 15}, {25, 60}, {15, 120}, {350, 50}};
  for (const LayoutBox& b : layout.boxes) {
    const Point centre{b.bounds.x + b.bounds.width / 2, b.bounds.y + b.bounds.height / 2};
    const Point moved = b.element->get_style().translate;
    if (b.element->is_deferred() || moved.y != 0) points.push_back({centre.x + moved.x, centre.y + moved.y});
  }
  ASSERT_EQ(points.size(), 6u);
  for (const Point p : points) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    const std::vector<bool> under = painted_under(layout, p);
    for (std::size_t i = 0; i < layout.boxes.size(); ++i) EXPECT_EQ(under[i], painted_at(layout, i, p)) << "box " << i;
  }
  // Painting: the rows out of sight are passed over whole, unless something
  // inside them may still show.
  Scene scratch;
  const std::vector<std::size_t> order = paint_layout(layout, scratch, window, nullptr, PaintOptions{});
  auto row_of = [&](std::size_t i) -> int {
    for (int at = static_cast<int>(i); at >= 0; at = layout.boxes[static_cast<std::size_t>(at)].parent) {
      const std::string_view id = layout.boxes[static_cast<std::size_t>(at)].element->element_id();
      if (id.starts_with("row")) return std::stoi(std::string(id.substr(3)));
    }
    return -1;
  };
  std::set<int> rows_entered;
  for (std::size_t i : order)
    if (const int row = row_of(i); row >= 0 && layout.boxes[i].element->element_id().empty()) rows_entered.insert(row);
  for (const int row : {20, 30, 40, 60}) EXPECT_TRUE(rows_entered.contains(row)) << "row " << row;
  for (int row = 48; row < 58; ++row) EXPECT_TRUE(rows_entered.contains(row)) << "row " << row << " in sight";
  for (const int row : {0, 10, 25, 45, 70, 99}) EXPECT_FALSE(rows_entered.contains(row)) << "row " << row;
}

TEST_F(PaintTest, TopLayerIsHitFirst) {
  std::vector<std::string> log;
  auto h = open([&] {
    auto clicked = [&](std::string name) {
      return [&log, name](const MouseUpEvent&, EventContext& cx) {
        log.push_back(name);
        cx.stop_propagation();
      };
    };
    return div()
        .child(div().size(px(50), px(50))
                   .child(deferred(div().absolute().top(px(40)).size(px(80), px(80)).on_click(clicked("menu")))))
        .child(div().size(px(60), px(60)).on_click(clicked("sibling")));
  });
  t.simulate_click(h, {60, 50});
  t.simulate_click(h, {100, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"menu", "sibling"}));
}

TEST_F(PaintTest, HoverStyleFollowsThePointer) {
  auto h = open([] {
    return div().child(div().id("b").size(px(50), px(50)).bg({0, 0, 0, 1}).hover_style([](Style& s) {
      s.background = Rgba{1, 1, 1, 1};
    }));
  });
  EXPECT_EQ(std::get<Rgba>(scene(h).quads()[0].background), (Rgba{0, 0, 0, 1}));
  t.simulate_mouse_move(h, {10, 10});
  EXPECT_EQ(std::get<Rgba>(scene(h).quads()[0].background), (Rgba{1, 1, 1, 1}));
  t.simulate_mouse_move(h, {100, 100});
  EXPECT_EQ(std::get<Rgba>(scene(h).quads()[0].background), (Rgba{0, 0, 0, 1}));
}

// A text system with the Onest face.
std::shared_ptr<TextSystem> onest_text() {
  auto text_system = std::make_shared<TextSystem>();
  std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/Onest-Regular.ttf", std::ios::binary);
  const std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(text_system->add_font(std::span<const std::uint8_t>(font)).has_value());
  return text_system;
}

TEST_F(PaintTest, AStateStyleColoursTheTextInsideButNotTextWithItsOwnColour) {
  auto text_system = onest_text();
  const Rgba grey{0.5f, 0.5f, 0.5f, 1}, white{1, 1, 1, 1}, red{1, 0, 0, 1};
  t->set_global(ElementServices{.text = text_system, .images = images, .clipboard = nullptr});
  auto h = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})}, [&](Window&, App& cx) {
    return AnyView(cx.new_entity<Board>([&](auto&) {
      return Board{[=] {
        return div().text_color(grey).child(
            div().id("item").flex_col().size(px(200), px(100)).hover_style([=](Style& s) { s.text.color = white; })
                .child(text("Главная"))
                .child(div().text_color(red).child(text("Новое"))));
      }};
    }));
  });
  ASSERT_TRUE(h);
  t.run_until_parked();
  const auto colours = [&] {
    std::vector<Rgba> out;
    for (const GlyphRun& r : scene(*h).glyph_runs()) out.push_back(r.color);
    return out;
  };
  EXPECT_EQ(colours(), (std::vector<Rgba>{grey, red}));
  t.simulate_mouse_move(*h, {20, 20});
  EXPECT_EQ(colours(), (std::vector<Rgba>{white, red}));
  t.simulate_mouse_move(*h, {300, 250});
  EXPECT_EQ(colours(), (std::vector<Rgba>{grey, red}));
}

TEST_F(PaintTest, ACentredMessageIsDrawnInTheMiddleOfItsWideBox) {
  auto text_system = onest_text();
  t->set_global(ElementServices{.text = text_system, .images = images, .clipboard = nullptr});
  const std::string message = "Ошибка загрузки дополнений";
  // A card as wide as the add-ons dialog's, its message box as the list lays it out.
  auto h = t->open_window(WindowOptions{.bounds = WindowBounds::centered({1000, 400})}, [&](Window&, App& cx) {
    return AnyView(cx.new_entity<Board>([&](auto&) {
      return Board{[=] {
        return div().p(140).child(div().id("card").flex_col().w(px(720)).p(20).child(
            div().id("message").w(pct(100)).flex_none().text_align(TextAlign::Center).text_size(14).child(
                text(message))));
      }};
    }));
  });
  ASSERT_TRUE(h);
  t.run_until_parked();
  const auto runs = scene(*h).glyph_runs();
  ASSERT_EQ(runs.size(), 1u);
  const float width = text_system->shape_line(message, 14, TextRun{.font = {"Onest", 400}}).width;
  const Bounds box = *t->find_window(*h)->element_bounds("message");
  EXPECT_NEAR(box.width, 680, 0.01);
  EXPECT_NEAR(runs[0].origin.x, box.x + (box.width - width) / 2, 0.01);
}

// In a row that aligns its texts, texts side by side are each drawn within
// their own place in the row (the text, or the row's child that holds it),
// not aligned across the whole row on top of each other; a text alone in a
// row, beside boxes without text, is aligned across the row.
TEST_F(PaintTest, TextsSideBySideInAnAligningRowAreEachDrawnInTheirOwnPlace) {
  auto text_system = onest_text();
  struct Drawn {
    std::string text;
    std::string place;  // the element whose box the text is aligned in
  };
  struct Case {
    const char* name;
    std::function<Element()> build;
    TextAlign align;
    std::vector<Drawn> drawn;  // in the order drawn
  };
  const std::string speed = "Скорость", time_left = "Осталось 2 мин";
  const Case cases[] = {
      {"two texts in a row that centres",
       [=] {
         return div().id("row").w(px(400)).text_align(TextAlign::Center).child(text(speed).id("a")).child(
             text(time_left).id("b"));
       },
       TextAlign::Center,
       {{speed, "a"}, {time_left, "b"}}},
      {"two texts, each in a child of the row, aligned right",
       [=] {
         return div()
             .id("row")
             .w(px(400))
             .text_align(TextAlign::Right)
             .child(div().id("a").w(px(150)).child(text(speed)))
             .child(div().id("b").w(px(150)).child(text(time_left)));
       },
       TextAlign::Right,
       {{speed, "a"}, {time_left, "b"}}},
      {"one text beside a box without text, aligned right",
       [=] {
         return div().id("row").w(px(400)).text_align(TextAlign::Right).child(div().w(px(50)).flex_none()).child(
             text(time_left));
       },
       TextAlign::Right,
       {{time_left, "row"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    app->set_global(ElementServices{.text = text_system, .images = images, .clipboard = nullptr});
    auto h = app->open_window(WindowOptions{.bounds = WindowBounds::centered({500, 200})}, [&](Window&, App& cx) {
      return AnyView(cx.new_entity<Board>([&](auto&) { return Board{[&] { return div().child(c.build()); }}; }));
    });
    ASSERT_TRUE(h);
    app.run_until_parked();
    EXPECT_EQ(app->find_window(*h)->element_bounds("row")->width, 400);
    const auto runs = app.window(*h)->last_scene().glyph_runs();
    ASSERT_EQ(runs.size(), c.drawn.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(c.drawn[i].text);
      const float width = text_system->shape_line(c.drawn[i].text, 14, TextRun{.font = {"Onest", 400}}).width;
      const Bounds place = *app->find_window(*h)->element_bounds(c.drawn[i].place);
      const float drawn_left = runs[i].origin.x, drawn_right = drawn_left + width;
      EXPECT_GE(drawn_left, place.x - 0.01f);
      EXPECT_LE(drawn_right, place.x + place.width + 0.01f);
      if (c.align == TextAlign::Center) {
        EXPECT_NEAR(drawn_left + width / 2, place.x + place.width / 2, 0.01);
      } else {
        EXPECT_NEAR(drawn_right, place.x + place.width, 0.01);
      }
    }
  }
}

TEST_F(PaintTest, ImagesFitAndIconsAreTintedMasks) {
  auto h = open([] {
    return div()
        .child(img("wide.png").id("contain").size(px(100), px(100)).fit(ObjectFit::Contain))
        .child(img("wide.png").id("cover").size(px(100), px(100)).fit(ObjectFit::Cover).rounded(8))
        .child(img("missing.png").size(px(10), px(10)))
        .child(svg("icons/close.svg").size(px(16), px(16)).tint({1, 0, 0, 1}).rotate(90).scale(0.5f));
  });
  auto sprites = scene(h).all<ImageSprite>();
  ASSERT_EQ(sprites.size(), 2u);
  EXPECT_EQ(sprites[0].bounds, (Bounds{0, 25, 100, 50}));
  // Cover: the box, showing the middle half of the picture, with the box's radii.
  EXPECT_EQ(sprites[1].bounds, (Bounds{100, 0, 100, 100}));
  EXPECT_EQ(sprites[1].source, (Bounds{0.25f, 0, 0.5f, 1}));
  EXPECT_EQ(sprites[1].corner_radii, Corners::all(8));
  EXPECT_FALSE(sprites[1].clip.has_value());
  auto icons = scene(h).all<MonochromeSprite>();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].bounds, (Bounds{214, 4, 8, 8}));  // half size about the centre of 210..226
  EXPECT_EQ(icons[0].tint, (Rgba{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(icons[0].rotation, 90);
  ASSERT_FALSE(images->requests.empty());
  EXPECT_EQ(images->requests.back().size, (Size{8, 8}));
}

TEST_F(PaintTest, ARoundedContainedImageIsCutByTheRoundedBox) {
  auto h = open([] { return div().child(img("wide.png").size(px(100), px(100)).fit(ObjectFit::Contain).rounded(12)); });
  auto sprites = scene(h).all<ImageSprite>();
  ASSERT_EQ(sprites.size(), 1u);
  // The letterboxed picture keeps square corners: the box's rounded corners
  // lie above and below it.
  EXPECT_EQ(sprites[0].bounds, (Bounds{0, 25, 100, 50}));
  EXPECT_EQ(sprites[0].corner_radii, Corners{});
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
