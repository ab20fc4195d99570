// The add-ons dialog and its action buttons in the main window: the list's
// states, a card's pieces, loading on opening, installing from the button,
// the busy animation's clock and the scrollbar.
#include "qh_ui/modals/addons.hpp"
#include "qh_ui/modals/addons_action.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shots/dialogs_scene.hpp"
#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Bounds;
using qh_ui::modals::addons::action::ActionKind;
using qh_ui::modals::addons::action::ActionState;
using qh_ui::modals::addons::action::BusyPaint;
using qh_ui::modals::addons::action::LoadingClock;
using qh_ui::sound::SoundKind;
using qh_ui::state::addons::AddonsStore;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;
using qh_ui_shots::scene_addon;

// The store is filled by hand and asked about the id "a" in each case, with a fresh store every
// time. The expected states show the rules: progress of 0 without a download mark is an install
// whose percent is still unknown, 40 is passed through as known, and 250 comes out as 100. Entries
// under "b" must leave "a" available.
TEST(AddonAction, StateFollowsTheStore) {
  struct Case {
    const char* name;
    // Pairs of add-on id and percent. The percent is an unsigned byte, so a value such as 250 fits
    // and the cap at 100 has something to cut.
    std::vector<std::pair<std::string, std::uint8_t>> progress;
    std::set<std::string> removing;
    // Goes into the store's `downloading` set. The "percent capped" case leaves it empty and still
    // expects a known percent, so a percent above zero is enough by itself.
    std::set<std::string> seen;
    // Handed to action_state as an argument and not read from the store. It decides the result
    // only when neither progress nor removal is recorded for "a".
    bool installed;
    // The fields are the kind, whether a percent is known, and the percent itself, which stays 0
    // while unknown.
    ActionState expected;
  } cases[] = {
      {"idle, not installed", {}, {}, {}, false, {ActionKind::Available, false, 0}},
      {"idle, installed", {}, {}, {}, true, {ActionKind::Installed, false, 0}},
      {"install just started", {{"a", 0}}, {}, {}, false, {ActionKind::Installing, false, 0}},
      {"install at 40", {{"a", 40}}, {}, {"a"}, false, {ActionKind::Installing, true, 40}},
      {"percent capped", {{"a", 250}}, {}, {}, false, {ActionKind::Installing, true, 100}},
      {"removing", {}, {"a"}, {}, true, {ActionKind::Removing, false, 0}},
      {"another add-on busy", {{"b", 10}}, {"b"}, {"b"}, false, {ActionKind::Available, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddonsStore store;
    store.progress = c.progress;
    store.removing = c.removing;
    store.downloading = c.seen;
    // Compares the whole state at once, so a right kind with a wrong percent or flag fails too.
    EXPECT_EQ(qh_ui::modals::addons::action::action_state(store, "a", c.installed), c.expected);
  }
}

// Time is passed into every step, so the test picks exact moments and waits for nothing. The
// arguments are busy, now, the button's state and whether animations are off. The same clock
// object runs through the whole sequence, because the easing and the shine depend on when it first
// saw the wait and then the percent.
TEST(AddonAction, TheLoadingClockSweepsThenFollowsThePercent) {
  const qh_gui::Instant t0 = qh_gui::Instant{} + 100s;
  LoadingClock clock;
  const ActionState waiting{ActionKind::Installing, false, 0};
  // Waiting: the sweep rises in the first 70% of 1.2 s and fades in the rest.
  BusyPaint p = clock.step(true, t0, waiting, false);
  // The first busy step sets the start of the sweep, so nothing is filled at that moment, and the
  // second layer stays off until a percent is known.
  EXPECT_EQ(p.fill_fraction, 0);
  EXPECT_EQ(p.second_on, 0u);
  // 840 ms is 70% of 1200 ms, the end of the rise: the fill is full and has not begun to fade.
  p = clock.step(true, t0 + 840ms, waiting, false);
  EXPECT_FLOAT_EQ(p.fill_fraction, 1);
  EXPECT_FLOAT_EQ(p.fill_opacity, 1);
  // An earlier moment than the previous step. While waiting, the fill follows from the time since
  // the start alone, so going back from 840 ms to 600 ms lowers it again.
  p = clock.step(true, t0 + 600ms, waiting, false);
  EXPECT_GT(p.fill_fraction, 0.5f);
  EXPECT_LT(p.fill_fraction, 1);
  // 40% known at 1.8 s (the sweep stands half way): the fill eases from there in 250 ms.
  const ActionState at40{ActionKind::Installing, true, 40};
  // 1800 ms is one full sweep of 1200 ms plus 600 ms, the same phase as the check above. This is
  // also the first step that knows the percent, so both the easing and the shine count from here.
  p = clock.step(true, t0 + 1800ms, at40, false);
  // Kept because the easing must start at the fill shown right now; a jump straight to 0.4 would
  // fail the next line.
  const float from = p.fill_fraction;
  EXPECT_GT(from, 0.4f);
  EXPECT_EQ(p.second_on, 1u);
  EXPECT_FLOAT_EQ(p.second_opacity, 0.45f);
  // 125 ms into the 250 ms easing, so the fill must lie strictly between where it started and 0.4.
  p = clock.step(true, t0 + 1925ms, at40, false);
  EXPECT_LT(p.fill_fraction, from);
  EXPECT_GT(p.fill_fraction, 0.4f);
  // 1800 + 250 ms: the easing is over and the fill equals the percent, 40 / 100.
  p = clock.step(true, t0 + 2050ms, at40, false);
  EXPECT_FLOAT_EQ(p.fill_fraction, 0.4f);
  // The shine restarts every 1.4 s from the moment the percent became known.
  EXPECT_FLOAT_EQ(clock.step(true, t0 + 1800ms + 1400ms, at40, false).second_fraction, 0);
  // Done: nothing to paint, and the clock starts over.
  EXPECT_EQ(clock.step(false, t0 + 5s, {ActionKind::Installed, false, 0}, false), BusyPaint{});
  // The start time has to be dropped with the end of the work. Otherwise a later install would
  // join the old sweep in the middle instead of rising from zero.
  EXPECT_FALSE(clock.busy_since.has_value());
  // Animations off: no sweep, the percent at once, no shine.
  LoadingClock still;
  // With animations off an unknown percent has nothing to show, so the paint equals a default one
  // although the button is busy.
  EXPECT_EQ(still.step(true, t0, waiting, true), BusyPaint{});
  // Only 10 ms later, far less than the 250 ms easing, the fill already stands at 0.4.
  p = still.step(true, t0 + 10ms, at40, true);
  EXPECT_FLOAT_EQ(p.fill_fraction, 0.4f);
  EXPECT_EQ(p.second_on, 0u);
}

// A main window with the add-ons dialog already open and its list loaded. Tests that need to see
// the loading state build a MainWindow themselves, since here the answer is ready before the
// dialog asks.
struct AddonsWindow {
  explicit AddonsWindow(float scale = 1, std::vector<qh_addons::service::AddonListEntry> entries = defaults())
      : m(scale) {
    // Must come before the overlay opens: opening is what sends the request, and the run below
    // lets the answer arrive.
    m.core->list_addons_op.answer_always({.entries = std::move(entries)});
    m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Addons, c); });
    m.run();
  }
  // One installed add-on with all its texts and one not installed with only a name, so the same
  // list serves the removal and install sides and shows a card with missing pieces.
  static std::vector<qh_addons::service::AddonListEntry> defaults() {
    return {scene_addon("sodium", "Sodium", "jellysquid3", "Быстрее.", {"Оптимизация", "Клиент"}, true),
            scene_addon("zoomify", "Zoomify", "", "", {}, false)};
  }
  // Looks for the key 3 among the clock's subscribers. The key is written out here, so changing it
  // in the dialog means changing it here as well; the progress dialog's tests look for 2.
  bool clock_held() { return m.stores().clock.read().subscribers.contains(3); }
  MainWindow m;
};

