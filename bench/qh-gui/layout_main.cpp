// Layout time with the real text system: a list of N rows (a name, a
// description that wraps and a date, in three weights) laid out in an
// 1000 × 700 viewport. Prints, for each N, the first layout (every text
// shaped) and the median of the repeated layouts of the unchanged tree
// (shaped lines reused), so the growth with N can be read off.
//   build-x/bench/qh-gui/qh-gui-layout-bench [repeats]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qh_gui/element.hpp"
#include "qh_gui/layout.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/text.hpp"

namespace {

using namespace qh_gui;
using Clock = std::chrono::steady_clock;

Element row(int i) {
  return div().flex_row().gap(12).p(8)
      .child(text("Игрок " + std::to_string(i)).font_weight(600).w(px(160)).flex_none())
      .child(text("Сервер «Квендархольм» открыт для игроков с версией 1.21.1; новости и списки изменений "
                  "приходят с сайта сообщества, строка " + std::to_string(i))
                 .flex_1())
      .child(text(std::to_string(1 + i % 28) + " декабря 2026").font_weight(500).flex_none());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  TextSystem system;
  for (const char* f : {"Onest-Regular.ttf", "Onest-Medium.ttf", "Onest-SemiBold.ttf", "Onest-Bold.ttf"}) {
    std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/" + f, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!system.add_font(std::span<const std::uint8_t>(bytes))) {
      fmt::print(stderr, "cannot load {}\n", f);
      return 1;
    }
  }
  for (const int rows : {30, 100, 300}) {
    Element list = div().flex_col().size(px(1000), px(700)).overflow_y_scroll();
    for (int i = 0; i < rows; ++i) list.child(row(i).flex_none());
    const auto shaped_before = system.lines_shaped();
    const auto t0 = Clock::now();
    (void)compute_layout(list, {1000, 700}, &system);
    const double first = ms(Clock::now() - t0);
    const auto shaped = system.lines_shaped() - shaped_before;
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      const auto t = Clock::now();
      (void)compute_layout(list, {1000, 700}, &system);
      times.push_back(ms(Clock::now() - t));
    }
    std::sort(times.begin(), times.end());
    fmt::print("rows {:4}: first layout {:7.2f} ms ({} lines shaped), unchanged tree median {:6.2f} ms "
               "(min {:.2f}, max {:.2f}), {} lines shaped again\n",
               rows, first, shaped, times[times.size() / 2], times.front(), times.back(),
               system.lines_shaped() - shaped_before - shaped);
  }
  return 0;
}
