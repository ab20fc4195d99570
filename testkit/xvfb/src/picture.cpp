/*
 * Loads and saves RGBA pictures as PNG through libpng's simplified API and judges a rendered
 * picture against a stored reference. compare does the counting, and both looks_like and
 * matches_reference decide from its result. matches_reference also handles files: it either
 * rewrites the reference or, on failure, leaves the actual picture and, when the reference could
 * be read, a difference picture in an output directory. Failures travel back as message strings in
 * std::expected.
 */
#include "qh_testkit/picture.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace qh_testkit {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only the exact value "1" switches updating on; an unset variable, an empty one or "true" leaves
// the comparison in force.
bool updating_references() {
  const char* v = std::getenv("QH_UPDATE_REFERENCES");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

std::expected<Picture, std::string> read_png(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    return std::unexpected("cannot read " + path.string() + ": " + image.message);
  }
  // The format is set between the two read calls: it makes libpng convert whatever the file holds
  // to 8-bit RGBA, and PNG_IMAGE_SIZE below depends on it, so a 10x5 picture gets 10 * 5 * 4 = 200
  // bytes.
  image.format = PNG_FORMAT_RGBA;
  Picture out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // The row stride of 0 means tightly packed rows, top first, which is the layout the pixel loops
  // below index into.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("cannot decode " + path.string() + ": " + why);
  }
  return out;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Picture& picture) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_stdio(&image, file.get(), 0, picture.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected("cannot write " + path.string() + ": " + image.message);
  }
  // Buffered bytes may reach the disk only here. The closer discards the result of fclose, so
  // without this flush a full disk could pass as success.
  if (std::fflush(file.get()) != 0) return std::unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
  return {};
}

// Counts the pixels that are off by more than per_channel in at least one channel, alpha included.
// A pixel counts once however many channels are off, while worst records the largest difference
// even when it is within the tolerance. With per_channel 2, channel differences of 1, 3, 0, 0
// count as one pixel, and 2, 2, 0, 0 as none.
Difference compare(const Picture& actual, const Picture& reference, int per_channel) {
  Difference d;
  if (actual.width != reference.width || actual.height != reference.height) {
    d.same_size = false;
    // Pictures of unequal size are not compared pixel by pixel; the count becomes the area of the
    // box that covers both, so 4x2 against 3x5 gives 4 * 5 = 20.
    d.pixels = static_cast<std::size_t>(std::max(actual.width, reference.width)) *
               static_cast<std::size_t>(std::max(actual.height, reference.height));
    return d;
  }
  for (std::size_t i = 0; i + 3 < actual.rgba.size(); i += 4) {
    int pixel_worst = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      pixel_worst = std::max(pixel_worst, std::abs(int{actual.rgba[i + c]} - int{reference.rgba[i + c]}));
    }
    d.worst = std::max(d.worst, pixel_worst);
    if (pixel_worst > per_channel) ++d.pixels;
  }
  return d;
}

// Draws a picture the size of actual: red where a pixel is beyond the tolerance or has no
// counterpart in the reference, otherwise the reference at a quarter of its brightness (200
// becomes 50) so that the red stands out. Parts of a reference that reach beyond actual are not
// drawn.
Picture difference_picture(const Picture& actual, const Picture& reference, int per_channel) {
  Picture out{actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size(), 0)};
  const bool same_size = actual.width == reference.width && actual.height == reference.height;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const std::uint8_t* a = actual.at(x, y);
      auto* o = out.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(actual.width) + static_cast<std::size_t>(x)) * 4;
      const bool inside = same_size || (x < reference.width && y < reference.height);
      // Outside the reference, r points at the actual pixel merely to stay valid; differs is
      // already true there, so it is not read.
      const std::uint8_t* r = inside ? reference.at(x, y) : a;
      bool differs = !inside;
      for (int c = 0; c < 4 && !differs; ++c) differs = std::abs(int{a[c]} - int{r[c]}) > per_channel;
      if (differs) {
        o[0] = 255;
        o[1] = 0;
        o[2] = 0;
      } else {
        for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(r[c] / 4);
      }
      o[3] = 255;
    }
  }
  return out;
}

bool looks_like(const Picture& actual, const Picture& reference, Tolerance tolerance) {
  const Difference d = compare(actual, reference, tolerance.per_channel);
  return d.same_size && d.pixels <= tolerance.pixels;
}

// Succeeds when the picture is within the tolerance, and otherwise returns a message naming the
// cause and the files written. In updating mode it overwrites the reference and compares nothing.
std::expected<void, std::string> matches_reference(const Picture& actual, const std::filesystem::path& reference,
                                                   const std::filesystem::path& out_dir, Tolerance tolerance) {
  if (updating_references()) return write_png(reference, actual);
  const std::string stem = reference.stem().string();
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  const auto actual_path = out_dir / (stem + ".actual.png");
  const auto diff_path = out_dir / (stem + ".diff.png");
  // Results of an earlier run go first, so a passing test leaves no stale pictures behind. The
  // error_code overloads keep these calls from throwing, and a file that is not there is no error.
  std::filesystem::remove(actual_path, ec);
  std::filesystem::remove(diff_path, ec);
  auto expected = read_png(reference);
  std::string why;
  if (!expected) {
    why = expected.error() + " (testkit/xvfb/remake-references makes it)";
  } else {
    const Difference d = compare(actual, *expected, tolerance.per_channel);
    if (d.same_size && d.pixels <= tolerance.pixels) return {};
    why = d.same_size ? std::to_string(d.pixels) + " pixels differ by more than " +
                            std::to_string(tolerance.per_channel) + " (worst " + std::to_string(d.worst) +
                            ", allowed " + std::to_string(tolerance.pixels) + ")"
                      : "the size differs: " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                            " against " + std::to_string(expected->width) + "x" + std::to_string(expected->height);
  }
  why = stem + ": " + why + "; see " + actual_path.string();
  // A failed write is appended to the message, so it does not hide the mismatch itself. An
  // unreadable reference still gets the actual picture written, but no difference picture.
  if (auto w = write_png(actual_path, actual); !w) why += " (" + w.error() + ")";
  if (expected) {
    why += " and " + diff_path.string();
    if (auto w = write_png(diff_path, difference_picture(actual, *expected, tolerance.per_channel)); !w) {
      why += " (" + w.error() + ")";
    }
  }
  return std::unexpected(why);
}

}  // namespace qh_testkit