// Runs at two scales with the same expected numbers, because bounds are given in units that do not
// grow with the scale.
TEST(AddonsDialog, OpeningLoadsTheListOnceAndShowsACardPerAddon) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    AddonsWindow a(scale);
    // Opening and drawing together may ask the core for the list only once.
    EXPECT_EQ(a.m.core->list_addons_op.calls(), 1u);
    EXPECT_EQ(a.m.bounds("addons-modal-content").width, 720);
    const Bounds card = a.m.bounds("addon-card-el:sodium");
    const Bounds action = a.m.bounds("addon-action:sodium");
    EXPECT_EQ(action.width, 48);
    EXPECT_EQ(action.height, 48);
    // The button's right edge stands 15 units inside the card's. Sums of fractional positions at
    // scale 1.5 may be off by a hair, hence the tolerance.
    EXPECT_NEAR(action.x + action.width, card.x + card.width - 15, 1e-3f);
    // The names are numbered from 0, so #1 is the second card's: both entries got one.
    EXPECT_TRUE(a.m.window().element_bounds("addon-name#1").has_value());
    // A short list does not overflow: no scrollbar.
    EXPECT_FALSE(a.m.window().element_bounds("addons-scrollbar").has_value());
  }
}

// An answer without entries must end as the Empty state, and an entry without a name must still
// get its card under its id.
TEST(AddonsDialog, EmptyAndNamelessEntries) {
  AddonsWindow empty(1, {});
  EXPECT_EQ(empty.m.stores().addons.read().list.kind, qh_ui::state::addons::AddonsList::Kind::Empty);
  auto nameless = scene_addon("x", "", "", "", {}, false);
  // Gives "x" a file while "y" has neither name nor file, so both ways of lacking a name are
  // covered.
  nameless.addon.files.push_back({.file_name = "x-1.0.jar"});
  AddonsWindow a(1, {nameless, scene_addon("y", "", "", "", {}, false)});
  EXPECT_TRUE(a.m.window().element_bounds("addon-card-el:x").has_value());
  EXPECT_TRUE(a.m.window().element_bounds("addon-card-el:y").has_value());
}

