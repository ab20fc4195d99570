// Embedded pictures: decoded once and kept while drawn; once a window has
// gone, pictures nothing else holds are let go and decoded again when next
// asked for, and refusals stay remembered.
#include "qh_gui/asset_images.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "qh_gui/diagnostics.hpp"
#include "qh_gui/headless.hpp"
#include "qh_gui/window.hpp"
#include "test_pictures.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

class MapAssets final : public AssetSource {
 public:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return std::span<const std::uint8_t>(it->second);
  }
};

std::vector<std::uint8_t> picture(std::uint8_t blue) {
  return test_pictures::png(4, 3, [blue](int x, int y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 80), blue};
  });
}

// A picture that cannot be shown is told to the program's sink, once.
TEST(AssetImages, ARefusalGoesToTheDiagnosticSink) {
  std::vector<std::pair<DiagnosticLevel, std::string>> lines;
  set_diagnostic_sink([&](DiagnosticLevel level, std::string_view line) { lines.emplace_back(level, line); });
  auto assets = std::make_shared<MapAssets>();
  assets->files["broken.png"] = {1, 2, 3};
  AssetImageProvider provider(assets);
  EXPECT_EQ(provider.image("missing.png"), nullptr);
  EXPECT_EQ(provider.image("missing.png"), nullptr);
  EXPECT_EQ(provider.image("broken.png"), nullptr);
  set_diagnostic_sink({});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(DiagnosticLevel::Warning, std::string("picture missing.png not shown: no such asset")));
  EXPECT_EQ(lines[1].first, DiagnosticLevel::Warning);
  EXPECT_TRUE(lines[1].second.starts_with("picture broken.png not shown: ")) << lines[1].second;
}

TEST(AssetImages, ReleaseDropsOnlyPicturesNothingHolds) {
  auto assets = std::make_shared<MapAssets>();
  assets->files["held.png"] = picture(10);
  assets->files["loose.png"] = picture(200);
  assets->files["broken.png"] = {1, 2, 3};
  AssetImageProvider provider(assets);

  const auto held = provider.image("held.png");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(provider.image("held.png"), held);  // kept between asks
  auto loose = provider.image("loose.png");
  ASSERT_NE(loose, nullptr);
  const auto loose_id = loose->id();
  const std::vector<std::uint8_t> loose_pixels(loose->pixels().begin(), loose->pixels().end());
  const auto loose_width = loose->width();
  EXPECT_EQ(provider.image("broken.png"), nullptr);

  provider.release_unused();  // `loose` is still held here
  EXPECT_EQ(provider.image("loose.png")->id(), loose_id);

  const std::weak_ptr<const RenderImage> gone = loose;
  loose.reset();
  provider.release_unused();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(provider.image("held.png"), held);
  const auto again = provider.image("loose.png");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id(), loose_id);  // decoded anew, the same picture
  EXPECT_EQ(again->width(), loose_width);
  EXPECT_EQ(std::vector<std::uint8_t>(again->pixels().begin(), again->pixels().end()), loose_pixels);
  EXPECT_EQ(provider.image("broken.png"), nullptr);
}

// Counts the releases the application asks for.
class CountingImages final : public ImageProvider {
 public:
  int releases = 0;
  [[nodiscard]] std::shared_ptr<const RenderImage> image(std::string_view) override { return nullptr; }
  [[nodiscard]] std::shared_ptr<const RenderImage> svg(std::string_view, Size, float) override { return nullptr; }
  void release_unused() override { ++releases; }
};

// Once the renderer holds a picture as a texture, the picture's own pixels
// go; asked for again (the texture gone, or another window), they are
// decoded anew from the asset, the same as before. Pictures that can't be
// made again keep theirs.
TEST(AssetImages, PixelsLetGoAreDecodedAgainTheSame) {
  auto assets = std::make_shared<MapAssets>();
  assets->files["p.png"] = picture(90);
  AssetImageProvider provider(assets);
  const auto image = provider.image("p.png");
  ASSERT_NE(image, nullptr);
  const std::vector<std::uint8_t> first = image->pixels();
  ASSERT_EQ(first.size(), 4u * 3u * 4u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    image->release_pixels();
    EXPECT_FALSE(image->holds_pixels());
    EXPECT_EQ(image->pixels(), first);
    EXPECT_TRUE(image->holds_pixels());
  }
  EXPECT_EQ(provider.image("p.png"), image);

  const auto plain = RenderImage::from_rgba(4, 3, first);
  const std::vector<std::uint8_t> plain_pixels = plain->pixels();
  plain->release_pixels();
  EXPECT_TRUE(plain->holds_pixels());
  EXPECT_EQ(plain->pixels(), plain_pixels);
}

// A picture whose remake fails or changes size stays its size, transparent.
TEST(AssetImages, ARemakeThatFailsLeavesAClearPictureOfItsSize) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> remade;
  };
  for (const Case& c : {Case{"fails", {}}, Case{"other size", std::vector<std::uint8_t>(8, 255)}}) {
    SCOPED_TRACE(c.name);
    const auto image =
        RenderImage::remakeable(2, 2, std::vector<std::uint8_t>(16, 255), [remade = c.remade] { return remade; });
    image->release_pixels();
    EXPECT_EQ(image->pixels(), std::vector<std::uint8_t>(16, 0));
  }
}

TEST(AssetImages, TheApplicationReleasesWhenAWindowGoes) {
  TestApp t;
  auto images = std::make_shared<CountingImages>();
  t->global_or_default<ElementServices>().images = images;
  const WindowOptions options{.bounds = WindowBounds::centered({200, 100}),
                              .titlebar = std::nullopt,
                              .kind = WindowKind::PopUp,
                              .movable = false,
                              .resizable = false,
                              .minimizable = false};
  auto first = t->open_window(options, [](Window&, App&) { return AnyView(); });
  auto second = t->open_window(options, [](Window&, App&) { return AnyView(); });
  ASSERT_TRUE(first && second);
  t.run_until_parked();
  EXPECT_EQ(images->releases, 0);  // drawing alone releases nothing
  (void)t->update_window(*first, [](Window& w, App&) { w.remove(); });
  t.run_until_parked();
  EXPECT_EQ(images->releases, 1);
  EXPECT_EQ(t->windows().size(), 1u);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
