// The interface's real windows on a desktop with a window manager (Xvfb and
// openbox, testkit/xvfb's Desktop), read back and compared with the reference
// pictures in tests/pictures/. A mismatch leaves <name>.actual.png and
// <name>.diff.png in the build tree's pictures/ folder; after a deliberate
// change of the look, testkit/xvfb/remake-references makes the references
// again, and a person looks at them before they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <qh_testkit/desktop.hpp>
#include <qh_testkit/picture.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "shots/buttons_scene.hpp"
#include "shots/settings_scene.hpp"
#include "shots/still_line.hpp"
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppId = "com.quendarholm.launcher";

class Pictures : public testing::Test {
 protected:
  void SetUp() override {
    auto desktop = qh_testkit::Desktop::start();
    if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
  }

  // Starts the shots program on `scene` and waits for its window of that size;
  // `extra` adds NAME=value entries to its environment, or replaces them.
  std::optional<qh_testkit::ShownWindow> open(const std::string& scene, int width, int height,
                                              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = m_desktop->environment();
    for (const std::string& add : extra) {
      const std::string name = add.substr(0, add.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(add);
    }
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
    if (!w) {
      ADD_FAILURE() << "no " << width << "x" << height << " window: " << output();
      return w;
    }
    // The splash stands above every other window until the main window's
    // first frame closes it: a picture of the main window waits until that
    // is the launcher's only window.
    const bool alone = qh_testkit::wait_until(
        [&] {
          const auto shown = m_desktop->windows(kAppId);
          return shown.size() == 1 && shown.front().id == w->id;
        },
        60s);
    if (!alone) ADD_FAILURE() << "another window of the launcher still stands beside the " << width << "x" << height << " one";
    return w;
  }

  // For a scene whose clock stops: whether, within a minute, the program says
  // that every window shows the stopped time (a frame that a busy machine
  // draws late is not taken for the still one).
  [[nodiscard]] bool clock_stands() {
    const bool stands = qh_testkit::wait_until(
        [&] { return output().find(qh_ui_shots::kStillLine) != std::string::npos; }, 60s);
    if (!stands) ADD_FAILURE() << "the scene's clock never stood: " << output();
    return stands;
  }

  // A part of the window that a picture leaves out: its pixels are taken from
  // the reference before the comparison.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // The picture of the window once it holds still, compared with the reference.
  // A steady frame is not yet the state asked for: on a busy machine the window
  // may hold its last state still for a while before it hears of the pointer's
  // move, so the comparison first waits (`limit`) for a frame that matches.
  void expect_picture(unsigned long window, const char* name, std::optional<Box> left_out = std::nullopt,
                      std::chrono::milliseconds limit = 10s) {
    const fs::path reference = fs::path(QH_UI_PICTURES) / (std::string(name) + ".png");
    const auto kept = qh_testkit::read_png(reference);
    const auto leave_out = [&](qh_testkit::Picture& shot) {
      if (!left_out || !kept || kept->width != shot.width || kept->height != shot.height) return;
      for (int y = std::max(0, left_out->y); y < std::min(shot.height, left_out->y + left_out->height); ++y)
        for (int x = std::max(0, left_out->x); x < std::min(shot.width, left_out->x + left_out->width); ++x) {
          const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + static_cast<std::size_t>(x)) * 4;
          std::copy_n(kept->rgba.begin() + static_cast<std::ptrdiff_t>(i), 4, shot.rgba.begin() + static_cast<std::ptrdiff_t>(i));
        }
    };
    if (kept && !std::getenv("QH_UPDATE_REFERENCES")) {
      (void)qh_testkit::wait_until(
          [&] {
            auto shot = m_desktop->capture(window);
            if (!shot) return false;
            leave_out(*shot);
            return qh_testkit::looks_like(*shot, *kept);
          },
          limit);
    }
    auto shot = m_desktop->steady_capture(window);
    ASSERT_TRUE(shot) << shot.error();
    leave_out(*shot);
    auto same = qh_testkit::matches_reference(*shot, reference, QH_UI_PICTURE_OUT);
    EXPECT_TRUE(same) << same.error();
  }

  // A desktop with a larger screen in place of the first one.
  void restart_desktop(std::string_view screen) {
    m_desktop.reset();
    auto desktop = qh_testkit::Desktop::start(screen);
    ASSERT_TRUE(desktop) << desktop.error();
    m_desktop.emplace(std::move(*desktop));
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
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 700, window->y + 321));  // the nickname input
  ASSERT_TRUE(m_desktop->click());
  // Latin letters: the input's Cyrillic is in its placeholder. (Letters
  // outside the keyboard map are typed by remapping a key for a moment, and
  // some of them do not arrive.)
  ASSERT_TRUE(m_desktop->type("Steve_42"));
  // A press on the empty corner below the news takes the focus away, so the
  // caret's blinking doesn't keep the picture from settling.
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 100, window->y + 685));
  ASSERT_TRUE(m_desktop->click());
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-typed");
}

