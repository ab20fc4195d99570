/*
 * Drives the settings dialog in a test window through simulated input and compares the stores, the
 * modal's own state, the last layout, recorded sounds and message boxes with expected values. A
 * small layer view hosts the modal, and a fixture around it supplies the loaded settings, a fake
 * picker and helpers for input. Edits go into a draft in the settings store; saving, or a
 * confirmed folder change, is what reaches the saved settings. Core operations wait until a test
 * completes them, after which pending work has to be run and the window redrawn before the layout
 * shows the result.
 */
#include "qh_ui/modals/settings/settings.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qh_log/capture.hpp>

#include "view_fixture.hpp"

namespace qh_ui::modals::settings {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::settings::GpuPreference;
using qh_gui::Bounds;
using qh_gui::Point;
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using state::settings::SettingsStore;

// Draws the dialog only while its kind is open, as the dialog layer does.
struct SettingsLayer {
  qh_gui::Entity<SettingsModal> modal;
  // Holds the observation of the overlay store made in open(); its callback asks for a redraw,
  // which is how opening or closing the dialog reaches render().
  qh_gui::Subscription sub;

  // The modal is created before the layer and does not depend on being drawn, so tests can read
  // its state while the dialog is closed.
  static qh_gui::Entity<SettingsLayer> open(qh_gui::Window& w, qh_gui::App& cx) {
    auto modal = SettingsModal::open(w, cx);
    return cx.new_entity<SettingsLayer>([&](qh_gui::Context<SettingsLayer>& lcx) {
      return SettingsLayer{modal, lcx.observe(stores::Stores::get(cx).overlay, [](auto&, auto, auto& c) { c.notify(); })};
    });
  }
  qh_gui::Element render(qh_gui::Window& w, qh_gui::Context<SettingsLayer>& cx) {
    // A closed dialog yields an empty element, so none of its ids exist in the layout and looking
    // up their bounds comes back empty.
    if (!stores::Stores::get(cx.app()).overlay.read().is_open(Overlay::Settings)) return qh_gui::div();
    w.track(modal.id());
    return modal.update(cx.app(), [&](SettingsModal& m, qh_gui::Context<SettingsModal>& mcx) { return m.render(w, mcx); });
  }
};

// Builds a slider model with chosen limits. The marks stay the same whatever the limits are, so
// they need not match min and max; the tests that use this model check values and positions, not
// marks.
qh_logic::RamSlider slider(std::uint32_t min, std::uint32_t max, std::uint32_t step, std::uint64_t total = 16384) {
  return {.marks = {"2 GB", "4 GB", "6 GB", "8 GB", "10 GB"}, .total_mb = total, .min_mb = min, .max_mb = max,
          .step_mb = step};
}

class Dialog {
 public:
  // The order matters. The picker goes into the global before the window opens, and the settings
  // are filled in before the overlay is opened, because the first render of the open dialog copies
  // them into the draft. The picker member is already set here, since member initialisers run
  // before this body.
  explicit Dialog(qh_logic::RamSlider model = qh_logic::ram_slider_for(16384), std::uint32_t ram = 4096) {
    v.t->set_global(Pickers{picker});
    v.open();
    v.with(v.stores().settings, [&](SettingsStore& s, auto& c) {
      s.ram_slider = model;
      s.settings.ram = ram;
      s.loaded = true;  // as once settings.json has been read
      c.notify();
    });
    open_dialog();
  }

  // Draws straight after changing the overlay store: the draft and the element bounds that tests
  // read next come from that render.
  void open_dialog() {
    v.with(v.stores().overlay, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Settings, c); });
    v.draw_now();
  }
  // Closes through the store rather than through a button, for tests where the dialog goes away
  // without the user clicking inside it.
  void close_dialog() {
    v.with(v.stores().overlay, [](OverlayStore& o, auto& c) { o.dismiss(Overlay::Settings, c); });
    v.draw_now();
  }
  [[nodiscard]] bool is_open() { return v.stores().overlay.read().is_open(Overlay::Settings); }
  [[nodiscard]] const SettingsModal& modal() { return v.read().modal.read(); }
  [[nodiscard]] const SettingsStore& store() { return v.stores().settings.read(); }
  // Needs a draft, so the dialog must be open and drawn; with the dialog closed the optional is
  // empty and must not be dereferenced. The reference points into the store, so a test that
  // compares before and after has to take a copy.
  [[nodiscard]] const qh_core::settings::Settings& draft() { return *store().draft; }
  // Changes the draft behind the modal's back, without any of its input handlers, then redraws so
  // that the modal picks the value up in render. Needs an existing draft.
  void edit_draft(const std::function<void(qh_core::settings::Settings&)>& f) {
    v.with(v.stores().settings, [&](SettingsStore& s, auto& c) {
      f(*s.draft);
      c.notify();
    });
    v.draw_now();
  }

  // Looks the id up in the last layout, so a redraw must come between a state change and this
  // call. A missing id is recorded as a failure with its name, and the test carries on with
  // default bounds instead of stopping.
  [[nodiscard]] Bounds b(const std::string& id) {
    auto r = v.win().element_bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(Bounds{});
  }
  [[nodiscard]] Point centre(const std::string& id) {
    const Bounds r = b(id);
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  void click(const std::string& id) { v.t.simulate_click(v.window, centre(id)); }
  void click_at(Point p) { v.t.simulate_click(v.window, p); }
  // Sends the button-down event alone, so that a test can look at the state while the button is
  // held; release() is its other half.
  void press(Point p, qh_gui::MouseButton button = qh_gui::MouseButton::Left) {
    v.t.simulate_input(v.window, qh_gui::MouseDownEvent{p, button});
  }
  void release(Point p) { v.t.simulate_input(v.window, qh_gui::MouseUpEvent{p}); }
  // The held buttons are passed with the move itself. Passing false after a press therefore
  // imitates a button that was let go without the window seeing the release.
  void move(Point p, bool left_held) {
    v.t.simulate_mouse_move(v.window, p, left_held ? qh_gui::button_bit(qh_gui::MouseButton::Left) : 0);
  }
  // Matches the whole content of a text element, not a part of it, in the last layout drawn.
  [[nodiscard]] bool has_text(std::string_view text) {
    for (const auto& box : v.win().last_layout()->boxes)
      if (box.element->kind() == qh_gui::ElementKind::Text && box.element->text_content == text) return true;
    return false;
  }

  // The click and the slider share one sound, at gains 0.15 and 0.20.
  [[nodiscard]] std::vector<sound::SoundKind> sounds() {
    std::vector<sound::SoundKind> out;
    // The threshold lies midway between the two gains, so float rounding in either cannot turn one
    // kind into the other.
    for (const auto& p : v.audio->played()) {
      out.push_back(p.gain > 0.175f ? sound::SoundKind::Slider : sound::SoundKind::Click);
    }
    return out;
  }
  [[nodiscard]] std::vector<qh_gui::MessageBoxRequest> boxes() {
    // The cast is unchecked: it relies on the test application having put a FakeMessageBoxes into
    // the global.
    return std::static_pointer_cast<qh_gui::FakeMessageBoxes>(v.t->global<state::Boxes>().boxes)->open_boxes();
  }

  testing::ViewApp<SettingsLayer> v;
  // Shared with the Pickers global, so a request started by the dialog shows up here and the test
  // can answer it.
  std::shared_ptr<qh_gui::FakePicker> picker = std::make_shared<qh_gui::FakePicker>();
};

