// The launcher's interface started on the headless platform over the fake
// core, with the main window open (virtual clock, embedded Onest, fake sound
// output and message boxes, header links of the tests' own).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qh_gui/headless.hpp>
#include <qh_gui/native.hpp>
#include <qh_log/capture.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/run.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/header.hpp"
#include "qh_ui/views/main_root.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/windows.hpp"
#include "paint_probe.hpp"
#include "sound_kinds.hpp"

namespace qh_ui::testing {

// Compares each coordinate on its own, so a failure names the one that is off. The tolerance
// absorbs float rounding.
inline void expect_near(const qh_gui::Bounds& a, const qh_gui::Bounds& b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.width, b.width, tolerance);
  EXPECT_NEAR(a.height, b.height, tolerance);
}

// The addresses hold an ampersand and a Cyrillic path, so they also exercise text that needs care
// when a link is passed on. The .invalid domain is reserved and does not resolve.
inline const views::header::HeaderLinks kTestLinks{"https://telegram.test.invalid/qh?x=1&y=2",
                                                    "https://wiki.test.invalid/Главная",
                                                    "https://discord.test.invalid/invite/ABC"};

class MainWindow {
 public:
  // Returns with the main window open. The links are set before start() builds the interface. The
  // main window appears only after the core's startup check is answered, so the check is completed
  // here, and the app is run to rest before and after it.
  explicit MainWindow(float scale = 1.0f, std::optional<bool> reduced_motion = std::nullopt)
      : t(qh_gui::HeadlessOptions{.scale = scale}) {
    t->set_global(kTestLinks);
    qh_ui::start(*t, core, std::nullopt, std::nullopt,
                 {.reduced_motion = reduced_motion, .audio = audio, .boxes = boxes});
    t.run_until_parked();
    EXPECT_TRUE(core->check_and_update_launcher_op.complete(qh_core::startup::StartupOutcome{}));
    t.run_until_parked();
    EXPECT_TRUE(windows::windows(*t).main.has_value());
  }

  // Valid only while the main window is open, as it reads the optional without checking. window(),
  // platform() and root() depend on it too.
  [[nodiscard]] qh_gui::WindowHandle handle() { return *windows::windows(*t).main; }
  [[nodiscard]] qh_gui::Window& window() { return *t->find_window(handle()); }
  [[nodiscard]] qh_gui::HeadlessWindow& platform() { return *t.window(handle()); }
  [[nodiscard]] qh_gui::Entity<views::main_root::MainRoot> root() {
    return *window().root<views::main_root::MainRoot>();
  }
  [[nodiscard]] stores::Stores stores() { return stores::Stores::get(*t); }

  // A missing element fails the test with its id and gives empty bounds, so the remaining checks
  // still run.
  [[nodiscard]] qh_gui::Bounds bounds(std::string_view id) {
    auto b = window().element_bounds(id);
    EXPECT_TRUE(b.has_value()) << id;
    return b.value_or(qh_gui::Bounds{});
  }
  [[nodiscard]] qh_gui::Point centre(std::string_view id) {
    const qh_gui::Bounds b = bounds(id);
    return {b.x + b.width / 2, b.y + b.height / 2};
  }
  [[nodiscard]] const qh_gui::Scene& scene() { return platform().last_scene(); }

  void run() { t.run_until_parked(); }
  void advance(qh_gui::Duration d) { t.advance_clock(d); }

  // Closes the main window as hiding with close-on-hide does, then opens it
  // again (at `bounds` when given).
  void reopen(std::optional<qh_gui::Bounds> bounds = std::nullopt) {
    // With close_on_hide set, hiding destroys the window, and show_launcher() has to build a new
    // one. The new bounds are stored after the old window is gone and before the new one opens.
    auto& w = windows::windows(*t);
    w.close_on_hide = true;
    windows::hide_to_background(*t);
    run();
    if (bounds) windows::windows(*t).saved_bounds = *bounds;
    windows::show_launcher(*t);
    run();
  }

  // The kinds of the sounds played so far.
  [[nodiscard]] std::vector<sound::SoundKind> sounds() { return played_kinds(*t, *audio); }

  qh_log::LogCapture log;
  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();
  std::shared_ptr<qh_gui::FakeAudio> audio = std::make_shared<qh_gui::FakeAudio>();
  std::shared_ptr<qh_gui::FakeMessageBoxes> boxes = std::make_shared<qh_gui::FakeMessageBoxes>();
  // Declared last, so the app is built after the fakes it uses and destroyed before them.
  qh_gui::TestApp t;
};

}  // namespace qh_ui::testing
