// Layout time with the real text system, in a 1000 × 700 viewport, for the
// launcher-like screen (launcher_screen.hpp) and for a list of N rows (a name,
// a description that wraps and a date, in three weights). Each frame builds a
// new tree, as a view does; only compute_layout is timed. Prints, per case:
//   first      — the first layout (every text shaped, nothing kept);
//   unchanged  — median of layouts of an equal tree with the window's cache;
//   one change — median when one row's (one card's) text changes each frame;
//   no cache   — median with nothing kept between layouts (texts stay shaped);
// beside the figures the previous version printed for the list, so the growth
// with N can be read off.
//   build-x/bench/qh-gui/qh-gui-layout-bench [repeats]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "launcher_screen.hpp"
#include "qh_gui/element.hpp"
#include "qh_gui/layout.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/text.hpp"

namespace {

using namespace qh_gui;
using Clock = std::chrono::steady_clock;

Element row(int i, const std::string& extra) {
  return div().flex_row().gap(12).p(8)
      .child(text("Игрок " + std::to_string(i)).font_weight(600).w(px(160)).flex_none())
      .child(text("Сервер «Квендархольм» открыт для игроков с версией 1.21.1; новости и списки изменений "
                  "приходят с сайта сообщества, строка " + std::to_string(i) + extra)
                 .flex_1())
      .child(text(std::to_string(1 + i % 28) + " декабря 2026").font_weight(500).flex_none());
}

// Row `changed` gets `extra` appended to its description.
Element list(int rows, int changed, const std::string& extra) {
  Element l = div().flex_col().size(px(1000), px(700)).overflow_y_scroll();
  for (int i = 0; i < rows; ++i) l.child(row(i, i == changed ? extra : std::string()).flex_none());
  return l;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double first = 0, unchanged = 0, one_change = 0, no_cache = 0;
};

// `build(frame)` makes frame `frame`'s tree; frames whose tree differs from
// the one before are built by `build_changed(frame)`.
Figures measure(TextSystem& system, int repeats, const std::function<Element()>& build,
                const std::function<Element(int)>& build_changed) {
  Figures f;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  LayoutCache cache;
  {
    Element tree = build();
    const auto t0 = Clock::now();
    (void)compute_layout(tree, {1000, 700}, &system, cache);
    f.first = ms(Clock::now() - t0);
  }
  std::vector<double> unchanged, changed, fresh;
  for (int r = 0; r < repeats; ++r) {
    Element tree = build();
    const auto t = Clock::now();
    (void)compute_layout(tree, {1000, 700}, &system, cache);
    unchanged.push_back(ms(Clock::now() - t));
  }
  // Every text of the changed frames is shaped once before timing.
  for (int r = 0; r < repeats; ++r) {
    Element warm = build_changed(r);
    (void)compute_layout(warm, {1000, 700}, &system);
  }
  for (int r = 0; r < repeats; ++r) {
    Element tree = build_changed(r);
    const auto t = Clock::now();
    (void)compute_layout(tree, {1000, 700}, &system, cache);
    changed.push_back(ms(Clock::now() - t));
  }
  for (int r = 0; r < repeats; ++r) {
    Element tree = build();
    const auto t = Clock::now();
    (void)compute_layout(tree, {1000, 700}, &system);
    fresh.push_back(ms(Clock::now() - t));
  }
  f.unchanged = median(unchanged);
  f.one_change = median(changed);
  f.no_cache = median(fresh);
  return f;
}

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
  fmt::print("medians of {} layouts, ms\n", repeats);
  const Figures screen = measure(
      system, repeats, [] { return qh_bench::launcher_screen(); },
      [](int r) { return qh_bench::launcher_screen(r + 1); });
  fmt::print("launcher screen: first {:6.2f}  unchanged {:5.3f}  one card changed {:5.3f}  no cache {:6.2f}\n",
             screen.first, screen.unchanged, screen.one_change, screen.no_cache);

  // The previous version's figures (unchanged tree, median), for comparison.
  struct Earlier {
    int rows;
    double first, unchanged;
  };
  const Earlier earlier[] = {{30, 5.63, 0.61}, {100, 19.56, 2.36}, {300, 53.54, 12.63}};
  fmt::print("{:>5} | {:>8} | {:>9} | {:>10} | {:>8} | earlier: first, unchanged\n", "rows", "first", "unchanged",
             "one change", "no cache");
  double unchanged30 = 0, no_cache30 = 0;
  for (const Earlier& e : earlier) {
    const Figures f = measure(
        system, repeats, [&] { return list(e.rows, -1, {}); },
        [&](int r) { return list(e.rows, e.rows / 2, " · правка " + std::to_string(r)); });
    if (e.rows == 30) unchanged30 = f.unchanged, no_cache30 = f.no_cache;
    fmt::print("{:5} | {:8.2f} | {:9.3f} | {:10.3f} | {:8.2f} | {:.2f}, {:.2f}   (×{:.1f} / ×{:.1f} of 30 rows)\n",
               e.rows, f.first, f.unchanged, f.one_change, f.no_cache, e.first, e.unchanged,
               f.unchanged / unchanged30, f.no_cache / no_cache30);
  }
  return 0;
}
