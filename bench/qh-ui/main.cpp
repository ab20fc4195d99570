// Decodes one picture file and scales it for a size as the image cache does
// (Lanczos-3 for fit and cover), then exits; prints the result's size.
//
//   qh-ui-image-bench photo.jpg cover 896 504
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <qh_core/remote_bytes.hpp>

#include "qh_ui/state/images.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FILE fit|cover|square WIDTH HEIGHT\n", argv[0]);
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
  const auto decoded = qh_ui::state::images::decode_image(bytes, *kind, size);
  if (!decoded) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  std::printf("%dx%d from %ux%u\n", decoded->image->frames[0]->width(), decoded->image->frames[0]->height(),
              decoded->natural_width, decoded->natural_height);
  return 0;
}
