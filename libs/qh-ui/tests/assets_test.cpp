/*
 * Checks the table of files built into the program against a fixed list of paths and against the
 * source files on disk. The first tests cover the table itself: its order, bytes, digests and
 * times. The next cover the two ways into it, looking up one path and listing by prefix. The last
 * read the headers of the fonts, pictures, icons and sounds to see that they have the form their
 * readers need. The path list drives several of these tests, so adding or removing an asset means
 * changing it along with the counts in the listing test.
 */
#include "qh_ui/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace QH_TEST_FILE {
namespace {

using qh_ui::assets::AssetFile;
using qh_ui::assets::Assets;

// The table's paths, in the order the interface relies on.
constexpr std::string_view k_paths[] = {
    "fonts/OFL.txt",           "fonts/Onest-Bold.ttf",        "fonts/Onest-Medium.ttf",
    "fonts/Onest-Regular.ttf", "fonts/Onest-SemiBold.ttf",    "fx/glow-main.png",
    "fx/glow-splash.png",      "fx/logo-full-glow-hover.png", "fx/logo-full-glow.png",
    "fx/logo-glow-splash.png", "fx/status-halo.png",          "fx/tint-main.png",
    "fx/tint-splash.png",      "icons/box.svg",               "icons/check.svg",
    "icons/chevron-down.svg",  "icons/chevron-left.svg",      "icons/chevron-up.svg",
    "icons/close-12.svg",      "icons/discord.svg",           "icons/file-text-empty.svg",
    "icons/file-text.svg",     "icons/folder.svg",            "icons/layers.svg",
    "icons/logout.svg",        "icons/message-square.svg",    "icons/minimize.svg",
    "icons/play.svg",          "icons/plus.svg",              "icons/rotate-ccw.svg",
    "icons/settings.svg",      "icons/sparkles.svg",          "icons/spinner.svg",
    "icons/telegram.svg",      "icons/trash.svg",             "icons/wifi-off.svg",
    "icons/wiki.svg",          "icons/wrench.svg",            "icons/x-thick.svg",
    "icons/x.svg",             "images/logo-full.png",        "images/logo.png",
    "images/mojang.svg",       "sounds/click.mp3",            "sounds/redirect.mp3",
    "sounds/start.mp3",
};

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A file that can't be opened gives an empty result, which the caller has to check for.
std::vector<std::uint8_t> read_source(std::string_view path) {
  std::ifstream in(std::string(QH_UI_ASSET_DIR) + "/" + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, highest first, so 00 01 00 00 gives 0x00010000. The bytes are widened before
// the shift, as a shift by 24 could otherwise reach the sign bit of an int. The caller makes sure
// that four bytes are there.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(AssetsTable, ListsThePathsInOrder) {
  const auto files = Assets::files();
  // The size has to match before the loop, which indexes the path list with the table's positions.
  ASSERT_EQ(files.size(), std::size(k_paths));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, k_paths[i]) << "record " << i;
  }
  // The order is by character code: "icons/x-thick.svg" comes before "icons/x.svg" because '-'
  // sorts before '.'. Once the table is sorted, comparing neighbours is enough to find duplicates.
  EXPECT_TRUE(std::ranges::is_sorted(files, {}, &AssetFile::path));
  EXPECT_EQ(std::ranges::adjacent_find(files, {}, &AssetFile::path), files.end());
}

TEST(AssetsTable, EmbedsEachFileWithItsDigestAndTime) {
  for (const auto path : k_paths) {
    SCOPED_TRACE(path);
    const auto file = Assets::get(path);
    ASSERT_TRUE(file.has_value());
    const auto source = read_source(path);
    // An empty source would mean that the file wasn't found, and the comparison below would say
    // nothing about the embedded bytes.
    ASSERT_FALSE(source.empty());
    const auto bytes = Assets{}.load(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), source.size());
    EXPECT_TRUE(std::ranges::equal(*bytes, source));
    // Handed out, never copied: every lookup gives the same static bytes.
    EXPECT_EQ(bytes->data(), file->contents.data());
    EXPECT_EQ(Assets{}.load(path)->data(), bytes->data());

    // The digest is computed anew from the file on disk, so a stale one in the table shows up.
    std::array<std::uint8_t, 32> digest{};
    SHA256(source.data(), source.size(), digest.data());
    EXPECT_EQ(file->digest, digest);
    ASSERT_TRUE(file->last_modified.has_value());
    EXPECT_GT(*file->last_modified, 1'600'000'000U);
  }
}

