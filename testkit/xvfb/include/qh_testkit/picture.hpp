// Pictures read back from real windows, kept as PNG files, and compared with
// reference pictures kept beside the tests.
//
//   auto shot = desktop.steady_capture(window->id);             // desktop.hpp
//   ASSERT_TRUE(shot) << shot.error();
//   auto same = qh_testkit::matches_reference(*shot, QH_PICTURES "/splash.png", QH_PICTURE_OUT);
//   EXPECT_TRUE(same) << same.error();
//
// A mismatch writes <name>.actual.png and <name>.diff.png into the output
// folder (the build tree), and the error names them, so a person can look.
// With QH_UPDATE_REFERENCES=1 in the environment the actual picture becomes
// the reference instead (testkit/xvfb/remake-references does that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qh_testkit {

// 8-bit RGBA, rows top first, straight alpha.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] const std::uint8_t* at(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
  // One colour all over: a window whose first frame has not come yet.
  [[nodiscard]] bool one_colour() const {
    for (std::size_t i = 4; i + 3 < rgba.size(); i += 4)
      if (rgba[i] != rgba[0] || rgba[i + 1] != rgba[1] || rgba[i + 2] != rgba[2] || rgba[i + 3] != rgba[3]) return false;
    return true;
  }
  bool operator==(const Picture&) const = default;
};

[[nodiscard]] std::expected<Picture, std::string> read_png(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const Picture& picture);

struct Tolerance {
  // A pixel differs when one of its channels is further off than this.
  int per_channel = 6;
  // How many differing pixels still count as the same picture (antialiased
  // edges that a driver rounds the other way).
  std::size_t pixels = 24;
};

struct Difference {
  bool same_size = true;
  std::size_t pixels = 0;  // differing pixels
  int worst = 0;           // the largest channel difference
};

[[nodiscard]] Difference compare(const Picture& actual, const Picture& reference, int per_channel);

// Whether `actual` is the reference within `tolerance` (same size, few pixels off).
[[nodiscard]] bool looks_like(const Picture& actual, const Picture& reference, Tolerance tolerance = {});

// The reference dimmed to a quarter, with each differing pixel in pure red:
// where the pictures part shows at a glance. Sized as the actual picture.
[[nodiscard]] Picture difference_picture(const Picture& actual, const Picture& reference, int per_channel);

// Whether `actual` matches the PNG at `reference` within `tolerance`. On a
// mismatch (or a missing reference) writes <stem>.actual.png and
// <stem>.diff.png into `out_dir` and says so. QH_UPDATE_REFERENCES=1 writes
// `actual` as the reference and succeeds.
[[nodiscard]] std::expected<void, std::string> matches_reference(const Picture& actual,
                                                                 const std::filesystem::path& reference,
                                                                 const std::filesystem::path& out_dir,
                                                                 Tolerance tolerance = {});

}  // namespace qh_testkit
