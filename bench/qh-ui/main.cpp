// Decodes one picture file and scales it for a size as the image cache does
// (Lanczos-3 for fit and cover), then exits; prints the result's size. With a
// count of runs, decodes it that many times and prints the median time of one
// decode, the process's start and end left out.
//
//   qh-ui-image-bench photo.jpg cover 896 504
//   qh-ui-image-bench photo.jpg cover 896 504 15     # "median 12.3 ms of 15"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <qh_core/remote_bytes.hpp>

#include "qh_ui/state/images.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s FILE fit|cover|square WIDTH HEIGHT [RUNS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto kind = qh_core::image_kind(bytes);
  if (!kind) {
    std::fprintf(stderr, "not a picture: %s\n", argv[1]);
    return 1;
  }
  const auto w = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto h = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  using qh_ui::state::images::ImageSize;
  const std::string_view how = argv[2];
  const ImageSize size = how == "cover" ? ImageSize::cover(w, h) : how == "square" ? ImageSize::square(w) : ImageSize::fit(w, h);
  const int runs = argc == 6 ? std::max(1, std::atoi(argv[5])) : 1;
  std::vector<double> times;
  std::expected<qh_ui::state::images::Decoded, qh_gui::ImageError> decoded = std::unexpected(qh_gui::ImageError{});
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    decoded = qh_ui::state::images::decode_image(bytes, *kind, size);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (!decoded) {
    std::fprintf(stderr, "cannot decode %s: %s\n", argv[1], decoded.error().message.c_str());
    return 1;
  }
  std::printf("%dx%d from %ux%u\n", decoded->image->frames[0]->width(), decoded->image->frames[0]->height(),
              decoded->natural_width, decoded->natural_height);
  if (argc == 6) {
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    std::printf("median %.1f ms of %d\n", times[static_cast<std::size_t>(runs / 2)], runs);
  }
  return 0;
}
