// The interface's real windows on a desktop with a window manager (Xvfb and
// openbox, testkit/xvfb's Desktop), read back and compared with the reference
// pictures in tests/pictures/. A mismatch leaves <name>.actual.png and
// <name>.diff.png in the build tree's pictures/ folder; after a deliberate
// change of the look, testkit/xvfb/remake-references makes the references
// again, and a person looks at them before they are committed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qh_testkit/desktop.hpp>
#include <qh_testkit/picture.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "shots/buttons_scene.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppId = "com.quendarholm.launcher";

class Pictures : public testing::Test {
 protected:
  void SetUp() override {
    auto desktop = qh_testkit::Desktop::start();
    if (!desktop) GTEST_SKIP() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
  }

  // Starts the shots program on `scene` and waits for its window of that size.
  std::optional<qh_testkit::ShownWindow> open(const std::string& scene, int width, int height) {
    std::vector<std::string> env = m_desktop->environment();
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("XDG_CONFIG_HOME=" + m_scratch.path().string());
    env.push_back("XDG_DATA_HOME=" + m_scratch.path().string());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // The GL driver SDL loads is unloaded before exit; its few bytes can't be
    // told from ours, so windowed programs run without the leak check.
    for (auto& e : env)
      if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    auto child = qh_testkit::Child::start({QH_UI_SHOTS, scene}, env, output_path());
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    m_shots.emplace(std::move(*child));
    auto w = m_desktop->wait_for_window(
        kAppId, [&](const auto& s) { return s.viewable && s.width == width && s.height == height; }, 60s);
    if (!w) ADD_FAILURE() << "no " << width << "x" << height << " window: " << output();
    return w;
  }

  void expect_picture(unsigned long window, const char* name) {
    auto shot = m_desktop->steady_capture(window);
    ASSERT_TRUE(shot) << shot.error();
    auto same = qh_testkit::matches_reference(*shot, fs::path(QH_UI_PICTURES) / (std::string(name) + ".png"),
                                              QH_UI_PICTURE_OUT);
    EXPECT_TRUE(same) << same.error();
  }

  fs::path output_path() const { return m_scratch.path() / "shots.out"; }
  std::string output() const {
    std::ostringstream text;
    text << std::ifstream(output_path()).rdbuf();
    return text.str();
  }

  qh_testkit::ScratchDir m_scratch{"qh-ui-pictures"};
  std::optional<qh_testkit::Desktop> m_desktop;
  std::optional<qh_testkit::Child> m_shots;
};

TEST_F(Pictures, SplashFrozenOneSecondIntoItsCycle) {
  const auto splash = open("splash@1000", 400, 500);
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->has_state("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(splash->has_state("_NET_WM_STATE_SKIP_TASKBAR"));
  expect_picture(splash->id, "splash-1000");
}

// Red bar and text, a still logo at half opacity; Escape, like the window
// manager's close request, then quits.
TEST_F(Pictures, SplashAfterAFailedStartUpAndEscapeQuits) {
  const auto splash = open("splash-failed", 400, 500);
  ASSERT_TRUE(splash);
  expect_picture(splash->id, "splash-failed");
  ASSERT_TRUE(m_desktop->activate(splash->id));
  ASSERT_TRUE(m_desktop->key("Escape"));
  EXPECT_EQ(m_shots->wait_exit(20s), std::optional<int>(0)) << output();
}

// The main window as a player first sees it (the feed still loading), a
// header link under the pointer, then a nickname typed in Cyrillic.
TEST_F(Pictures, MainWindowAtRestHoveredAndTypedInto) {
  const auto window = open("main", 1000, 700);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->has_state("_NET_WM_STATE_ABOVE"));
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-rest");
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 719, window->y + 54));  // the Telegram link
  expect_picture(window->id, "main-hover-telegram");
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 700, window->y + 134));  // the nickname input
  ASSERT_TRUE(m_desktop->click());
  ASSERT_TRUE(m_desktop->type("Ёжик_42"));
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-typed");
}

// The confirmation over the main window, Escape answering it, and the
// main window back as it was.
TEST_F(Pictures, ConfirmationOpenThenEscape) {
  const auto window = open("dialog-confirm", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "dialog-confirm");
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 592, window->y + 398));  // the red button
  expect_picture(window->id, "dialog-confirm-hover");
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  ASSERT_TRUE(m_desktop->key("Escape"));
  expect_picture(window->id, "main-rest");
}

// The other dialogs at rest over the main window, each in its own window.
class DialogPictures : public Pictures {
 protected:
  void expect_scene(const char* scene) {
    const auto window = open(scene, 1000, 700);
    ASSERT_TRUE(window);
    ASSERT_TRUE(m_desktop->move_pointer(0, 0));
    expect_picture(window->id, scene);
  }
};
TEST_F(DialogPictures, Addons) { expect_scene("dialog-addons"); }
TEST_F(DialogPictures, Progress) { expect_scene("dialog-progress"); }
TEST_F(DialogPictures, ProgressFailed) { expect_scene("dialog-progress-failed"); }
TEST_F(DialogPictures, Support) { expect_scene("dialog-support"); }
TEST_F(DialogPictures, Uninstall) { expect_scene("dialog-uninstall"); }
TEST_F(DialogPictures, Changelog) { expect_scene("dialog-changelog"); }
TEST_F(DialogPictures, Viewer) { expect_scene("dialog-viewer"); }

TEST_F(Pictures, DialogAndTileButtonsAtRestAndHovered) {
  const auto window = open("buttons", static_cast<int>(qh_ui_shots::kButtonsWidth),
                           static_cast<int>(qh_ui_shots::kButtonsHeight));
  ASSERT_TRUE(window);
  // The pointer comes in from outside, as a hand's would: a window opened
  // under a resting pointer hears of it only from its first move.
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "buttons-rest");
  struct Case {
    const qh_ui_shots::Placed& button;
    float dy;  // where the pointer rests below the button's top
  };
  const Case cases[] = {
      {qh_ui_shots::kDialogButtons[0], 20}, {qh_ui_shots::kDialogButtons[1], 20},
      {qh_ui_shots::kDialogButtons[2], 20}, {qh_ui_shots::kTileButtons[0], 28},
      {qh_ui_shots::kTileButtons[1], 28},   {qh_ui_shots::kTileButtons[2], 28},
      {qh_ui_shots::kTileButtons[3], 28},   {qh_ui_shots::kTileButtons[4], 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button.id);
    const int x = window->x + static_cast<int>(c.button.x + c.button.width / 2);
    const int y = window->y + static_cast<int>(c.button.y + c.dy);
    ASSERT_TRUE(m_desktop->move_pointer(x, y));
    expect_picture(window->id, (std::string("buttons-hover-") + c.button.id).c_str());
  }
  // Away again: the rest picture comes back.
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 4, window->y + 4));
  expect_picture(window->id, "buttons-rest");
}

}  // namespace