// ---- Pure rules -------------------------------------------------------------

TEST(SettingsRules, RamFromPointer) {
  // The thumb is 24 wide, so its centre can travel from 100 + 12 = 112 to 100 + 424 - 12 = 512, a
  // span of 400. With a maximum of 8192 there are 6144 / 512 = 12 steps over that span. x = 149
  // gives 37 / 400 * 12 = 1.11 steps, rounded to 1, hence 2048 + 512 = 2560. With a maximum of
  // 3072 there are 2 steps, and x = 212 gives exactly 0.5, which rounds up to 1.
  const Bounds track{100, 0, 424, 18};
  struct Case {
    const char* name;
    std::uint32_t max;
    float width;
    float x;
    std::uint32_t expected;
  } cases[] = {
      {"left of the usable span", 8192, 424, 60, 2048},
      {"at the first centre", 8192, 424, 112, 2048},
      {"at the last centre", 8192, 424, 512, 8192},
      {"right of the span", 8192, 424, 700, 8192},
      {"middle", 8192, 424, 312, 5120},
      {"1.11 steps rounds down", 8192, 424, 149, 2560},
      {"half a step rounds away from zero", 3072, 424, 212, 2560},
      {"no usable width", 8192, 24, 300, 2048},
      {"a width below the thumb", 8192, 10, 300, 2048},
      {"max equal to min", 2048, 424, 400, 2048},
  };
  // A width of 24 leaves a span of zero and a width of 10 a negative one; both must give the
  // minimum instead of dividing by them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ram_from_pointer({track.x, 0, c.width, 18}, c.x, slider(2048, c.max, 512)), c.expected);
  }
}

TEST(SettingsRules, RamFractionAndCardWidths) {
  struct Case {
    std::uint32_t ram;
    std::uint32_t max;
    float p;
  } cases[] = {{5120, 8192, 0.5f}, {1024, 8192, 0}, {16384, 8192, 1}, {4096, 2048, 0}, {2048, 2048, 0}};
  // The fraction is the distance from the minimum over the range, clamped to 0..1: (5120 - 2048) /
  // 6144 = 0.5. A maximum at or below the minimum leaves no range and gives 0, even for a value
  // above both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ram);
    EXPECT_FLOAT_EQ(ram_fraction(c.ram, slider(2048, c.max, 512)), c.p);
  }
  // The first argument is the total memory and the second the chosen amount. 12288 of 16384 gives
  // the wider card and 8192 the narrower one; a total of 0 gives the narrower one too, however
  // much is chosen.
  EXPECT_FLOAT_EQ(card_width(16384, 12288), 760.0f);
  EXPECT_FLOAT_EQ(card_width(16384, 8192), 759.19f);
  EXPECT_FLOAT_EQ(card_width(0, 30000), 759.19f);
  // Both expected columns fit 0.55 * (card - 98): 0.55 * 662 = 364.1 and 0.55 * 661.19 = 363.6545.
  EXPECT_FLOAT_EQ(left_column_width(760), 364.1f);
  EXPECT_FLOAT_EQ(left_column_width(759.19f), 363.65451f);
  // A value outside the enum falls back to the first row, so the result can be used as a row
  // index.
  EXPECT_EQ(gpu_row(static_cast<GpuPreference>(7)), 0u);
  EXPECT_EQ(gpu_row(GpuPreference::Discrete), 2u);
}

// ---- Draft and frame ----------------------------------------------------------

