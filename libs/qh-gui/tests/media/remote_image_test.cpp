// Pictures from addresses: scaling to the box, GIF frames and delays, one
// fetch per address and one decode per size, failures that stay, the
// element's states and GIF playback on the virtual clock, eviction.
#include "qh_gui/remote_image.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"
#include "test_pictures.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using namespace test_pictures;
using std::chrono::milliseconds;
using Fetched = std::expected<std::vector<std::uint8_t>, std::string>;

// Red in the left quarter, green in the middle half, blue in the right quarter.
Pixels stripes(int w, int h) {
  auto bytes = png(w, h, [w](int x, int) -> std::array<std::uint8_t, 3> {
    if (x < w / 4) return {255, 0, 0};
    if (x >= w - w / 4) return {0, 0, 255};
    return {0, 255, 0};
  });
  return *decode_image(bytes);
}

TEST(FitPixelsTest, ScalesDownToTheBox) {
  struct Case {
    const char* name;
    int w, h, box_w, box_h;
    ObjectFit fit;
    int out_w, out_h;
  };
  const std::vector<Case> cases = {
      {"contain keeps a small picture", 50, 40, 100, 100, ObjectFit::Contain, 50, 40},
      {"contain shrinks a wide one", 400, 200, 100, 100, ObjectFit::Contain, 100, 50},
      {"cover crops and fills", 400, 200, 100, 100, ObjectFit::Cover, 100, 100},
      {"cover enlarges a small one", 40, 20, 60, 60, ObjectFit::Cover, 60, 60},
      {"fill stretches", 400, 200, 30, 90, ObjectFit::Fill, 30, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels out = fit_pixels(stripes(c.w, c.h), c.box_w, c.box_h, c.fit);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
  }
  // Cover takes the centre: the middle half of a 2:1 picture, all green.
  const Pixels centre = fit_pixels(stripes(400, 200), 100, 100, ObjectFit::Cover);
  EXPECT_EQ(pixel(centre, 0, 50), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(centre, 99, 50), (std::vector<int>{0, 255, 0, 255}));
  const Pixels whole = fit_pixels(stripes(400, 200), 100, 100, ObjectFit::Contain);
  EXPECT_EQ(pixel(whole, 0, 25)[0], 255);  // contain keeps the red edge
}

Bytes three_frame_gif() {
  return make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 0), 0, DISPOSE_DO_NOT},
                         {0, 0, 4, 2, std::vector<GifPixelType>(8, 1), 1, DISPOSE_DO_NOT},
                         {0, 0, 4, 2, std::vector<GifPixelType>(8, 2), 30, DISPOSE_DO_NOT}});
}

TEST(DecodeForDisplayTest, GifFramesKeepTheirDelaysAndUnsetOnesBecome100Ms) {
  auto anim = decode_for_display(three_frame_gif(), 8, 4, ObjectFit::Fill);
  ASSERT_TRUE(anim.has_value()) << anim.error().message;
  ASSERT_TRUE(anim->is_animated());
  ASSERT_EQ(anim->frames.size(), 3u);
  EXPECT_EQ(anim->frames[0]->width(), 8);  // scaled to the box
  EXPECT_EQ(anim->natural_size, (Size{4, 2}));
  EXPECT_EQ(anim->delays, (std::vector<Duration>{milliseconds(100), milliseconds(100), milliseconds(300)}));
  // Playback loops over 500 ms.
  EXPECT_EQ(anim->frame_at(milliseconds(0)).first, 0u);
  EXPECT_EQ(anim->frame_at(milliseconds(150)).first, 1u);
  EXPECT_EQ(anim->frame_at(milliseconds(150)).second, std::optional<Duration>(milliseconds(50)));
  EXPECT_EQ(anim->frame_at(milliseconds(499)).first, 2u);
  EXPECT_EQ(anim->frame_at(milliseconds(500)).first, 0u);
  EXPECT_EQ(anim->byte_size(), 3u * 8 * 4 * 4);

  auto still = decode_for_display(make_gif(4, 2, {{0, 0, 4, 2, std::vector<GifPixelType>(8, 2), 10, DISPOSE_DO_NOT}}),
                                  4, 2, ObjectFit::Contain);
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->is_animated());
  EXPECT_EQ(still->frame_at(milliseconds(1234)).second, std::nullopt);

  EXPECT_FALSE(decode_for_display(Bytes{'n', 'o', 'p', 'e'}, 4, 4, ObjectFit::Cover).has_value());
}