TEST_F(Pictures, PlayPanelButtonsHovered) {
  const auto window = open("main", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  struct Case {
    const char* name;
    int x, y;  // in the window
  } cases[] = {{"main-hover-play", 788, 392}, {"main-hover-mods", 708, 463}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_desktop->move_pointer(window->x + c.x, window->y + c.y));
    expect_picture(window->id, c.name);
  }
}

TEST_F(Pictures, PlayPanelSignedIn) {
  const auto window = open("play-signed-in", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "play-signed-in");
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 788, window->y + 241));  // the face
  expect_picture(window->id, "play-signed-in-face-hover");
}

TEST_F(Pictures, PlayPanelDuringALaunch) {
  const auto window = open("play-progress", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "play-progress");
}

// The main window's title bar, header and footer as a player meets them,
// then what the player does with them: a link opens in the browser, a press
// on a button that leaves it does nothing, the bar's free part drags the
// window, and the minimise button minimises it.
TEST_F(Pictures, MainWindowBarHeaderAndFooterAndWhatTheyDo) {
  // The system's opener, as the launcher finds it on PATH: it writes down
  // what it was given.
  const fs::path bin = m_scratch.path() / "bin";
  const fs::path opened = m_scratch.path() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const auto window = open("main-player", 1000, 700, {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
  ASSERT_TRUE(window);
  const int x = window->x;
  const int y = window->y;
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  // Title bar and header at rest; the footer's line and both version lines.
  expect_picture(window->id, "main-player-rest");
  struct Hover {
    int dx, dy;
    const char* picture;
  };
  const Hover hovers[] = {
      {936, 14, "main-titlebar-minimise-hovered"},
      {976, 14, "main-titlebar-close-hovered"},
      {156, 54, "main-header-logo-hovered"},
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.picture);
    ASSERT_TRUE(m_desktop->move_pointer(x + h.dx, y + h.dy));
    expect_picture(window->id, h.picture);
  }

  // Pressed, then dragged off the button and let go: no minimising, no move.
  ASSERT_TRUE(m_desktop->move_pointer(x + 936, y + 14));
  ASSERT_TRUE(m_desktop->press());
  expect_picture(window->id, "main-titlebar-minimise-pressed");
  ASSERT_TRUE(m_desktop->move_pointer(x + 900, y + 200));
  ASSERT_TRUE(m_desktop->release());
  ASSERT_TRUE(m_desktop->drag(x + 976, y + 14, x + 1076, y + 114));
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-player-rest");
  auto now = m_desktop->window(window->id);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->viewable);
  EXPECT_EQ(now->x, x);
  EXPECT_EQ(now->y, y);

  // The Telegram link: its address goes to the opener unchanged.
  ASSERT_TRUE(m_desktop->move_pointer(x + 719, y + 54));
  ASSERT_TRUE(m_desktop->click());
  auto opened_text = [&] {
    std::ostringstream text;
    text << std::ifstream(opened).rdbuf();
    return text.str();
  };
  EXPECT_TRUE(qh_testkit::wait_until([&] { return !opened_text().empty(); }, 20s)) << output();
  EXPECT_EQ(opened_text(), "https://t.example/quendarholm\n");

  // The bar's free part moves the window with the pointer: the window
  // manager takes the move over from the press (and holds the keyboard
  // meanwhile), then follows the pointer until the release.
  ASSERT_TRUE(m_desktop->move_pointer(x + 400, y + 14));
  ASSERT_TRUE(m_desktop->press());
  EXPECT_TRUE(qh_testkit::wait_until([&] { return m_desktop->keyboard_grabbed(); }, 20s));
  for (int step = 1; step <= 4; ++step) ASSERT_TRUE(m_desktop->move_pointer(x + 400 - 25 * step, y + 14 + 20 * step));
  ASSERT_TRUE(m_desktop->release());
  EXPECT_TRUE(qh_testkit::wait_until(
      [&] {
        now = m_desktop->window(window->id);
        return now && now->x == x - 100 && now->y == y + 80;
      },
      20s))
      << "the window is at " << (now ? now->x : -1) << ", " << (now ? now->y : -1) << " after a drag from " << x
      << ", " << y;

  // Minimise, through the window's own button.
  ASSERT_TRUE(now);
  ASSERT_TRUE(m_desktop->move_pointer(now->x + 936, now->y + 14));
  ASSERT_TRUE(m_desktop->click());
  EXPECT_TRUE(qh_testkit::wait_until(
      [&] {
        now = m_desktop->window(window->id);
        return now && now->iconic && !now->viewable;
      },
      20s));
}