// A lookup turns backslashes into slashes and otherwise wants the exact path. Letter case, a
// leading slash or "./", doubled slashes, blanks and percent codes are not evened out, and a
// directory name finds nothing. The case with a length of 12 takes in the zero byte after the 11
// characters of "icons/x.svg", to show that the lookup compares the whole view and doesn't stop at
// a zero.
TEST(AssetsLookup, FindsOnlyExactPaths) {
  const auto x = Assets::get("icons/x.svg");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->path, "icons/x.svg");

  const struct {
    std::string_view path;
    std::string_view found;  // empty: nothing
  } cases[] = {
      {"icons\\x.svg", "icons/x.svg"},
      {"fonts\\Onest-Bold.ttf", "fonts/Onest-Bold.ttf"},
      {"fonts/OFL.txt", "fonts/OFL.txt"},
      {"sounds/start.mp3", "sounds/start.mp3"},
      {"icons/X.svg", ""},
      {"icons/x", ""},
      {"/icons/x.svg", ""},
      {"./icons/x.svg", ""},
      {"icons//x.svg", ""},
      {"icons/x.svg ", ""},
      {" icons/x.svg", ""},
      {"icons/x%2Esvg", ""},
      {"icons/x.svgz", ""},
      {"icons/", ""},
      {"icons", ""},
      {"", ""},
      {std::string_view("icons/x.svg\0", 12), ""},
      {"zzz", ""},
      {"a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // Both ways to a file have to agree on whether it exists.
    const auto file = Assets::get(c.path);
    const auto bytes = Assets{}.load(c.path);
    if (c.found.empty()) {
      EXPECT_FALSE(file.has_value());
      EXPECT_FALSE(bytes.has_value());
    } else {
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->path, c.found);
      ASSERT_TRUE(bytes.has_value());
      // The same address shows that a path with backslashes leads to the same entry, not just to
      // equal bytes.
      EXPECT_EQ(bytes->data(), Assets::get(c.found)->contents.data());
    }
  }
}

// The prefix is compared as plain text and not as a directory, so "icons/x" matches two files,
// "fx" works without its slash and a full path lists itself.
TEST(AssetsLookup, ListsByPrefixInTableOrder) {
  const Assets assets;
  const auto icons = assets.list("icons/");
  ASSERT_EQ(icons.size(), 27U);
  EXPECT_EQ(icons.front(), "icons/box.svg");
  EXPECT_EQ(icons.back(), "icons/x.svg");
  // The icons are entries 13 to 39 of the path list, 27 in a row. A new asset that sorts before
  // them moves the 13, and a new icon changes both counts of 27.
  EXPECT_TRUE(std::ranges::equal(icons, std::span(k_paths).subspan(13, 27)));

  const auto all = assets.list("");
  EXPECT_TRUE(std::ranges::equal(all, k_paths));

  EXPECT_EQ(assets.list("icons/x"), (std::vector<std::string_view>{"icons/x-thick.svg", "icons/x.svg"}));
  EXPECT_EQ(assets.list("fonts/Onest-").size(), 4U);
  EXPECT_EQ(assets.list("sounds/click.mp3"), std::vector<std::string_view>{"sounds/click.mp3"});
  EXPECT_EQ(assets.list("fx").size(), 8U);
  EXPECT_EQ(assets.list("images/").size(), 3U);
  EXPECT_TRUE(assets.list("nothing/").empty());
  EXPECT_TRUE(assets.list("Icons/").empty());
  EXPECT_TRUE(assets.list("icons\\").empty());  // listing compares the prefix as given
  // A prefix longer than the path it begins with matches nothing.
  EXPECT_TRUE(assets.list("sounds/click.mp3.bak").empty());
}

