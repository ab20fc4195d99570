// The progress dialog in the main window: the bar's start and easing, the
// sweep and highlight origins, the detail line, the close button after a
// failure and the animation clock's key.
#include "qh_ui/modals/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "main_window_fixture.hpp"
#include "qh_ui/modals/layer.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::modals::progress::clean_detail;
using qh_ui::modals::progress::ProgressModal;
using qh_ui::sound::SoundKind;
using qh_ui::state::launch::LaunchStore;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;

// Drives the launch status and the overlay separately, so a test can set the status before, during
// or after the dialog is open.
struct ProgressWindow {
  // `reduced` stands for animations being off; left out, the main window decides.
  explicit ProgressWindow(float scale = 1, std::optional<bool> reduced = std::nullopt) : m(scale, reduced) {}

  // Changes the status in place. Writing a field tells no one by itself, so notify() is needed for
  // the dialog to hear of it.
  void status(const std::function<void(qh_logic::launch::LaunchView&)>& f) {
    m.stores().launch.update(*m.t, [&](LaunchStore& l, auto& c) {
      f(l.status);
      c.notify();
    });
    m.run();
  }
  void open() {
    m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) { s.open_overlay(Overlay::Progress, c); });
    m.run();
  }
  void close() {
    m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) { s.close(Overlay::Progress, c); });
    m.run();
  }
  // Walks from the root to the dialog on each call, so the test reads the view as it is after the
  // latest frame.
  [[nodiscard]] const ProgressModal& view() {
    auto layer = *m.root().read().modals->downcast<qh_ui::modals::layer::ModalLayer>();
    return (*layer.read().view(Overlay::Progress)->downcast<ProgressModal>()).read();
  }
  // Works out the bar's value for the present test time, so it moves with the clock even if
  // nothing was drawn since.
  [[nodiscard]] float shown() { return view().bar.value_at(m.t.now()); }
  // The dialog's key among the clock's subscribers is 2; the add-ons tests look for 3, so the two
  // cannot be mistaken for each other.
  [[nodiscard]] bool clock_held() { return m.stores().clock.read().subscribers.contains(2); }
  // Moves the time first and then runs, so the frame is drawn at the new time.
  void frame_after(qh_gui::Duration d) {
    m.advance(d);
    m.run();
  }

  MainWindow m;
};

// A change while open is eased, but opening is not: the bar stands at the reported percent from
// its first frame.
TEST(ProgressDialog, OpensAtTheReportedPercentAndEasesToTheNext) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    ProgressWindow p(scale);
    p.status([](auto& s) { s.progress = 57; });
    p.open();
    EXPECT_EQ(p.shown(), 57);
    p.status([](auto& s) { s.progress = 80; });
    // Part of the way from 57 to 80. After 200 ms more, 350 in all, it has arrived.
    p.frame_after(150ms);
    EXPECT_GT(p.shown(), 57);
    EXPECT_LT(p.shown(), 80);
    p.frame_after(200ms);
    EXPECT_EQ(p.shown(), 80);
    // A percent that is not a number keeps the bar's target.
    p.status([](auto& s) { s.progress = std::numeric_limits<float>::quiet_NaN(); });
    // Longer than the easing just seen, so a bar that had taken the bad value as its target would
    // have moved by now.
    p.frame_after(400ms);
    EXPECT_EQ(p.shown(), 80);
    // Closed and opened again at another percent: no slide from 80.
    p.close();
    // Set while closed. On opening, the bar must take 10 at once and forget the 80 it last showed.
    p.status([](auto& s) { s.progress = 10; });
    p.open();
    EXPECT_EQ(p.shown(), 10);
  }
}

// Each animation starts from the moment it appears. Switching from the sweep to a percent clears
// the sweep's start and sets the highlight's; switching back begins a new sweep.
TEST(ProgressDialog, TheSweepAndTheHighlightStartFromTheirFirstKeys) {
  ProgressWindow p;
  p.status([](auto& s) { s.indeterminate = true; });
  p.open();
  EXPECT_EQ(p.shown(), 30);  // the sweeping block is 30% wide
  const auto begun = p.view().sweep_origin;
  ASSERT_TRUE(begun.has_value());
  // Time passes before each switch, so an origin left over from the opening could not equal the
  // present time.
  p.frame_after(700ms);
  p.status([](auto& s) {
    s.indeterminate = false;
    s.progress = 40;
  });
  EXPECT_FALSE(p.view().sweep_origin.has_value());
  EXPECT_EQ(p.view().shimmer_origin, p.m.t.now());
  p.frame_after(500ms);
  p.status([](auto& s) { s.indeterminate = true; });
  // 1200 ms after the opening. The sweep counts from now, so its block enters from the beginning
  // and not from mid-way.
  EXPECT_EQ(p.view().sweep_origin, std::optional(p.m.t.now()));
}