// Whether a text box of the last frame holds exactly `text`.
bool shows_text(MainWindow& m, std::string_view text) {
  // Before the first frame there is no layout to search, which counts as the text not being shown.
  const qh_gui::LayoutResult* layout = m.window().last_layout();
  if (layout == nullptr) return false;
  // Compares whole strings: a text that only contains the wanted words does not match, so callers
  // must pass the exact wording.
  for (const qh_gui::LayoutBox& b : layout->boxes)
    if (b.text && b.element->text_content == text) return true;
  return false;
}

// Uses a bare MainWindow because no answer may be prepared: the request stays pending, which shows
// the loading text, until it is dropped.
TEST(AddonsDialog, AFailedListingSaysSoAndTheNextOpeningLoadsAnew) {
  MainWindow m;
  const auto open = [&] {
    m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Addons, c); });
    m.run();
  };
  open();
  EXPECT_TRUE(shows_text(m, "Загрузка..."));
  // Ends the request without any answer. Asserted, since the failure text below can only come from
  // this.
  ASSERT_TRUE(m.core->list_addons_op.drop());
  m.run();
  EXPECT_TRUE(shows_text(m, "Ошибка загрузки дополнений"));
  // A failure must not be told as an empty list; the two states have texts of their own.
  EXPECT_FALSE(shows_text(m, "Дополнений пока нет"));
  EXPECT_FALSE(m.window().element_bounds("addon-card-el:sodium").has_value());

  m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.close(Overlay::Addons, c); });
  m.run();
  // Set while the dialog is closed, so that the second opening's request finds the answer waiting.
  m.core->list_addons_op.answer_always({.entries = AddonsWindow::defaults()});
  open();
  // One call for the dropped request and one for the reopening: a failed result is not kept as if
  // it were loaded.
  EXPECT_EQ(m.core->list_addons_op.calls(), 2u);
  EXPECT_FALSE(shows_text(m, "Ошибка загрузки дополнений"));
  EXPECT_TRUE(m.window().element_bounds("addon-card-el:sodium").has_value());
}

