// Pictures decoded as the image cache decodes them, on two background
// threads as the launcher has, in the order given: the time each one is
// ready after the start, and the process's peak resident memory. With the
// hostile pictures of qh-ui-hostile-pictures first and the ordinary one
// last, it shows whether a slow decode holds the others:
//
//   qh-ui-image-queue-bench /tmp/hostile/{curves.svg,circles.svg,scans.jpg,dots.gif,wide-strokes.svg,ordinary.jpg}
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <qh_core/remote_bytes.hpp>
#include <qh_gui/background.hpp>

#include "qh_ui/state/images.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, even when cut off
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::mutex print;
  {
    qh_gui::ThreadPool pool(2);
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      const std::string name = argv[i];
      pool.post([bytes, name, start, &print] {
        const auto kind = qh_core::image_kind(*bytes);
        const bool ok = kind && qh_ui::state::images::decode_image(
                                    *bytes, *kind, qh_ui::state::images::ImageSize::cover(896, 504));
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard lock(print);
        std::printf("%-40s %s at %.2f s\n", name.c_str(), ok ? "ready" : "failed", s);
      });
    }
  }  // the pool finishes its jobs
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %ld MB\n", usage.ru_maxrss / 1024);
  return 0;
}