// Addresses the test answers, at once or when it says so.
struct FakeWeb {
  std::map<std::string, Bytes> pages;
  std::vector<std::string> asked;
  bool hold = false;
  std::vector<std::pair<std::string, OneshotSender<Fetched>>> held;

  ImageFetcher fetcher() {
    return [this](std::string url, App& cx) -> Task<Fetched> {
      asked.push_back(url);
      if (hold) {
        auto [tx, rx] = cx.oneshot<Fetched>();
        held.emplace_back(url, std::move(tx));
        auto answer = co_await rx;
        co_return answer ? std::move(*answer) : Fetched(std::unexpected("dropped"));
      }
      auto it = pages.find(url);
      if (it == pages.end()) co_return std::unexpected("404");
      co_return it->second;
    };
  }
  void release_all() {
    for (auto& [url, tx] : held) {
      auto it = pages.find(url);
      tx.send(it == pages.end() ? Fetched(std::unexpected("404")) : Fetched(it->second));
    }
    held.clear();
  }
};

struct Gallery {
  std::function<Element(Window&)> build;
  Element render(Window& w, Context<Gallery>&) { return build(w); }
};

class RemoteImageTest : public testing::Test {
 protected:
  void SetUp() override {
    web.pages["https://x/a.png"] = png(40, 20, [](int, int) { return std::array<std::uint8_t, 3>{0, 128, 255}; });
    web.pages["https://x/anim.gif"] = three_frame_gif();
  }
  RemoteImages& install(RemoteImagesOptions options = {}) {
    t->set_global(RemoteImages(web.fetcher(), options));
    return t->global<RemoteImages>();
  }
  WindowHandle open(std::function<Element(Window&)> build) {
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({200, 200})},
                                 [build = std::move(build)](Window&, App& cx) {
                                   return AnyView(cx.new_entity<Gallery>([&](auto&) { return Gallery{build}; }));
                                 });
    EXPECT_TRUE(handle.has_value());
    t.run_until_parked();
    return *handle;
  }
  Window& window(WindowHandle h) { return *t->find_window(h); }
  std::vector<ImageSprite> images(WindowHandle h) { return window(h).last_scene().all<ImageSprite>(); }
  bool shows(WindowHandle h, std::string_view id) { return window(h).last_layout()->find(id) != nullptr; }

  static RemoteImageOptions states(Size size) {
    return {.size = size,
            .fit = ObjectFit::Cover,
            .loading = [] { return div().id("loading"); },
            .error = [] { return div().id("broken"); },
            .placeholder = [] { return div().id("empty"); }};
  }

  TestApp t;
  FakeWeb web;
};

TEST_F(RemoteImageTest, OneFetchPerAddressAndOneDecodePerSizeThenTheWindowDrawsIt) {
  RemoteImages& cache = install();
  web.hold = true;
  auto h = open([](Window& w) {
    return div().flex_col()
        .child(remote_img(w, "https://x/a.png", states({20, 10})).size(px(20), px(10)))
        .child(remote_img(w, "https://x/a.png", states({8, 8})).size(px(8), px(8)));
  });
  EXPECT_TRUE(shows(h, "loading"));
  EXPECT_EQ(web.asked.size(), 1u);
  // Frames drawn while waiting ask again, without fetching again.
  window(h).refresh();
  t.run_until_parked();
  EXPECT_EQ(cache.fetches_started(), 1u);
  web.release_all();
  t.run_until_parked();
  EXPECT_EQ(cache.decodes_started(), 2u);
  EXPECT_FALSE(shows(h, "loading"));
  const auto drawn = images(h);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].image->width(), 20);  // decoded at the size shown
  EXPECT_EQ(drawn[1].image->width(), 8);
  EXPECT_EQ(cache.natural_size("https://x/a.png"), (Size{40, 20}));
  EXPECT_EQ(cache.total_bytes(), (20u * 10 + 8 * 8) * 4);
}

TEST_F(RemoteImageTest, AFailedAddressStaysFailedForEverySize) {
  RemoteImages& cache = install();
  int size = 10;
  auto h = open([&](Window& w) { return remote_img(w, "https://x/missing.png", states({float(size), 10})); });
  EXPECT_TRUE(shows(h, "broken"));
  size = 30;
  window(h).refresh();
  t.run_until_parked();
  EXPECT_TRUE(shows(h, "broken"));
  EXPECT_EQ(cache.fetches_started(), 1u);
  EXPECT_EQ(cache.decodes_started(), 0u);
}

