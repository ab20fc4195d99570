// What the GL renderer redraws between two frames, without GL: the items of a
// scene, where two item lists differ, how much of the window that is, what a
// kept layer holds and what held still since the last frame.
#include "gl/frame_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qh_gui::detail {
namespace QH_TEST_FILE {
namespace {

Primitive quad(float x, float y, float w, float h, Rgba c = {1, 0, 0, 1}) {
  return Quad{.bounds = {x, y, w, h}, .background = c};
}

Primitive layer(float x, float y, float w, float h) {
  return LayerBegin{.opacity = 0.5f, .bounds = {x, y, w, h}};
}

// A glyph run's footprint as the renderer's atlas would give it: here the
// run's origin and a fixed size, so that tests need no fonts.
Bounds glyphs_at_origin(const GlyphRun& run, float) { return {run.origin.x, run.origin.y, 10, 10}; }

std::vector<Item> items(const std::vector<Primitive>& prims, float scale = 1) {
  return items_of(prims, scale, glyphs_at_origin);
}

TEST(FrameChanges, ItemsAreTopLevelPrimitivesAndWholeLayerGroups) {
  const std::vector<Primitive> prims{quad(0, 0, 10, 10), layer(20, 20, 10, 10), quad(20, 20, 5, 5),
                                     layer(22, 22, 2, 2), LayerEnd{}, LayerEnd{}, quad(40, 40, 10, 10)};
  const std::vector<Item> it = items(prims);
  ASSERT_EQ(it.size(), 3u);
  EXPECT_EQ(it[0].begin, 0u);
  EXPECT_EQ(it[0].end, 1u);
  EXPECT_EQ(it[1].begin, 1u);
  EXPECT_EQ(it[1].end, 6u);  // the nested group belongs to the outer one
  EXPECT_EQ(it[2].begin, 6u);
  EXPECT_EQ(it[2].end, 7u);
}

TEST(FrameChanges, FootprintsReachTwoDevicePixelsBeyondWithinTheClip) {
  GlyphRun run;
  run.origin = {50, 60};
  const struct {
    std::string name;
    Primitive prim;
    float scale;
    Bounds expected;
  } cases[] = {
      {"a quad, two pixels around", quad(10, 10, 20, 20), 1, {8, 8, 24, 24}},
      {"at scale 2, one point around", quad(10, 10, 20, 20), 2, {9, 9, 22, 22}},
      {"clipped to its clip and two pixels",
       Quad{.bounds = {10, 10, 20, 20}, .clip = Bounds{0, 0, 15, 100}}, 1, {8, 8, 9, 24}},
      {"a glyph run where its bitmaps go", run, 1, {48, 58, 14, 14}},
      {"a layer group as transformed",
       LayerBegin{.transform = {.translate = {100, 0}}, .bounds = {0, 0, 10, 10}}, 1, {98, -2, 14, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(footprint(c.prim, c.scale, glyphs_at_origin), c.expected);
  }
  // A blurred shadow reaches three deviations and a step of its mask beyond.
  const Bounds blurred = footprint(Shadow{.bounds = {100, 100, 10, 10}, .blur_radius = 4}, 1, glyphs_at_origin);
  EXPECT_LT(blurred.x, 100 - 3 * 4);
  EXPECT_GT(blurred.x + blurred.width, 110 + 3 * 4);
}

TEST(FrameChanges, ChangesAreTheFootprintsOfItemsWithoutAMatch) {
  const Primitive a = quad(0, 0, 10, 10), b = quad(20, 0, 10, 10), c = quad(40, 0, 10, 10), d = quad(60, 0, 10, 10);
  const Primitive b2 = quad(20, 0, 10, 10, {0, 1, 0, 1});
  const auto fp = [](const Primitive& p) { return footprint(p, 1, glyphs_at_origin); };
  const struct {
    std::string name;
    std::vector<Primitive> before, after;
    std::vector<Bounds> expected;
  } cases[] = {
      {"nothing changed", {a, b, c}, {a, b, c}, {}},
      {"one recoloured", {a, b, c}, {a, b2, c}, {fp(b), fp(b2)}},
      {"one inserted", {a, c}, {a, b, c}, {fp(b)}},
      {"one removed", {a, b, c}, {a, c}, {fp(b)}},
      {"one added at the end", {a, b}, {a, b, d}, {fp(d)}},
      {"all replaced", {a, b}, {c, d}, {fp(a), fp(c), fp(b), fp(d)}},
      {"from nothing", {}, {a}, {fp(a)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(changes(k.before, items(k.before), k.after, items(k.after)), k.expected);
  }
}

TEST(FrameChanges, DeviceRectanglesCountRowsFromTheBottomAndMergeWhenCheap) {
  const struct {
    std::string name;
    std::vector<Bounds> damage;
    float scale;
    std::vector<DeviceRect> expected;
  } cases[] = {
      {"a pixel more on each side, rows from the bottom", {{10, 10, 20, 20}}, 1, {{9, 69, 22, 22}}},
      {"at scale 2", {{10, 10, 20, 20}}, 2, {{19, 139, 42, 42}}},
      {"cut at the edges", {{-10, -10, 20, 20}}, 1, {{0, 89, 11, 11}}},
      {"outside: none", {{200, 200, 10, 10}}, 1, {}},
      {"two close ones merge", {{0, 0, 10, 10}, {12, 0, 10, 10}}, 1, {{0, 89, 23, 11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int side = static_cast<int>(100 * c.scale);
    EXPECT_EQ(device_rects(c.damage, c.scale, side, side), c.expected);
  }
  // Far apart on a large target: each drawn on its own.
  EXPECT_EQ(device_rects({{0, 0, 10, 10}, {900, 900, 10, 10}}, 1, 1000, 1000).size(), 2u);
  // Many are merged into a few.
  std::vector<Bounds> many;
  for (int i = 0; i < 20; ++i) many.push_back({static_cast<float>(i * 100), 0, 4, 4});
  EXPECT_LE(device_rects(many, 1, 2000, 100).size(), 8u);
}

TEST(FrameChanges, MostOfTheWindowIsMoreThanSixTenthsAndSmallAnEighth) {
  const struct {
    int w, h;
    bool most, small;
  } cases[] = {
      {100, 60, false, false},  // 6000 of 10000: not more than six tenths
      {100, 61, true, false},
      {100, 12, false, true},   // 1200 of 10000: up to an eighth
      {100, 13, false, false},
      {0, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<DeviceRect> rects{{0, 0, c.w, c.h}};
    EXPECT_EQ(covers_most(rects, 100, 100), c.most);
    EXPECT_EQ(small_part(rects, 100, 100), c.small);
  }
}

TEST(FrameChanges, TileCoverStacksRunsOfTouchedTiles) {
  // A 64 × 64 square at the top left of a 128 × 128 target touches four
  // tiles (and the pixel around it a fifth row and column).
  const std::vector<Primitive> prims{quad(10, 10, 40, 40)};
  EXPECT_EQ(tile_cover(items(prims), 1, 128, 128), (std::vector<DeviceRect>{{0, 64, 64, 64}}));
  const std::vector<Primitive> two{quad(4, 4, 10, 10), quad(100, 100, 10, 10)};
  EXPECT_EQ(tile_cover(items(two), 1, 128, 128), (std::vector<DeviceRect>{{96, 0, 32, 32}, {0, 96, 32, 32}}));
}

TEST(FrameChanges, WithoutCutsHolesIntoRectangles) {
  const struct {
    std::string name;
    std::vector<DeviceRect> rects, holes, expected;
  } cases[] = {
      {"no overlap", {{0, 0, 10, 10}}, {{20, 20, 5, 5}}, {{0, 0, 10, 10}}},
      {"a hole in the middle", {{0, 0, 10, 10}}, {{4, 4, 2, 2}},
       {{0, 0, 10, 4}, {0, 6, 10, 4}, {0, 4, 4, 2}, {6, 4, 4, 2}}},
      {"covered whole", {{2, 2, 4, 4}}, {{0, 0, 10, 10}}, {}},
      {"a strip off the top", {{0, 0, 10, 10}}, {{0, 8, 10, 5}}, {{0, 0, 10, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without(c.rects, c.holes), c.expected);
  }
}

TEST(FrameChanges, KeptItemsHoldWhatTheyKeptAndSayWhereItDiffers) {
  const std::vector<Primitive> prims{quad(0, 0, 100, 100), quad(10, 10, 5, 5), quad(30, 30, 5, 5)};
  const std::vector<Item> all = items(prims);
  KeptItems kept;
  EXPECT_FALSE(kept.holds(prims, std::span(all).subspan(1)));
  kept.keep(prims, std::span(all).subspan(1), 1, 128, 128);
  EXPECT_TRUE(kept.holds(prims, std::span(all).subspan(1)));
  EXPECT_EQ(kept.items.front().begin, 0u);  // its own copy, counted from its first
  // Where the layer can hold pixels: the tiles under the items it keeps.
  EXPECT_EQ(kept.cover, (std::vector<DeviceRect>{{0, 64, 64, 64}}));
  // The same items at other places in a later scene are still held.
  const std::vector<Primitive> later{quad(0, 0, 100, 100), quad(1, 1, 1, 1), quad(10, 10, 5, 5), quad(30, 30, 5, 5)};
  const std::vector<Item> later_items = items(later);
  EXPECT_TRUE(kept.holds(later, std::span(later_items).subspan(2)));
  EXPECT_FALSE(kept.holds(later, std::span(later_items).subspan(1)));
  EXPECT_EQ(kept.changes_to(later, std::span(later_items).subspan(1)), std::vector<Bounds>{later_items[1].footprint});
  kept.clear();
  EXPECT_FALSE(kept.holds(prims, std::span(all).subspan(1)));
}

Scene scene_of(const std::vector<Primitive>& prims, std::optional<std::size_t> backdrop_end) {
  Scene s;
  for (std::size_t i = 0; i < prims.size(); ++i) {
    if (backdrop_end && i == *backdrop_end) s.mark_backdrop_end();
    s.push_quad(std::get<Quad>(prims[i]));
  }
  if (backdrop_end && *backdrop_end == prims.size()) s.mark_backdrop_end();
  return s;
}

TEST(FrameChanges, TheLastFrameIsHeldUntilForgottenAndMatchesOnlyItsOwnViewport) {
  LastFrame last;
  EXPECT_FALSE(last.held());
  EXPECT_FALSE(last.matches({100, 100}, 1, {0, 0, 0, 1}));
  const Scene s = scene_of({quad(0, 0, 10, 10)}, std::nullopt);
  last.record(s, items(s.primitives()), {100, 100}, 1);
  EXPECT_TRUE(last.held());
  const struct {
    std::string name;
    Size viewport;
    float scale;
    Rgba clear;
    bool matches;
  } cases[] = {
      {"the same", {100, 100}, 1, {0, 0, 0, 1}, true},
      {"another size", {100, 90}, 1, {0, 0, 0, 1}, false},
      {"another scale", {100, 100}, 2, {0, 0, 0, 1}, false},
      {"another clear colour", {100, 100}, 1, {1, 1, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last.matches(c.viewport, c.scale, c.clear), c.matches);
  }
  // A framebuffer that lost its frame holds none to show again.
  last.forget();
  EXPECT_FALSE(last.held());
  EXPECT_FALSE(last.matches({100, 100}, 1, {0, 0, 0, 1}));
}

TEST(FrameChanges, WhatHeldStillSinceTheLastFrame) {
  // A backdrop of two items that moves, a panel and a button above it.
  const Primitive panel = quad(10, 10, 80, 80), button = quad(20, 20, 10, 10);
  const Primitive hovered = quad(20, 20, 10, 10, {0, 1, 0, 1});
  const auto frame = [&](float snow, const Primitive& b) {
    return scene_of({quad(0, 0, 100, 100), quad(snow, snow, 2, 2), panel, b}, 2);
  };
  LastFrame last;
  const Scene first = frame(5, button);
  last.record(first, items(first.primitives()), {100, 100}, 1);
  const struct {
    std::string name;
    Scene next;
    std::size_t still;  // of the backdrop's two
    bool held_above;
  } cases[] = {
      {"nothing moved", frame(5, button), 2, true},
      {"the snow moved", frame(6, button), 1, true},
      {"the button changed", frame(5, hovered), 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Item> next = items(c.next.primitives());
    EXPECT_EQ(last.still_items(c.next.primitives(), next, 2), c.still);
    EXPECT_EQ(last.held_above(c.next.primitives(), std::span(next).subspan(2)), c.held_above);
    EXPECT_EQ(last.changes_to(c.next.primitives(), next).empty(), c.still == 2 && c.held_above);
  }
  // Without a backdrop marked on the last frame nothing counts as held.
  const Scene unmarked = scene_of({quad(0, 0, 100, 100), panel}, std::nullopt);
  last.record(unmarked, items(unmarked.primitives()), {100, 100}, 1);
  const std::vector<Item> again = items(unmarked.primitives());
  EXPECT_FALSE(last.held_above(unmarked.primitives(), std::span(again).subspan(1)));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui::detail
