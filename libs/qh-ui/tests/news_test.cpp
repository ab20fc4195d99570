/*
 * Drives the news panel in a headless window and checks what it lays out, paints and asks of the
 * core. Tests put posts straight into the news store, then click, move the list's offset, answer
 * picture fetches or advance the virtual clock, and read the outcome from the layout, the scene,
 * the stores and the fake core's recorded calls. NewsWindow owns the environment and the panel,
 * and ScrolledFeed starts from it with a long post opened and scrolled. A store change shows in
 * the layout after the app has run, while delays and animations also need the clock advanced.
 */
#include "qh_ui/views/news.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "news_fixture.hpp"
#include "paint_probe.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_ui::views::news;
using qh_gui::px;
using qh_ui::state::news::NewsPost;
using qh_ui::state::news::Posts;

qh_core::content::NewsItem item(std::string title, std::string content, std::vector<std::string> images = {}) {
  qh_core::content::NewsItem i;
  i.title = std::move(title);
  i.date = "14 декабря 2026";
  i.content = std::move(content);
  i.images = std::move(images);
  return i;
}

// A 2 × 2 24-bit BMP.
std::shared_ptr<const std::string> bmp() {
  const unsigned char bytes[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                                      // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0b, 0, 0,  // info
      0x13, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 255, 0, 255, 0, 0, 0,  // bottom row, padded to 8
      255, 0, 0, 255, 255, 255, 0, 0};
  // The length is passed explicitly because the data contains zero bytes; built from the pointer
  // alone, the string would end at the first one.
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A 1 × 1 GIF of two frames (white, then black), 100 ms each.
std::shared_ptr<const std::string> gif() {
  const unsigned char bytes[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
      0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0,
      0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 1, 0,
      0x3b};
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The panel is an entity of its own, rendered inside the host's element. It is declared after env,
// so its handle is released while the app still exists.
struct NewsWindow {
  // The panel is created before the window opens because the build function dereferences it. That
  // function captures this, so a NewsWindow must stay at the address where it was built.
  explicit NewsWindow(float height = 700, float scale = 1, float width = 552) : env(scale) {
    panel = NewsPanel::create(*env.t);
    env.open(width, height, [this](qh_gui::Window& w, qh_gui::Context<qh_ui::testing::SceneHost>& cx) {
      // The panel is not the window's root view, so its id is registered with the window during
      // each render.
      w.track(panel->id());
      return panel->update(cx.app(), [&](NewsPanel& p, qh_gui::Context<NewsPanel>& pcx) { return p.render(w, pcx); });
    });
  }
  // Replaces the feed without a fetch: the items go through prepare_post, and an empty vector
  // becomes the Empty state with a null list instead of a loaded list of no posts.
  void load(const std::vector<qh_core::content::NewsItem>& items) {
    std::vector<NewsPost> posts;
    for (const auto& i : items) posts.push_back(qh_ui::state::news::prepare_post(i));
    env.stores().news.update(*env.t, [&](auto& s, auto& c) {
      s.posts = posts.empty() ? Posts{Posts::Kind::Empty, nullptr}
                              : Posts{Posts::Kind::Loaded, std::make_shared<const std::vector<NewsPost>>(posts)};
      // Expansion is kept by post index, so an old entry would otherwise open whichever new post
      // took that index.
      s.expanded.clear();
      c.notify();
    });
    env.run();
  }
  bool expanded(std::uint64_t i) { return env.stores().news.read().is_expanded(i); }
  // A missing id is recorded as a failure and yields zero bounds, so the test continues and later
  // size checks fail too instead of crashing.
  qh_gui::Bounds b(const std::string& id) {
    auto r = env.bounds(id);
    EXPECT_TRUE(r) << id;
    return r.value_or(qh_gui::Bounds{});
  }
  // Compares whole text elements, so a fragment of a longer text does not match. A layout must
  // already have been drawn.
  bool has_text(std::string_view text) {
    for (const auto& box : env.win().last_layout()->boxes)
      if (box.element->kind() == qh_gui::ElementKind::Text && box.element->text_content == text) return true;
    return false;
  }
  // A point of the card's header row, away from texts with listeners.
  qh_gui::Point card_point(std::size_t i) {
    const auto c = b("news-item#" + std::to_string(i));
    return {c.x + c.width / 2, c.y + 8};
  }

  qh_ui::testing::ViewEnv env;
  std::optional<qh_gui::Entity<NewsPanel>> panel;
};

// Takes one window from the store's initial state through Empty to Loaded, which also shows that
// the placeholder goes away once posts arrive.
TEST(NewsPanel, FeedStates) {
  NewsWindow w;
  EXPECT_TRUE(w.env.bounds("news-heading"));
  EXPECT_FALSE(w.env.bounds("news-empty")) << "not loaded: only the frame and the heading";
  EXPECT_FALSE(w.env.bounds("news-item#0"));
  w.load({});
  EXPECT_TRUE(w.env.bounds("news-empty"));
  EXPECT_TRUE(w.has_text("Новостей пока что нет"));
  w.load({item("Обновление", "Текст")});
  EXPECT_FALSE(w.env.bounds("news-empty"));
  EXPECT_TRUE(w.env.bounds("news-item#0"));
  EXPECT_TRUE(w.has_text("Обновление"));
}

// Bounds are in logical pixels, so the same numbers must hold at each scale; fractional scales
// would reveal rounding that leaks into the layout.
TEST(NewsPanel, BoundsAtTheMinimumWindow) {
  for (float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    NewsWindow w(700, scale);
    w.load({item("Обновление", "Короткий текст")});
    EXPECT_EQ(w.b("news-list").width, 502);
    EXPECT_EQ(w.b("news-item#0").width, 494) << "8 px of right padding while it fits";
    EXPECT_FALSE(w.env.bounds("news-scrollbar"));
    EXPECT_EQ(w.b("news-heading").height, 22);
  }
}

TEST(NewsPanel, OverflowBringsTheBarAndWiderPadding) {
  NewsWindow w(400);
  std::vector<qh_core::content::NewsItem> items;
  for (int i = 0; i < 8; ++i) items.push_back(item("Пост " + std::to_string(i), "Текст поста"));
  w.load(items);
  EXPECT_TRUE(w.env.bounds("news-scrollbar"));
  // The window is 552 px wide here too, so the card is 10 px narrower than the 494 px it gets when
  // the feed fits.
  EXPECT_EQ(w.b("news-item#0").width, 484);
  // A stable layout draws no further frame.
  const auto frames = w.env.win().frame_count();
  // The padding depends on whether the content overflows, which is itself a result of layout. A
  // panel that kept switching between the two would go on requesting frames here.
  w.env.run();
  EXPECT_EQ(w.env.win().frame_count(), frames);
}

// Opens a post by its card and closes it by its button. The button lies within the card, so one
// click handled by both would toggle the post twice and leave it open.
TEST(NewsPanel, CardsExpandAndCollapseOnce) {
  NewsWindow w(900);
  w.load({item("Обновление", "Текст", {"https://cdn.example.org/a.png", "https://cdn.example.org/b.png"})});
  w.env.core->fetch_bytes_op.answer_always(qh_core::RemoteImage{bmp(), qh_core::ImageKind::Bmp});
  w.env.click(w.card_point(0));
  EXPECT_TRUE(w.expanded(0));
  w.env.run();
  ASSERT_TRUE(w.env.bounds("news-collapse#0"));
  // 448 px of content: two columns of 218.
  EXPECT_EQ(w.b("news-image#0").width, 218);
  // One column plus the gap: 218 + 12 = 230, and 218 + 12 + 218 fills the 448 px.
  EXPECT_EQ(w.b("news-image#1").x - w.b("news-image#0").x, 230);
  const auto button = w.b("news-collapse#0");
  w.env.click({button.x + button.width / 2, button.y + button.height / 2});
  EXPECT_FALSE(w.expanded(0)) << "the card under the button did not toggle it back";
  w.env.run();
  EXPECT_FALSE(w.env.bounds("news-collapse#0"));
}

// The card's surface spreads 1 px over its border; the border lies above
// it, grey at rest and orange while the card is hovered.
TEST(NewsPanel, TheCardsBorderLiesAboveItsSurface) {
  NewsWindow w;
  w.load({item("Обновление", "Текст")});
  struct Case {
    const char* name;
    bool hovered;
    qh_ui::widgets::Color border;
  } cases[] = {
      {"at rest", false, qh_ui::widgets::Color::hex(0x262626)},
      {"hovered", true, qh_ui::widgets::Color::hex(0xF97316, 0.3f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The point near the window's corner is outside the card, so the first case sees it without
    // hover.
    w.env.move(c.hovered ? w.card_point(0) : qh_gui::Point{2, 2});
    w.env.run();
    // A second on the clock gives a hover transition time to finish, so the settled colour is
    // compared and not a blend.
    w.env.advance(std::chrono::seconds(1));
    w.env.run();
    const auto top = qh_ui::testing::top_at_border(w.env.scene(), w.b("news-item#0"));
    ASSERT_TRUE(top);
    qh_ui::testing::expect_near(*top, qh_ui::widgets::to_rgba(c.border));
  }
}

TEST(NewsPanel, PicturesLoadAtDeviceSizeOrShowTheirNumber) {
  for (float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    NewsWindow w(900, scale);
    w.load({item("Обновление", "Текст", {"https://cdn.example.org/a.bmp", "https://cdn.example.org/b.bmp"})});
    // Opens the post through the store, so the test does not depend on click handling.
    w.env.stores().news.update(*w.env.t, [](auto& s, auto& c) { s.toggle_post(0, c); });
    w.env.run();
    // The first picture arrives, the second fails.
    ASSERT_TRUE(w.env.core->fetch_bytes_op.complete(qh_core::RemoteImage{bmp(), qh_core::ImageKind::Bmp}));
    // Fetches are answered in the order they were made, so the bytes go to the first picture and
    // the failure to the second, whose numbered caption is expected below.
    ASSERT_TRUE(w.env.core->fetch_bytes_op.complete(std::nullopt));
    w.env.run();
    w.env.run();
    EXPECT_TRUE(w.env.bounds("news-image-img#0"));
    EXPECT_TRUE(w.has_text("Изображение 2"));
    const auto& rendered = w.env.stores().images.read().rendered;
    // The logical 216 × 148 becomes 270 × 185 at scale 1.25 and 324 × 222 at 1.5.
    const auto want = qh_ui::state::images::ImageSize::cover(device_px(216, scale), device_px(148, scale));
    // The cache key is the URL together with the size, so a picture rendered for another scale
    // would not be found.
    EXPECT_TRUE(rendered.contains({"https://cdn.example.org/a.bmp", want}));
  }
}

TEST(NewsPanel, PictureClickOpensTheViewerAndKeepsThePostOpen) {
  NewsWindow w(900);
  w.load({item("Обновление", "Текст", {"https://cdn.example.org/a.bmp"})});
  w.env.stores().news.update(*w.env.t, [](auto& s, auto& c) { s.toggle_post(0, c); });
  w.env.run();
  const auto tile = w.b("news-image#0");
  w.env.click({tile.x + 20, tile.y + 20});
  const auto& overlay = w.env.stores().overlay.read();
  EXPECT_TRUE(overlay.is_open(qh_ui::state::overlay::Overlay::ImageViewer));
  EXPECT_EQ(overlay.image_url, "https://cdn.example.org/a.bmp");
  // The tile sits inside the card, so a click that also reached the card would have collapsed the
  // post.
  EXPECT_TRUE(w.expanded(0));
}

TEST(NewsPanel, LinkInACollapsedPostOpensWithoutExpanding) {
  NewsWindow w;
  w.load({item("Обновление", "[Вики](https://wiki.example.org/page) и текст")});
  // The id contains a hash of the excerpt and the variant, so it must be computed from the same
  // prepared text that the collapsed card renders, not from the raw Markdown.
  const auto* text = w.env.box(std::string("markdown#") +
                               std::to_string(body_hash(w.env.stores().news.read().posts.list->at(0).excerpt,
                                                        qh_ui::views::markdown::MarkdownVariant::Preview)) +
                               "/md-text#0");
  ASSERT_NE(text, nullptr);
  // Index 2 falls inside the four-letter link label whether it counts letters or UTF-8 bytes. The
  // position is relative to the text box, so the box's origin is added for the click.
  const auto p = text->text->position_for_index(2);
  w.env.click({text->bounds.x + p.x + 2, text->bounds.y + p.y + 8});
  // Stops the test before args()[0] is read if nothing was opened.
  ASSERT_EQ(w.env.core->open_external_op.calls(), 1u);
  EXPECT_EQ(std::get<0>(w.env.core->open_external_op.args()[0]), "https://wiki.example.org/page");
  EXPECT_FALSE(w.expanded(0));
  // A card click long after the link click toggles as usual.
  w.env.advance(std::chrono::milliseconds(100));
  w.env.click(w.card_point(0));
  EXPECT_TRUE(w.expanded(0));
}

// The sign of the distance is ignored, short distances are held at 150 ms and long ones at 500 ms.
TEST(NewsPanel, ScrollDurations) {
  struct Case {
    float distance;
    std::uint32_t ms;
  } cases[] = {{100, 166}, {16, 150}, {1000, 500}, {-100, 166}, {0, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(scroll_duration_ms(c.distance), c.ms);
  }
}

// The product of size and scale is kept between 1 and the largest 32-bit value: 148 × 1.25 gives
// 185, while 0.2, negatives and NaN give 1. NaN needs a case of its own because it compares false
// with any bound, and converting it to an integer is undefined.
TEST(NewsPanel, DevicePixels) {
  struct Case {
    float logical, scale;
    std::uint32_t px;
  } cases[] = {{216, 1, 216}, {216, 1.5f, 324}, {148, 1.25f, 185}, {0.2f, 1, 1}, {-5, 1, 1}, {1e12f, 1, 4294967295u},
               {std::numeric_limits<float>::quiet_NaN(), 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(device_px(c.logical, c.scale), c.px);
  }
}

// Eight posts whose first one is long; the list scrolled to show its end.
struct ScrolledFeed : NewsWindow {
  ScrolledFeed() : NewsWindow(400) {
    std::string long_text;
    // Blank lines make forty separate paragraphs, so the opened post is far taller than the 400 px
    // window.
    for (int i = 0; i < 40; ++i) long_text += "Строка новости номер " + std::to_string(i) + "\n\n";
    std::vector<qh_core::content::NewsItem> items{item("Длинный", long_text)};
    // These follow the long post, so the feed holds nine in total and index 5 is the post titled
    // with number 4.
    for (int i = 0; i < 8; ++i) items.push_back(item("Пост " + std::to_string(i), "Текст"));
    load(items);
    env.stores().news.update(*env.t, [](auto& s, auto& c) { s.toggle_post(0, c); });
    env.run();
    // The post is opened and laid out first, so there is content to scroll through. Writing the
    // offset through read() notifies nobody, hence the refresh.
    panel->read().scroll.set_offset({0, 600});
    env.refresh();
  }
  float distance() { return panel->read().scroll.offset().y; }
  void collapse_first() {
    panel->update(*env.t, [](NewsPanel& p, auto& c) {
      env_collapse(p, c);
    });
    env.run();
  }
  // Collapses the post in the store before scheduling the scroll. The scroll waits for the clock,
  // so the run in collapse_first() can lay out the shorter card first.
  static void env_collapse(NewsPanel& p, qh_gui::Context<NewsPanel>& c) {
    qh_ui::stores::Stores::get(c.app()).news.update(c.app(), [](auto& s, auto& sc) { s.collapse_post(0, sc); });
    p.schedule_scroll_into_view(0, c);
  }
};

TEST(NewsPanel, CollapsingScrollsThePostBackIntoView) {
  ScrolledFeed w;
  // Without a real starting distance, ending at 0 would prove nothing.
  ASSERT_GT(w.distance(), 100);
  w.collapse_first();
  w.env.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(w.panel->read().scroll_anim.running);
  // Longer than the 500 ms limit on a scroll, so the animation must be over.
  w.env.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(w.distance(), 0) << "the collapsed card's top aligned with the list's";
  EXPECT_FALSE(w.panel->read().scroll_anim.running);
}

TEST(NewsPanel, ReducedMotionJumps) {
  ScrolledFeed w;
  w.env.t->set_reduced_motion(true);
  w.collapse_first();
  // 100 ms is less than the shortest animated scroll of 150 ms, so being at 0 already means the
  // list jumped.
  w.env.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(w.distance(), 0);
  EXPECT_FALSE(w.panel->read().scroll_anim.running);
}

TEST(NewsPanel, AWheelDuringTheAnimationStopsIt) {
  ScrolledFeed w;
  w.collapse_first();
  w.env.advance(std::chrono::milliseconds(150));
  // Stands in for the wheel: the offset now differs from what the animation last set, and the
  // panel must give way to it.
  w.panel->read().scroll.set_offset({0, w.distance() + 50});
  w.env.refresh();
  const float left = w.distance();
  w.env.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(w.panel->read().scroll_anim.running);
  // The remaining time would have carried a live animation to 0, so an unchanged offset shows it
  // was dropped.
  EXPECT_EQ(w.distance(), left);
}

TEST(NewsPanel, ASecondCollapseReplacesTheFirstTask) {
  ScrolledFeed w;
  w.collapse_first();
  // Scheduled before the clock moves, while the first task is still waiting. Had both survived,
  // the first would have brought the list to 0.
  w.panel->update(*w.env.t, [](NewsPanel& p, auto& c) { p.schedule_scroll_into_view(5, c); });
  w.env.advance(std::chrono::milliseconds(700));
  // Post 5 was already in view: nothing scrolled; the first task never ran.
  EXPECT_GT(w.distance(), 100);
}

TEST(NewsPanel, FarPostsWaitForTheirBackgrounds) {
  NewsWindow w(400);
  std::vector<qh_core::content::NewsItem> items;
  for (int i = 0; i < 30; ++i)
    items.push_back(item("Пост " + std::to_string(i), "Текст", {"https://cdn.example.org/" + std::to_string(i) + ".bmp"}));
  w.load(items);
  w.env.run();
  // Looks through the recorded calls for the exact URL. The posts stay collapsed and the fetches
  // unanswered; what matters is which backgrounds were asked for.
  auto requested = [&](int i) {
    for (const auto& a : w.env.core->fetch_bytes_op.args())
      if (std::get<0>(a) == "https://cdn.example.org/" + std::to_string(i) + ".bmp") return true;
    return false;
  };
  EXPECT_TRUE(requested(0));
  EXPECT_FALSE(requested(29));
  // An offset far beyond any real height reaches the last post without the test knowing how tall
  // the feed is.
  w.panel->read().scroll.set_offset({0, 1e6f});
  w.env.refresh();
  w.env.run();
  EXPECT_TRUE(requested(29));
}

TEST(NewsPanel, AnimatedPicturesPlayAndRestWhileHidden) {
  NewsWindow w(900);
  w.env.core->fetch_bytes_op.answer_always(qh_core::RemoteImage{gif(), qh_core::ImageKind::Gif});
  w.load({item("Обновление", "Текст", {"https://cdn.example.org/a.gif"})});
  w.env.stores().news.update(*w.env.t, [](auto& s, auto& c) { s.toggle_post(0, c); });
  w.env.run();
  w.env.run();
  ASSERT_TRUE(w.env.bounds("news-image-img#0"));
  // Returns the image's address, so two frames are told apart by identity and not by their pixels.
  auto shown = [&] { return w.env.box("news-image-img#0")->element->source_image.get(); };
  const auto* first = shown();
  // Passes the first 100 ms delay but not the second. With two frames, 210 ms would have come back
  // round to the first image.
  w.env.advance(std::chrono::milliseconds(110));
  EXPECT_NE(shown(), first) << "the next frame after its delay";
  w.env.win().hide();
  w.env.run();
  // Counted after the run, so a redraw caused by hiding itself is not held against the animation.
  const auto frames = w.env.win().frame_count();
  w.env.advance(std::chrono::seconds(2));
  EXPECT_EQ(w.env.win().frame_count(), frames) << "no frames while hidden";
}

}  // namespace

}  // namespace QH_TEST_FILE