// With the add-on list down the core answers the installed add-ons: none is a
// failed listing, some show under the local-only notice.
TEST(AddonsDialog, AnOutageShowsTheFailureOrTheInstalledAddons) {
  const char* const local_notice = "Нет связи с сервером — показаны только установленные дополнения (их можно удалить)";
  MainWindow m;
  // The same empty list without this flag gives the Empty state. The flag is what turns it into a
  // failure.
  m.core->list_addons_op.answer_always({.entries = {}, .from_local_state = true});
  m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Addons, c); });
  m.run();
  EXPECT_TRUE(shows_text(m, "Ошибка загрузки дополнений"));
  EXPECT_FALSE(shows_text(m, "Дополнений пока нет"));
  EXPECT_FALSE(shows_text(m, local_notice));

  auto installed = scene_addon("sodium", "Sodium", "", "", {}, true);
  // The entry carries its own mark besides the flag on the whole answer, so the test sets both.
  installed.local_only = true;
  m.core->list_addons_op.answer_always({.entries = {installed}, .from_local_state = true});
  // Changing the prepared answer alone shows nothing new. Closing and opening again makes the
  // dialog ask once more.
  m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.close(Overlay::Addons, c); });
  m.run();
  m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Addons, c); });
  m.run();
  EXPECT_TRUE(shows_text(m, local_notice));
  EXPECT_FALSE(shows_text(m, "Ошибка загрузки дополнений"));
  EXPECT_TRUE(m.window().element_bounds("addon-card-el:sodium").has_value());
}

// Holds the install open so that the busy stretch can be looked at, then completes it and checks
// that the clock is released.
TEST(AddonsDialog, AnInstallFromTheButtonRunsOnceAndHoldsTheClockWhileBusy) {
  AddonsWindow a;
  // Without the hold the install could finish within run() and the clock would be free before it
  // is checked.
  a.m.core->install_addon_op.hold();
  EXPECT_FALSE(a.clock_held());
  // Two presses with no run() between them, like a quick double click. The second must find the
  // install already begun and start nothing.
  a.m.t.simulate_click(a.m.handle(), a.m.centre("addon-action:zoomify"));
  a.m.t.simulate_click(a.m.handle(), a.m.centre("addon-action:zoomify"));
  a.m.run();
  EXPECT_EQ(a.m.core->install_addon_op.calls(), 1u);
  EXPECT_TRUE(a.clock_held());
  EXPECT_TRUE(a.m.stores().overlay.read().is_open(Overlay::Addons));  // the click stopped at the button
  // Finishing the install ends the busy state, and with it the button's need for the clock.
  ASSERT_TRUE(a.m.core->install_addon_op.complete(qh_core::CommandResult{}));
  a.m.run();
  EXPECT_FALSE(a.clock_held());
  // One sound for two presses: the ignored press is silent too.
  EXPECT_EQ(a.m.sounds(), std::vector<SoundKind>{SoundKind::Start});
}

TEST(AddonsDialog, CloseButtonAndBackdropCloseWithOneClick) {
  for (bool backdrop : {true, false}) {
    SCOPED_TRACE(backdrop);
    AddonsWindow a;
    // x = 10 lies near the window's left edge, beside the 720 wide card, so that press lands on
    // the backdrop.
    a.m.t.simulate_click(a.m.handle(), backdrop ? qh_gui::Point{10, 350} : a.m.centre("addons-close-btn"));
    a.m.run();
    EXPECT_FALSE(a.m.stores().overlay.read().is_open(Overlay::Addons));
    EXPECT_EQ(a.m.sounds(), std::vector<SoundKind>{SoundKind::Click});
  }
}

// Twelve cards are more than the dialog can show at once, which brings the scrollbar and the room
// kept for it.
TEST(AddonsDialog, ALongListGetsItsScrollbarAndWiderPadding) {
  std::vector<qh_addons::service::AddonListEntry> many;
  for (int i = 0; i < 12; ++i) many.push_back(scene_addon("a" + std::to_string(i), "Мод " + std::to_string(i), "", "", {}, false));
  AddonsWindow a(1, many);
  // Another frame after the opening, as whether the list overflows can be known only once it has
  // been laid out.
  a.m.advance(50ms);
  a.m.run();
  EXPECT_TRUE(a.m.window().element_bounds("addons-scrollbar").has_value());
  const Bounds card = a.m.bounds("addon-card-el:a0");
  const Bounds list = a.m.bounds("addons-list");
  // The gap of 14 between the cards and the list's right edge leaves the scrollbar its place, so
  // it does not cover the cards.
  EXPECT_NEAR(list.x + list.width - (card.x + card.width), 14, 1e-3f);
  // The dialog stops growing at 574 in a window 700 high; the rest of the list has to scroll.
  EXPECT_LE(a.m.bounds("addons-modal-content").height, 574);
}

}  // namespace

}  // namespace QH_TEST_FILE