// The files are what their readers expect: TrueType faces of the right
// weights, PNG pictures, path-only stroke icons and MP3 sounds in the
// formats the sound loader is written for.
TEST(AssetsKinds, FontsAreOnestFacesOfTheFourWeights) {
  const struct {
    std::string_view path;
    std::uint16_t weight;
  } fonts[] = {{"fonts/Onest-Regular.ttf", 400},
               {"fonts/Onest-Medium.ttf", 500},
               {"fonts/Onest-SemiBold.ttf", 600},
               {"fonts/Onest-Bold.ttf", 700}};
  for (const auto& font : fonts) {
    SCOPED_TRACE(std::string(font.path));
    const auto b = *Assets{}.load(font.path);
    ASSERT_GT(b.size(), 12U);
    EXPECT_EQ(be32(b, 0), 0x00010000U);
    // The number of tables is a 16-bit value at offset 4. Their records follow the 12-byte header
    // at 16 bytes each, so record 2 starts at 12 + 2 * 16 = 44.
    const std::size_t tables = std::size_t{b[4]} << 8 | b[5];
    std::optional<std::uint16_t> weight;
    // The second condition keeps the whole record inside the file, even if the count promises more
    // tables than there are.
    for (std::size_t i = 0; i < tables && 12 + 16 * (i + 1) <= b.size(); ++i) {
      const std::size_t rec = 12 + 16 * i;
      if (text_of(b.subspan(rec, 4)) == "OS/2") {
        // A record holds its table's offset from the start of the file at byte 8. Within the OS/2
        // table the weight class is the 16-bit value at byte 4.
        const std::size_t at = be32(b, rec + 8);
        ASSERT_LE(at + 6, b.size());
        weight = static_cast<std::uint16_t>(b[at + 4] << 8 | b[at + 5]);
      }
    }
    // If there is no OS/2 table the weight stays empty, which doesn't equal the expected number,
    // so the check fails then too.
    EXPECT_EQ(weight, font.weight);
  }
  EXPECT_NE(text_of(*Assets{}.load("fonts/OFL.txt")).find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
}

TEST(AssetsKinds, PicturesAndIconsHaveTheirFormats) {
  constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const auto path : k_paths) {
    SCOPED_TRACE(path);
    const auto b = *Assets{}.load(path);
    if (path.ends_with(".png")) {
      // The checks below read up to byte 19: the signature takes 8 bytes, the first chunk's length
      // 4, its type stands at 12 and the width at 16.
      ASSERT_GT(b.size(), 24U);
      EXPECT_TRUE(std::ranges::equal(b.first(8), png_signature));
      EXPECT_EQ(text_of(b.subspan(12, 4)), "IHDR");
      EXPECT_GT(be32(b, 16), 0U);
      EXPECT_LE(be32(b, 16), 1024U);
    } else if (path.ends_with(".svg")) {
      const auto text = text_of(b);
      EXPECT_NE(text.find("<svg"), std::string::npos);
      // These are searched for as plain text, so a short form covers several elements: "<poly"
      // finds both polygon and polyline.
      for (const auto shape : {"<circle", "<rect", "<line", "<poly", "<ellipse", "<g", "<use", "href"}) {
        EXPECT_EQ(text.find(shape), std::string::npos) << "only paths are drawn: " << shape;
      }
      // The picture under images/ has to be made of paths too, but it is free in its view box and
      // needs no stroke width.
      if (path.starts_with("icons/")) {
        EXPECT_NE(text.find("viewBox=\"0 0 24 24\""), std::string::npos);
        EXPECT_NE(text.find("stroke-width="), std::string::npos);
      }
    }
  }
}

// Reads the first frame header bit by bit. A header of FF FB D4 40 would pass for a 48 kHz sound:
// D is 13 for the bit rate, and the bits after it are 01 for the sample rate.
TEST(AssetsKinds, SoundsAreMpeg1LayerThreeAt256Kbps) {
  const struct {
    std::string_view path;
    unsigned sample_rate_index;  // 0: 44.1 kHz, 1: 48 kHz
  } sounds[] = {{"sounds/click.mp3", 1}, {"sounds/redirect.mp3", 0}, {"sounds/start.mp3", 1}};
  for (const auto& sound : sounds) {
    SCOPED_TRACE(std::string(sound.path));
    const auto b = *Assets{}.load(sound.path);
    ASSERT_GT(b.size(), 4U);
    // The frame has to begin at the very first byte. A file with a tag in front of the sound fails
    // the sync check below.
    const auto header = be32(b, 0);
    EXPECT_EQ(header >> 21, 0x7ffU);             // frame sync
    EXPECT_EQ(header >> 19 & 3U, 3U);            // MPEG-1
    EXPECT_EQ(header >> 17 & 3U, 1U);            // Layer III
    EXPECT_EQ(header >> 12 & 15U, 13U);          // 256 kbit/s
    EXPECT_EQ(header >> 10 & 3U, sound.sample_rate_index);
    EXPECT_EQ(header >> 6 & 3U, 1U);             // joint stereo
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