TEST_F(RemoteImageTest, PlaceholderWithoutAnAddressAndWithoutTheCache) {
  auto h = open([](Window& w) {
    return div().child(remote_img(w, "", states({10, 10}))).child(remote_img(w, "https://x/a.png", states({10, 10})));
  });
  EXPECT_TRUE(shows(h, "empty"));
  EXPECT_TRUE(shows(h, "broken"));  // no RemoteImages global: nothing can load
  EXPECT_TRUE(web.asked.empty());
}

TEST_F(RemoteImageTest, WithoutASizeItDecodesAtTheSizeLaidOut) {
  RemoteImages& cache = install();
  auto h = open([](Window& w) {
    RemoteImageOptions o = states({});
    o.size.reset();
    o.id = "pic";
    return div().child(remote_img(w, "https://x/a.png", o).size(px(30), px(12)));
  });
  EXPECT_EQ(cache.decodes_started(), 1u);
  const auto drawn = images(h);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].image->width(), 30);
  EXPECT_EQ(drawn[0].image->height(), 12);
}

TEST_F(RemoteImageTest, AnElementNeverLaidOutDoesNotKeepTheWindowDrawing) {
  install();
  auto h = open([](Window& w) {
    RemoteImageOptions o = states({});
    o.size.reset();
    o.id = "pic";
    (void)remote_img(w, "https://x/a.png", o);  // built, but not put in the tree
    return div();
  });
  const auto frames = window(h).frame_count();
  t.advance_clock(std::chrono::seconds(1));
  EXPECT_EQ(window(h).frame_count(), frames);
  EXPECT_TRUE(web.asked.empty());
}

TEST_F(RemoteImageTest, AGifPlaysOnTheClockAndStopsCostingFramesWhenGone) {
  install();
  bool shown = true;
  std::optional<Entity<Gallery>> view;
  auto h = open([&](Window& w) {
    return shown ? remote_img(w, "https://x/anim.gif", states({4, 2})).size(px(4), px(2)) : div();
  });
  auto frame_id = [&] { return images(h).at(0).image->id(); };
  const auto first = frame_id();
  t.advance_clock(milliseconds(99));
  EXPECT_EQ(frame_id(), first);
  t.advance_clock(milliseconds(1));
  const auto second = frame_id();
  EXPECT_NE(second, first);
  t.advance_clock(milliseconds(100));
  const auto third = frame_id();
  EXPECT_NE(third, second);
  t.advance_clock(milliseconds(300));
  EXPECT_EQ(frame_id(), first);  // looped
  // Frames come only when one is due: about one per frame change.
  const auto frames = window(h).frame_count();
  t.advance_clock(milliseconds(500));
  EXPECT_LE(window(h).frame_count() - frames, 4u);
  shown = false;
  window(h).refresh();
  t.run_until_parked();
  t.advance_clock(milliseconds(600));
  const auto idle = window(h).frame_count();
  t.advance_clock(std::chrono::seconds(5));
  EXPECT_EQ(window(h).frame_count(), idle);
}

TEST_F(RemoteImageTest, PicturesNotLookedUpLatelyAreEvictedAboveTheBudget) {
  web.pages["https://x/b.png"] = web.pages["https://x/a.png"];
  web.pages["https://x/c.png"] = web.pages["https://x/a.png"];
  RemoteImages& cache = install({.budget_bytes = 20 * 10 * 4});
  std::string url = "https://x/a.png";
  auto h = open([&](Window& w) { return remote_img(w, url, states({20, 10})).size(px(20), px(10)); });
  auto show = [&](std::string u) {
    url = std::move(u);
    window(h).refresh();
    t.run_until_parked();
  };
  EXPECT_EQ(cache.total_bytes(), 800u);
  // Over the budget, but a.png was looked up since the last pass: kept.
  show("https://x/b.png");
  EXPECT_EQ(cache.total_bytes(), 1600u);
  // The next pass drops it (b.png was looked up since, so it stays).
  show("https://x/c.png");
  EXPECT_EQ(cache.total_bytes(), 1600u);
  show("https://x/a.png");
  EXPECT_EQ(cache.decodes_started(), 4u);  // decoded again from the kept bytes
  EXPECT_EQ(cache.fetches_started(), 3u);
  EXPECT_EQ(images(h).size(), 1u);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