// No time passes between the new percent and the check, so only a bar without easing can already
// show 70. With nothing to animate, the open dialog needs no clock.
TEST(ProgressDialog, WithAnimationsOffTheBarJumpsAndNothingHoldsTheClock) {
  ProgressWindow p(1, true);
  p.status([](auto& s) { s.progress = 20; });
  p.open();
  p.status([](auto& s) { s.progress = 70; });
  EXPECT_EQ(p.shown(), 70);
  EXPECT_FALSE(p.clock_held());
}

// Takes away each condition in turn: the clock is let go when the window becomes inactive, taken
// again when it is active, and let go on closing.
TEST(ProgressDialog, TheClockRunsOnlyWhileOpenInAnActiveWindow) {
  ProgressWindow p;
  EXPECT_FALSE(p.clock_held());
  p.open();
  EXPECT_TRUE(p.clock_held());
  p.m.stores().status.update(*p.m.t, [](auto& s, auto& c) { s.set_active(false, c); });
  p.m.run();
  EXPECT_FALSE(p.clock_held());
  p.m.stores().status.update(*p.m.t, [](auto& s, auto& c) { s.set_active(true, c); });
  p.m.run();
  EXPECT_TRUE(p.clock_held());
  p.close();
  EXPECT_FALSE(p.clock_held());
}

// Launch progress cannot be dismissed by accident: until a failure there is no close button, and a
// press beside the card does nothing.
TEST(ProgressDialog, TheCloseButtonComesWithAFailureAndTheBackdropDoesNothing) {
  ProgressWindow p;
  p.open();
  EXPECT_FALSE(p.m.window().element_bounds("progress-close-btn-top").has_value());
  p.m.t.simulate_click(p.m.handle(), {20, 350});
  p.m.run();
  EXPECT_TRUE(p.m.stores().overlay.read().is_open(Overlay::Progress));
  p.status([](auto& s) {
    s.failed = true;
    s.title = "Ошибка загрузки";
  });
  const auto close = p.m.bounds("progress-close-btn-top");
  const auto card = p.m.bounds("progress-content");
  // 20 px inside the card's 1 px border.
  EXPECT_EQ(close.x + close.width, card.x + card.width - 21);
  EXPECT_EQ(close.y, card.y + 21);
  p.m.t.simulate_click(p.m.handle(), p.m.centre("progress-close-btn-top"));
  p.m.run();
  EXPECT_FALSE(p.m.stores().overlay.read().is_open(Overlay::Progress));
  // Closing also clears the failure in the launch store, so the next opening does not begin with
  // the old error.
  EXPECT_FALSE(p.m.stores().launch.read().status.failed);
  // One sound in all, so the earlier press on the backdrop was silent.
  EXPECT_EQ(p.m.sounds(), std::vector<SoundKind>{SoundKind::Click});
}

// Takes a string and not a character, because the Cyrillic letter used below is two bytes in
// UTF-8.
std::string repeat(const char* piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Runs of whitespace become one space, the ends are trimmed, and then 300 characters are kept.
// They are counted as characters, not bytes: 300 of the two-byte letters remain out of 400. The
// cut comes last: 299 letters, a space and one more letter make 301, and the space left at the end
// is not trimmed again.
TEST(ProgressDialog, TheDetailLineIsCleanedAndCut) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Loading\tmods\r\n", "Loading mods"},
      {"\t \n", ""},
      {std::string(1000, 'x'), std::string(300, 'x')},
      {std::string(299, 'x') + "  ж", std::string(299, 'x') + " "},
      {repeat("ж", 400), repeat("ж", 300)},
  };
  for (const auto& c : cases) {
    // Only the start is used as the label, so the long inputs do not flood the output.
    SCOPED_TRACE(c.in.substr(0, 20));
    EXPECT_EQ(clean_detail(c.in), c.out);
  }
  ProgressWindow p;
  p.status([](auto& s) {
    s.log_line = std::string(1000, 'x');
    s.log_stream = 1;
  });
  p.open();
  // One line, cut at the row's width.
  EXPECT_EQ(p.m.bounds("progress-detail").height, 16);
  // 374 is the card's inner width: even 300 letters without a space neither widen the row nor wrap
  // onto a second line.
  EXPECT_EQ(p.m.bounds("progress-detail").width, 374);
}

}  // namespace

}  // namespace QH_TEST_FILE