TEST(SettingsDialog, DraftLifecycle) {
  // One Dialog serves all the cases. Every case ends by reopening it, which gives the next one an
  // open dialog with a fresh draft.
  Dialog d;
  ASSERT_TRUE(d.store().draft) << "the first render starts a draft";
  EXPECT_EQ(d.draft(), d.store().settings);

  struct Case {
    const char* name;
    std::function<void(Dialog&)> close;
  } cases[] = {
      {"Cancel", [](Dialog& x) { x.click("cancel-settings"); }},
      {"backdrop", [](Dialog& x) { x.click_at({4, 4}); }},
      {"what's new", [](Dialog& x) { x.click("whats-new-btn"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because store() returns a reference to the live settings and would otherwise be
    // compared with itself.
    const auto saved = d.store().settings;
    d.click("sounds-enabled");
    ASSERT_TRUE(d.store().draft);
    EXPECT_NE(d.draft().soundsEnabled, saved.soundsEnabled);
    c.close(d);
    EXPECT_FALSE(d.is_open());
    EXPECT_FALSE(d.store().draft) << "the edits are discarded";
    EXPECT_EQ(d.store().settings, saved);
    d.open_dialog();
    ASSERT_TRUE(d.store().draft);
    EXPECT_EQ(d.draft(), saved) << "the next opening edits a fresh copy";
  }
  EXPECT_EQ(d.v.core->get_current_changelog_op.calls(), 1u) << "what's new loads the changelog";
}

TEST(SettingsDialog, SaveCommitsClosesAndShowsSavedForOneAndAHalfSeconds) {
  Dialog d;
  // Makes the draft differ from the saved settings, so that the comparisons below can tell which
  // of the two was committed and sent.
  d.click("reopen-launcher");
  // Copied before the click, since saving drops the draft.
  const auto edited = d.draft();
  d.click("save-settings");
  EXPECT_FALSE(d.is_open()) << "closed at once, before the core answers";
  EXPECT_FALSE(d.store().draft);
  EXPECT_EQ(d.store().settings, edited);
  ASSERT_EQ(d.v.core->save_settings_op.waiting(), 1u);
  EXPECT_EQ(std::get<0>(d.v.core->save_settings_op.args().back()), edited);

  // Reopens while the save is still waiting in the core: the button has to keep its normal label
  // until the answer arrives.
  d.open_dialog();
  EXPECT_TRUE(d.has_text("Сохранить"));
  EXPECT_TRUE(d.v.core->save_settings_op.complete({}));
  d.v.run();
  d.v.draw_now();
  EXPECT_TRUE(d.has_text("Сохранено!"));
  // Steps to 1 ms before the end and then over it, which pins the time at exactly 1500 ms. The
  // label is read from the layout, so both steps need a redraw.
  d.v.advance(1499ms);
  d.v.draw_now();
  EXPECT_TRUE(d.has_text("Сохранено!"));
  d.v.advance(1ms);
  d.v.draw_now();
  EXPECT_TRUE(d.has_text("Сохранить"));
}

TEST(SettingsDialog, SwitchesFollowTheDraftAndOnlyAutoConnectClicks) {
  Dialog d;
  struct Case {
    const char* id;
    ToggleKind kind;
    std::size_t clicks;
  } cases[] = {{"auto-connect", ToggleKind::AutoConnect, 1},
               {"sounds-enabled", ToggleKind::SoundsEnabled, 0},
               {"reopen-launcher", ToggleKind::ReopenLauncher, 0},
               {"terminal-bg-enabled", ToggleKind::TerminalBgEnabled, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Sounds add up over the cases because the Dialog is shared, so the difference is what counts.
    const auto before = d.sounds().size();
    const bool was = toggle_value(d.draft(), c.kind);
    d.click(c.id);
    EXPECT_EQ(toggle_value(d.draft(), c.kind), !was);
    EXPECT_EQ(d.sounds().size() - before, c.clicks);
    // The animations are indexed by the numeric value of ToggleKind; their order has to follow the
    // enum.
    const auto& anim = d.modal().toggle_anims[static_cast<std::size_t>(c.kind)].second;
    EXPECT_EQ(anim.read().is_on(), !was);
    // The switch takes its new target at once while the knob is still moving; after 300 ms it must
    // have reached the end, 1 for on and 0 for off.
    d.v.advance(300ms);
    EXPECT_FLOAT_EQ(anim.read().value_at(d.v.t.now()), was ? 0.0f : 1.0f);
  }
  // A value changed elsewhere moves the knob on the next render, silently.
  const auto before = d.sounds().size();
  d.edit_draft([](auto& s) { s.autoConnect = !s.autoConnect; });
  EXPECT_EQ(d.modal().toggle_anims[0].second.read().is_on(), d.draft().autoConnect);
  EXPECT_EQ(d.sounds().size(), before);
}

TEST(SettingsDialog, CardWidthFollowsTheAdviceAndTheGpuListMatchesItsColumn) {
  struct Case {
    std::uint32_t ram;
    float card;
    float column;
    bool advice;
  } cases[] = {{12288, 760.0f, 364.1f, true}, {8192, 759.19f, 363.65451f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ram);
    Dialog d(qh_logic::ram_slider_for(16384), c.ram);
    EXPECT_FLOAT_EQ(d.b("settings-card").width, c.card);
    EXPECT_EQ(d.v.win().element_bounds("ram-advice").has_value(), c.advice);
    EXPECT_EQ(d.has_text("Выделенная ОЗУ: " + std::to_string(c.ram) + " MB"), true);
    // The button-down alone opens the list, so no release is needed before its bounds are read.
    d.press(d.centre("gpu-select"));
    EXPECT_TRUE(d.modal().gpu_list_open);
    // The list must match the computed column to 0.001, while the select itself is allowed 0.06
    // around the same number.
    EXPECT_NEAR(d.b("gpu-list").width, c.column, 1e-3);
    EXPECT_NEAR(d.b("gpu-select").width, c.column, 0.06) << "the list is as wide as its column";
  }
}

// ---- Memory slider --------------------------------------------------------------

TEST(SettingsDialog, ThumbSitsAtTheValue) {
  struct Case {
    std::uint32_t ram;
    float p;
  } cases[] = {{5120, 0.5f}, {1024, 0}, {16384, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ram);
    // Uses its own limits so that the fractions are easy to follow: 5120 is halfway between 2048
    // and 8192, while 1024 and 16384 lie outside and must pin the thumb to the ends.
    Dialog d(slider(2048, 8192, 512), c.ram);
    // The track bounds are present because the constructor has already drawn the dialog.
    const Bounds area = *d.modal().ram_track_bounds;
    const Bounds thumb = d.b("ram-thumb");
    // The thumb's centre runs from 12 inside the left edge to 12 inside the right edge, so at
    // fraction 0.5 it sits exactly in the middle of the track. Vertically it is centred 9 below
    // the top.
    EXPECT_NEAR(thumb.x + thumb.width / 2, area.x + c.p * (area.width - 24) + 12, 1e-3);
    EXPECT_NEAR(thumb.y + thumb.height / 2, area.y + 9, 1e-3);
    EXPECT_NEAR(thumb.width, 24, 1e-3);
  }
}

TEST(SettingsDialog, DraggingTheSliderSetsTheDraftWithOneSoundPerChange) {
  Dialog d(slider(2048, 8192, 512), 4096);
  const Bounds area = *d.modal().ram_track_bounds;
  // The inverse of ram_from_pointer for these limits: 6144 is the range 8192 - 2048, so 6144 MB
  // lies 4096 / 6144, two thirds, along the span of the thumb's centre.
  auto x_for = [&](float ram) { return area.x + 12 + (area.width - 24) * (ram - 2048.0f) / 6144.0f; };
  const float y = area.y + 9;

  // Press on the track: the value jumps there, with one slider sound.
  d.press({x_for(6144), y});
  // A press on the track starts a drag without marking the thumb as pressed; a press on the thumb
  // itself sets both flags.
  EXPECT_TRUE(d.modal().ram_dragging);
  EXPECT_FALSE(d.modal().ram_pressed);
  EXPECT_EQ(d.draft().ram, 6144u);
  EXPECT_EQ(d.sounds(), (std::vector{sound::SoundKind::Slider}));
  // Within one step: silent.
  d.move({x_for(6144) + 3, y}, true);
  EXPECT_EQ(d.draft().ram, 6144u);
  EXPECT_EQ(d.sounds().size(), 1u);
  // Past the end of the window's slider: the maximum, one more sound.
  d.move({area.x + area.width + 200, y + 100}, true);
  EXPECT_EQ(d.draft().ram, 8192u);
  EXPECT_EQ(d.sounds().size(), 2u);
  d.release({area.x + area.width + 200, y + 100});
  EXPECT_FALSE(d.modal().ram_dragging);
  d.move({x_for(2048), y}, false);
  EXPECT_EQ(d.draft().ram, 8192u) << "no drag after the release";
  EXPECT_EQ(d.store().settings.ram, 4096u) << "only Save writes";
}

TEST(SettingsDialog, EveryWayADragEnds) {
  struct Case {
    const char* name;
    std::function<void(Dialog&)> end;
  } cases[] = {
      {"release", [](Dialog& d) { d.release({10, 10}); }},
      {"move without the button", [](Dialog& d) { d.move({10, 10}, false); }},
      {"window deactivated", [](Dialog& d) { d.v.t.simulate_activation(d.v.window, false); }},
      {"dialog closed", [](Dialog& d) {
         // Reopening is part of this case because the checks after it look up the thumb in the
         // layout.
         d.close_dialog();
         d.open_dialog();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d(slider(2048, 8192, 512), 4096);
    const auto ram = d.draft().ram;
    // The thumb's centre is where the current value lies, so the press maps back to the same
    // value; hence no change and no sound.
    d.press(d.centre("ram-thumb"));
    EXPECT_TRUE(d.modal().ram_pressed);
    EXPECT_TRUE(d.modal().ram_dragging);
    d.v.advance(300ms);
    d.v.draw_now();
    // The held thumb grows to 24 * 1.05 = 25.2 once its 300 ms are over.
    EXPECT_NEAR(d.b("ram-thumb").width, 24 * 1.05f, 1e-3) << "held, not hovered";
    EXPECT_EQ(d.draft().ram, ram) << "pressing the thumb changes nothing";
    EXPECT_TRUE(d.sounds().empty());
    c.end(d);
    EXPECT_FALSE(d.modal().ram_pressed);
    EXPECT_FALSE(d.modal().ram_dragging);
    // Takes the pointer off the thumb, so that hovering cannot affect the width measured at rest.
    d.move({10, 10}, false);
    d.v.advance(300ms);
    d.v.draw_now();
    EXPECT_NEAR(d.b("ram-thumb").width, 24, 1e-3) << "back at rest";
  }
}

TEST(SettingsDialog, DeactivationWithNothingToEndDrawsNothing) {
  Dialog d;
  // Finishes whatever the opening left pending, so that it is not counted as a layout caused by
  // the activation changes.
  d.v.run();
  const auto layouts = d.v.win().layout_count();
  d.v.t.simulate_activation(d.v.window, false);
  d.v.t.simulate_activation(d.v.window, true);
  EXPECT_EQ(d.v.win().layout_count(), layouts);
}

// ---- Graphics card select -------------------------------------------------------------

TEST(SettingsDialog, GpuListOpensOnTheCurrentRowAndChoosesIntoTheDraft) {
  Dialog d;
  // Changes the draft alone; the saved preference stays at Default, which the last check of this
  // test relies on.
  d.edit_draft([](auto& s) { s.gpuPreference = GpuPreference::Discrete; });
  EXPECT_TRUE(d.has_text("Использовать дискретную видеокарту"));
  d.press(d.centre("gpu-select"));
  ASSERT_TRUE(d.modal().gpu_list_open);
  // The highlight starts on the row of the current choice, before the pointer has touched the
  // list.
  EXPECT_EQ(d.modal().gpu_hovered, 2u);
  // Although the third row is the current one, the first row still sits at the top, 1 below the
  // list's edge.
  EXPECT_EQ(d.v.win().element_bounds("gpu-option-0")->y, d.b("gpu-list").y + 1);

  // The same row: closes, silently, no change.
  d.click("gpu-option-2");
  EXPECT_FALSE(d.modal().gpu_list_open);
  EXPECT_EQ(d.draft().gpuPreference, GpuPreference::Discrete);
  EXPECT_TRUE(d.sounds().empty());

  // Hover moves the highlight and leaving keeps it; another row clicks once.
  d.press(d.centre("gpu-select"));
  d.move(d.centre("gpu-option-0"), false);
  d.move({5, 5}, false);
  EXPECT_EQ(d.modal().gpu_hovered, 0u);
  d.click("gpu-option-1");
  EXPECT_EQ(d.draft().gpuPreference, GpuPreference::Integrated);
  EXPECT_EQ(d.sounds(), (std::vector{sound::SoundKind::Click}));
  EXPECT_EQ(d.store().settings.gpuPreference, GpuPreference::Default);
}

TEST(SettingsDialog, GpuListClosesByEscapeByAPressOutsideAndByDeactivation) {
  Dialog d;
  // Fetched with at(), which throws if the open dialog has registered no handler for its kind.
  auto handler = d.v.stores().overlay.read().dismiss_handlers.at(Overlay::Settings);
  auto escape = [&] {
    // The handler is called directly because its result matters: true means Escape was used up by
    // closing the list, false that it is left for the window to handle.
    const bool used = (*handler)(d.v.win(), *d.v.t);
    d.v.draw_now();
    return used;
  };
  d.press(d.centre("gpu-select"));
  EXPECT_TRUE(escape());
  EXPECT_FALSE(d.modal().gpu_list_open);
  EXPECT_FALSE(d.modal().gpu_hovered);
  EXPECT_FALSE(escape()) << "the next Escape goes on to the window";
  EXPECT_TRUE(d.is_open());

  for (auto button : {qh_gui::MouseButton::Left, qh_gui::MouseButton::Right}) {
    d.press(d.centre("gpu-select"));
    ASSERT_TRUE(d.modal().gpu_list_open);
    // Copied, since draft() refers to the live object that the press might change.
    const auto draft = d.draft();
    // The press lands on Cancel while the list is open. It must be spent on closing the list, for
    // either button, and the release after it must not count as a click on Cancel.
    d.press(d.centre("cancel-settings"), button);
    d.release(d.centre("cancel-settings"));
    EXPECT_FALSE(d.modal().gpu_list_open);
    EXPECT_TRUE(d.is_open()) << "the press only closed the list";
    EXPECT_EQ(d.draft(), draft);
  }
  d.press(d.centre("gpu-select"));
  d.v.t.simulate_activation(d.v.window, false);
  EXPECT_FALSE(d.modal().gpu_list_open);
}

TEST(SettingsDialog, ClosingResetsTheListTheThumbAndTheFocus) {
  Dialog d;
  d.press(d.centre("gpu-select"));
  // Leaves a highlight that differs from an untouched list, so the check after reopening shows
  // that closing cleared it.
  d.move(d.centre("gpu-option-0"), false);
  EXPECT_EQ(d.modal().gpu_hovered, 0u);
  d.close_dialog();
  d.open_dialog();
  EXPECT_FALSE(d.modal().gpu_list_open);
  EXPECT_FALSE(d.modal().gpu_hovered) << "the next opening highlights the current row";

  d.press(d.centre("ram-thumb"));
  d.v.advance(300ms);
  // Closes while the thumb is still held and enlarged. No time passes before the next checks, so a
  // value of 1 shows that the scale was reset at once and not animated back.
  d.close_dialog();
  d.open_dialog();
  EXPECT_FALSE(d.modal().ram_pressed);
  EXPECT_FLOAT_EQ(d.modal().ram_thumb.value_at(d.v.t.now()), 1);
  // Ends the press left over from the thumb before the next click begins.
  d.release({4, 4});

  d.click("java-field");
  // Lets the focus fade finish, so that there is a full value for closing to reset.
  d.v.advance(300ms);
  EXPECT_TRUE(d.v.win().is_focused(d.modal().java_input.read().focus_handle()));
  EXPECT_TRUE(d.modal().java_focus_anim.read().is_on());
  d.close_dialog();
  // Checked while the dialog is still closed: the focus has to go on closing, not on the next
  // opening.
  EXPECT_FALSE(d.v.win().is_focused(d.modal().java_input.read().focus_handle()));
  d.open_dialog();
  EXPECT_FALSE(d.modal().java_focus_anim.read().is_on());
  EXPECT_FLOAT_EQ(d.modal().java_focus_anim.read().value_at(d.v.t.now()), 0) << "no fade";
}

TEST(SettingsDialog, AnOverlayChangeElsewhereLeavesTheClosedDialogAlone) {
  Dialog d;
  d.close_dialog();
  const auto layouts = d.v.win().layout_count();
  d.v.with(d.v.stores().overlay, [](OverlayStore& o, auto& c) { o.show_toast("a", "b", 1000, c); });
  // The modal hears of every overlay change its store reports, so it must notice that it was
  // already closed and ask for no redraw of its own; a second layout would show that it did.
  EXPECT_FALSE(d.modal().was_open);
  EXPECT_EQ(d.v.win().layout_count(), layouts + 1) << "only the layer's own redraw";
}

TEST(SettingsDialog, PathFieldsAreReadOnlyAndShowTheDraft) {
  Dialog d;
  // Gives the field the focus first, so that the typed text is really aimed at it.
  d.click("java-field");
  d.v.t.simulate_text(d.v.window, "abc");
  EXPECT_EQ(d.modal().java_input.read().text(), "");
  EXPECT_EQ(d.modal().java_input.read().placeholder(), "Авто-определение");
  EXPECT_EQ(d.modal().dir_input.read().placeholder(), "По умолчанию");
  // The field takes its text from the draft on the next render, and a path with non-ASCII letters
  // has to come through unchanged.
  d.edit_draft([](auto& s) { s.gameDir = "/srv/Игра"; });
  EXPECT_EQ(d.modal().dir_input.read().text(), "/srv/Игра");
  d.edit_draft([](auto& s) { s.gameDir.clear(); });
  EXPECT_EQ(d.modal().dir_input.read().text(), "");
}

// ---- Flows ------------------------------------------------------------------------------

qh_core::FileDialogRequest folder_request() {
  return {.title = "Выберите папку для игры", .filters = {}, .start_dir = "/home/p/.local/share/Quendarholm/game",
          .pick_folder = true};
}

// The start folder gains a trailing slash, which makes zenity open inside it rather than preselect
// its name. A filter becomes its label, a bar and its patterns. The window id is written in
// decimal: 0x2c00004 is 46137348.
TEST(SettingsFlows, JavaRequestBecomesZenityArguments) {
  const qh_core::FileDialogRequest java{.title = "Выберите java",
                                        .filters = {{"Java Executable", {"java"}}, {"All Files", {"*"}}},
                                        .start_dir = "/usr/lib/jvm",
                                        .pick_folder = false};
  EXPECT_EQ(qh_gui::ZenityPicker::arguments(file_dialog_of(java)),
            (std::vector<std::string>{"--file-selection", "--title=Выберите java", "--filename=/usr/lib/jvm/",
                                      "--file-filter=Java Executable | java", "--file-filter=All Files | *"}));
  auto empty_start = java;
  empty_start.start_dir = "";
  EXPECT_FALSE(file_dialog_of(empty_start).start_dir) << "the system's default place";
  // Over an X11 window the picker is modal to it.
  EXPECT_EQ(qh_gui::ZenityPicker::arguments(file_dialog_of(folder_request(), 0x2c00004)),
            (std::vector<std::string>{"--file-selection", "--title=Выберите папку для игры", "--modal",
                                      "--attach=46137348", "--directory",
                                      "--filename=/home/p/.local/share/Quendarholm/game/"}));
}

// The picker belongs to the main window: its X11 id when it has one, no
// owner where there is none (another display system).
TEST(SettingsFlows, PickerIsAttachedToTheMainWindow) {
  const std::optional<std::uint64_t> ids[] = {0x2c00004, std::nullopt};
  for (const auto& id : ids) {
    SCOPED_TRACE(id ? "X11" : "none");
    Dialog d;
    // Set before the click, since the picker's owner is decided when the request is made.
    d.v.t.window(d.v.window)->set_x11_window_id(id);
    // With a standing answer the core never keeps the flow waiting, so the picker request is
    // already pending right after the click.
    d.v.core->pick_game_dir_op.answer_always(folder_request());
    d.v.core->pick_java_path_op.answer_always({.title = "Выберите java", .filters = {}, .start_dir = {},
                                               .pick_folder = false});
    for (const char* button : {"select-dir-btn", "select-java-btn"}) {
      SCOPED_TRACE(button);
      d.click(button);
      const auto pending = d.picker->pending();
      ASSERT_EQ(pending.size(), 1u);
      EXPECT_EQ(pending[0].owner_x11, id);
      // An empty path means the user cancelled. The picker has to be answered before the next
      // round, because the window takes no click while one is open.
      ASSERT_TRUE(d.picker->answer(std::optional<std::filesystem::path>()));
      d.v.run();
    }
  }
}

// While a picker is open the main window takes no click and no key: a click
// on "Обзор" starts no second picker, Escape leaves the settings open (the
// picker's). Once the picker has answered, the window acts again.
TEST(SettingsFlows, TheWindowWaitsForAnOpenPicker) {
  Dialog d;
  d.v.core->pick_game_dir_op.answer_always(folder_request());
  d.v.core->pick_java_path_op.answer_always({.title = "Выберите java", .filters = {}, .start_dir = {},
                                             .pick_folder = false});
  d.click("select-dir-btn");
  ASSERT_EQ(d.picker->pending().size(), 1u);
  d.click("select-dir-btn");
  d.click("select-java-btn");
  d.v.t.simulate_key(d.v.window, "escape");
  d.v.run();
  EXPECT_EQ(d.picker->pending().size(), 1u) << "a second picker started";
  EXPECT_TRUE(d.is_open()) << "Escape closed the settings under the picker";

  ASSERT_TRUE(d.picker->answer(std::optional<std::filesystem::path>()));
  d.v.run();
  d.click("select-java-btn");
  EXPECT_EQ(d.picker->pending().size(), 1u);
}

TEST(SettingsFlows, JavaSelection) {
  // A cancelled picker, a failed one and a path that is not valid UTF-8 all leave the draft's Java
  // path empty. The byte 0xff cannot occur in UTF-8, so that path cannot be stored as text.
  struct Case {
    const char* name;
    qh_gui::PickResult pick;
    bool close_first;
    std::string expected;
  } cases[] = {
      {"chosen", std::optional<std::filesystem::path>("/opt/jdk/bin/java"), false, "/opt/jdk/bin/java"},
      {"cancelled", std::optional<std::filesystem::path>(), false, ""},
      {"picker failed", std::unexpected(qh_gui::PickerError{qh_gui::PickerErrorKind::Unavailable, "no zenity"}), false,
       ""},
      {"not UTF-8", std::optional<std::filesystem::path>("/opt/\xff/java"), false, ""},
      {"dialog closed meanwhile", std::optional<std::filesystem::path>("/opt/jdk/bin/java"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d;
    d.v.core->pick_java_path_op.answer_always({.title = "Выберите java", .filters = {}, .start_dir = {},
                                               .pick_folder = false});
    d.click("select-java-btn");
    EXPECT_EQ(d.sounds(), (std::vector{sound::SoundKind::Click}));
    ASSERT_EQ(d.picker->pending().size(), 1u);
    EXPECT_EQ(d.picker->pending()[0].kind, qh_gui::PickKind::File);
    // Closes with the picker still pending, so its answer arrives when there is no draft left to
    // write to.
    if (c.close_first) d.close_dialog();
    EXPECT_TRUE(d.picker->answer(c.pick));
    d.v.run();
    if (c.close_first) {
      // The late answer must not bring a draft back; the remaining checks need one, so the case
      // ends here.
      EXPECT_FALSE(d.store().draft);
      continue;
    }
    EXPECT_EQ(d.draft().javaPath, c.expected);
    d.v.draw_now();
    EXPECT_EQ(d.modal().java_input.read().text(), c.expected);
    // The chosen path lives in the draft alone until the user saves, unlike the game folder, which
    // a confirmed change writes to the saved settings directly.
    EXPECT_EQ(d.store().settings.javaPath, "");
  }
}

TEST(SettingsFlows, GameFolderChange) {
  using Refusal = qh_core::CommandError;
  // The steps run in a fixed order: the core's request, the picker, the confirmation, then the
  // core's change. Every case stops at one of them or goes through, and the fields say how far it
  // gets.
  struct Case {
    const char* name;
    qh_gui::PickResult pick;
    std::optional<bool> confirm;  // none: no confirmation expected
    bool close_first;
    std::optional<std::expected<std::string, qh_core::CommandError>> core;  // none: the core is not called
    std::string game_dir;                                                    // of settings afterwards
    // The expected message box, if there is one. A refusal is shown with its own text; one made of
    // blanks counts as having none and gets the general text instead.
    std::optional<std::string> box;
  } cases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), std::nullopt, false, std::nullopt, "", std::nullopt},
      {"not UTF-8", std::optional<std::filesystem::path>("/mnt/\xfe"), std::nullopt, false, std::nullopt, "",
       std::nullopt},
      {"declined", std::optional<std::filesystem::path>("/mnt/games"), false, false, std::nullopt, "", std::nullopt},
      {"moved", std::optional<std::filesystem::path>("/mnt/games"), true, false, std::string("/old"), "/mnt/games",
       std::nullopt},
      {"moved after the dialog closed", std::optional<std::filesystem::path>("/mnt/games"), true, true,
       std::string("/old"), "/mnt/games", std::nullopt},
      {"refused while the game runs", std::optional<std::filesystem::path>("/mnt/games"), true, false,
       std::unexpected(Refusal{"Игра уже запущена", ""}), "", "Ошибка: Игра уже запущена"},
      {"refused without a text", std::optional<std::filesystem::path>("/mnt/games"), true, false,
       std::unexpected(Refusal{"  ", ""}), "", "Ошибка: Не удалось изменить папку"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d;
    d.v.core->pick_game_dir_op.answer_always(folder_request());
    d.click("select-dir-btn");
    ASSERT_EQ(d.picker->pending().size(), 1u);
    EXPECT_EQ(d.picker->pending()[0].kind, qh_gui::PickKind::Folder);
    EXPECT_TRUE(d.picker->answer(c.pick));
    d.v.run();
    // A reference into the overlay store, so the title is read before the confirmation is
    // answered.
    const auto& request = d.v.stores().overlay.read().confirm_request;
    ASSERT_EQ(request.has_value(), c.confirm.has_value());
    if (c.confirm) {
      EXPECT_EQ(request->title, "Изменить папку игры?");
      EXPECT_TRUE(d.is_open()) << "the settings stay open under the confirmation";
      d.v.with(d.v.stores().overlay, [&](OverlayStore& o, auto& cx) { o.answer_confirm(*c.confirm, cx); });
    }
    ASSERT_EQ(d.v.core->change_game_dir_op.waiting(), c.core ? 1u : 0u);
    if (c.core) {
      EXPECT_EQ(d.v.core->change_game_dir_op.args().back(), std::make_tuple(std::string("/mnt/games"), true));
      // The dialog goes away while the core is still working. The change must still reach the
      // saved settings, since the folder has been moved regardless of the dialog.
      if (c.close_first) d.close_dialog();
      EXPECT_TRUE(d.v.core->change_game_dir_op.complete(*c.core));
      d.v.run();
    }
    d.v.draw_now();
    EXPECT_EQ(d.store().settings.gameDir, c.game_dir);
    EXPECT_EQ(d.store().draft.has_value(), !c.close_first);
    if (d.store().draft) {
      // An open dialog's draft has to take over the new folder as well; otherwise a later Save
      // would write the old one back.
      EXPECT_EQ(d.draft().gameDir, c.game_dir);
      EXPECT_EQ(d.modal().dir_input.read().text(), c.game_dir);
    }
    const auto boxes = d.boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, *c.box);
    }
  }
}

TEST(SettingsFlows, ANewerConfirmationEndsTheOlderFlow) {
  Dialog d;
  d.v.core->pick_game_dir_op.answer_always(folder_request());
  d.click("select-dir-btn");
  EXPECT_TRUE(d.picker->answer(std::optional<std::filesystem::path>("/mnt/a")));
  d.v.run();
  // The first confirmation is still unanswered. The click gets through to the settings because the
  // test layer draws no confirmation on top of them.
  d.click("reset-dir-btn");
  EXPECT_EQ(d.v.stores().overlay.read().confirm_request->title, "Сбросить папку игры?");
  // This yes belongs to the newer question, the reset. The older flow must not take it as consent
  // to move the folder.
  d.v.with(d.v.stores().overlay, [](OverlayStore& o, auto& cx) { o.answer_confirm(true, cx); });
  EXPECT_EQ(d.v.core->change_game_dir_op.waiting(), 0u) << "the replaced question counts as a no";
  EXPECT_EQ(d.v.core->reset_game_dir_op.waiting(), 1u);
}

TEST(SettingsFlows, GameFolderReset) {
  struct Case {
    const char* name;
    bool confirm;
    // Two levels of absence: an empty outer optional means that the core must not be called, while
    // the inner one is part of a successful answer.
    std::optional<std::expected<std::optional<std::string>, qh_core::CommandError>> core;
    std::string game_dir;
    std::optional<std::string> box;
  } cases[] = {
      {"declined", false, std::nullopt, "/mnt/games", std::nullopt},
      {"reset", true, std::optional<std::string>("/mnt/games"), "", std::nullopt},
      {"settings.json not rewritten", true,
       std::unexpected(qh_core::CommandError{"Не удалось сохранить настройки", ""}), "/mnt/games",
       "Ошибка: Не удалось сохранить настройки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d;
    // Sets the saved settings and the draft alike, so that a reset, or a failed one, can be
    // checked in both.
    d.v.with(d.v.stores().settings, [](SettingsStore& s, auto& cx) {
      s.settings.gameDir = "/mnt/games";
      s.draft->gameDir = "/mnt/games";
      cx.notify();
    });
    d.click("reset-dir-btn");
    EXPECT_EQ(d.sounds(), (std::vector{sound::SoundKind::Click}));
    // No picker comes before this question, so it can be answered right after the click.
    d.v.with(d.v.stores().overlay, [&](OverlayStore& o, auto& cx) { o.answer_confirm(c.confirm, cx); });
    ASSERT_EQ(d.v.core->reset_game_dir_op.waiting(), c.core ? 1u : 0u);
    if (c.core) {
      EXPECT_TRUE(d.v.core->reset_game_dir_op.complete(*c.core));
    }
    d.v.run();
    d.v.draw_now();
    // When the core reports an error, the saved folder and the draft both keep the old path; they
    // are cleared on success.
    EXPECT_EQ(d.store().settings.gameDir, c.game_dir);
    EXPECT_EQ(d.draft().gameDir, c.game_dir);
    EXPECT_EQ(d.modal().dir_input.read().text(), c.game_dir) << "an empty field shows its placeholder";
    const auto boxes = d.boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, *c.box);
    }
  }
}

TEST(SettingsFlows, LogFoldersAndUninstall) {
  struct Case {
    const char* id;
    bool fails;
  } cases[] = {{"open-logs-btn", false}, {"open-logs-btn", true}, {"open-game-logs-btn", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.fails ? " failing" : ""));
    Dialog d;
    const auto before = d.store().settings;
    d.click(c.id);
    // A reference, because the operation itself has to be completed below.
    auto& op = std::string(c.id) == "open-logs-btn" ? d.v.core->open_logs_folder_op : d.v.core->open_game_logs_folder_op;
    ASSERT_EQ(op.waiting(), 1u);
    // The error carries a folder path, whereas the box is recognised here by its fixed title.
    EXPECT_TRUE(op.complete(c.fails ? qh_core::FolderOpened(std::unexpected(std::string("/home/p/logs")))
                                    : qh_core::FolderOpened()));
    d.v.run();
    const auto boxes = d.boxes();
    ASSERT_EQ(boxes.size(), c.fails ? 1u : 0u);
    if (c.fails) {
      EXPECT_EQ(boxes[0].title, "Не удалось открыть папку");
    }
    EXPECT_EQ(d.store().settings, before);
    EXPECT_TRUE(d.is_open());
  }

  Dialog d;
  // Opens the uninstall overlay once with true and closes it again, so that the button is tested
  // after an earlier opening: it must start with uninstall_busy false and not inherit a leftover.
  d.v.with(d.v.stores().overlay, [](OverlayStore& o, auto& cx) { o.open_uninstall(true, cx); });
  d.v.with(d.v.stores().overlay, [](OverlayStore& o, auto& cx) { o.close(Overlay::Uninstall, cx); });
  d.click("uninstall-btn");
  EXPECT_TRUE(d.v.stores().overlay.read().is_open(Overlay::Uninstall));
  EXPECT_FALSE(d.v.stores().overlay.read().uninstall_busy);
  EXPECT_TRUE(d.is_open()) << "the settings stay beneath";
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_ui::modals::settings