// A long crash text (cut at the card's edge) and a toast at the bottom.
TEST_F(Pictures, MainWindowCrashNoticeAndToast) {
  const auto window = open("main-notices", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  ASSERT_TRUE(clock_stands());
  // The notices come a second or more after the window has settled: the
  // window is given 30 s to show the reference.
  expect_picture(window->id, "main-crash-and-toast", std::nullopt, 30s);
}

// The server offline while the launcher reconnects: the banner's ring and
// the card pinned open.
TEST_F(Pictures, MainWindowOfflineReconnecting) {
  const auto window = open("main-offline", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-offline-reconnecting");
}

// The first server ping gets no answer: the status card's error row, its
// red dot and glow.
TEST_F(Pictures, MainWindowStatusError) {
  const auto window = open("main-status-error", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-status-error");
}

// Winter with motion allowed: the snow and the wandering glow, 2.5 s into
// their run from a fixed seed. The status dot's halo pulses from the moment
// the server answered, which the stopped clock does not fix, so the dot and
// its halo are left out (the other pictures show them at rest).
TEST_F(Pictures, MainWindowWinterBackground) {
  const auto window = open("main-winter", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  ASSERT_TRUE(clock_stands());
  expect_picture(window->id, "main-winter", Box{.x = 638, .y = 572, .width = 36, .height = 42});
}

// At display scale 1.5 the window is 1500 × 1050 pixels; the header's logo
// is drawn from bitmaps made for that scale, at rest and hovered.
TEST_F(Pictures, MainWindowAtScaleOneAndAHalf) {
  restart_desktop("1600x1200x24");
  m_desktop->set_resources("Xft.dpi:\t144\n");  // as a desktop set to 150 % text scaling
  const auto window = open("main-player", 1500, 1050);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "main-scale-1.5-rest");
  ASSERT_TRUE(m_desktop->move_pointer(window->x + 234, window->y + 81));
  expect_picture(window->id, "main-scale-1.5-logo-hovered");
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
TEST_F(DialogPictures, AddonsFailed) { expect_scene("dialog-addons-failed"); }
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

// The settings dialog over the main window at rest, its uninstall tile under
// the pointer, the Java field focused, the graphics card list open; then on
// a value beyond the advice, with the memory warning and the wider card.
TEST_F(Pictures, SettingsDialogAtRestHoveredFocusedAndWithItsList) {
  const auto window = open("settings", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "settings-rest");
  auto point_at = [&](const qh_ui_shots::Point& p) {
    return m_desktop->move_pointer(window->x + static_cast<int>(p.x), window->y + static_cast<int>(p.y));
  };
  ASSERT_TRUE(point_at(qh_ui_shots::kUninstallTile));
  expect_picture(window->id, "settings-hover-uninstall");
  ASSERT_TRUE(point_at(qh_ui_shots::kJavaField));
  ASSERT_TRUE(m_desktop->click());
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "settings-java-focused");
  ASSERT_TRUE(point_at(qh_ui_shots::kGpuSelect));
  ASSERT_TRUE(m_desktop->click());
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "settings-gpu-list");
}

// The dialogs the settings open above themselves: the folder reset's
// confirmation (Escape answers it) and the uninstall dialog.
TEST_F(Pictures, SettingsDialogUnderTheConfirmationAndTheUninstallDialog) {
  const auto window = open("settings", 1000, 700);
  ASSERT_TRUE(window);
  auto click_at = [&](const qh_ui_shots::Point& p) {
    return m_desktop->move_pointer(window->x + static_cast<int>(p.x), window->y + static_cast<int>(p.y)) &&
           m_desktop->click() && m_desktop->move_pointer(0, 0);
  };
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "settings-rest");  // the dialog is there
  ASSERT_TRUE(click_at(qh_ui_shots::kResetDirButton));
  expect_picture(window->id, "settings-confirm");
  ASSERT_TRUE(m_desktop->key("Escape"));
  ASSERT_TRUE(click_at(qh_ui_shots::kUninstallTile));
  expect_picture(window->id, "settings-uninstall");
}

TEST_F(Pictures, SettingsDialogWithTheMemoryWarning) {
  const auto window = open("settings-warning", 1000, 700);
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_desktop->move_pointer(0, 0));
  expect_picture(window->id, "settings-warning");
}

}  // namespace

}  // namespace QH_TEST_FILE
