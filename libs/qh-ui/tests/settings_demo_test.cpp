// The settings dialog in the real interface over the real core against the
// demo service, on a private desktop: its looks compared with the reference
// pictures (demo-settings-*.png; the memory slider's track, whose marks follow
// the machine's memory, is blanked), and the flows a player drives with the
// pointer, the desktop's own file chooser (zenity) included, whose list is
// compared too. After a deliberate change of the look:
//
//   testkit/xvfb/remake-references 'SettingsDemo'
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_window.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_ui_demo_window::DemoWindowTest;

class SettingsDemo : public DemoWindowTest {
 protected:
  // The main window, then the settings dialog over it. The desktop's
  // settings (the file chooser keeps its size there) live in the private
  // profile, in GLib's keyfile, never in a session's dconf.
  bool open_settings(std::vector<std::string> extra = {}) {
    extra.emplace_back("GSETTINGS_BACKEND=keyfile");
    if (!start_service({}) || !open_window(extra) || !pointer_away() || !box("settings-btn")) return false;
    return click_on("settings-btn") && box("settings-card") && pointer_away();
  }

  nlohmann::json settings_file() const {
    return nlohmann::json::parse(read(data_dir() / "settings.json"), nullptr, false);
  }

  // The desktop's file chooser, once it shows.
  std::optional<qh_testkit::ShownWindow> chooser() {
    auto w = m_desktop->wait_for_window("zenity", [](const auto& s) { return s.viewable; }, 30s);
    if (!w) ADD_FAILURE() << "no file chooser: " << log_text() << read(m_root / "zenity.out");
    return w;
  }

  // zenity, through a stand-in on the program's PATH that keeps its
  // arguments and what it prints on the side. It starts in the home folder:
  // the chooser lists the folder it starts in among its places, unless that
  // is the home folder, which it lists anyway.
  void record_zenity() {
    const fs::path script = m_root / "bin" / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$*\" >> '" << (m_root / "zenity.out").string() << "'\n"
                          << "cd \"$HOME\" || exit 1\n"
                          << "exec /usr/bin/zenity \"$@\" 2>> '" << (m_root / "zenity.out").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // What an X tool prints about the desktop (a window's properties).
  std::string x_tool(const std::string& command) const {
    std::string text;
    const std::string line = "DISPLAY=" + m_desktop->display() + " " + command + " 2>&1";
    if (FILE* out = ::popen(line.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
      ::pclose(out);
    }
    return text;
  }

  // Types a path into the chooser's location field and takes it.
  bool answer_chooser(const qh_testkit::ShownWindow& w, const std::string& path) {
    return type_location(w, path) && m_desktop->key("Return");
  }
  // The chooser's location field holds `path`. The chooser takes no keys
  // before it has read its first folder: typing waits until it has drawn
  // that and holds still.
  bool type_location(const qh_testkit::ShownWindow& w, const std::string& path) {
    if (auto drawn = m_desktop->steady_capture(w.id, 30s); !drawn) {
      ADD_FAILURE() << "the chooser never held still: " << drawn.error();
      return false;
    }
    return m_desktop->activate(w.id) && m_desktop->key("ctrl+l") && m_desktop->type(path);
  }
  // How many times zenity was started.
  std::size_t zenity_runs() const {
    std::ifstream in(m_root / "zenity.out");
    std::size_t runs = 0;
    for (std::string line; std::getline(in, line);) runs += line.starts_with("--") ? 1 : 0;
    return runs;
  }

  // `w` (a chooser or a box of zenity's) stays in sight over the main window
  // and keeps the keyboard after clicks on the main window clear of it
  // (watched for a second after each).
  void stays_above_after_clicks(qh_testkit::ShownWindow w, std::string_view what) {
    SCOPED_TRACE(what);
    // The chooser keeps the size the desktop's settings give it, larger
    // than the main window: made smaller, it leaves some of it in sight.
    if (w.width > 700) {
      ASSERT_TRUE(m_desktop->resize(w.id, 640, 480));
      ASSERT_TRUE(qh_testkit::wait_until(
          [&] {
            const auto now = m_desktop->window(w.id);
            if (now) w = *now;
            return w.width <= 700;
          },
          10s))
          << "the dialog kept its size";
    }
    const auto before = m_desktop->steady_capture(w.id, 30s);
    ASSERT_TRUE(before) << "it never held still: " << before.error();
    // A point of the main window near its edge, clear of the dialog and its frame.
    const auto clear = [&](int px, int py) {
      return px < w.x - 40 || px > w.x + w.width + 40 || py < w.y - 60 || py > w.y + w.height + 40;
    };
    const int left = m_window.x + 12;
    const int right = m_window.x + m_window.width - 12;
    const int middle = m_window.x + m_window.width / 2;
    const int bottom = m_window.y + m_window.height - 12;
    const int top = m_window.y + 12;
    std::optional<std::pair<int, int>> point;
    for (const auto& [px, py] : {std::pair{left, bottom}, {right, bottom}, {middle, bottom}, {left, top}, {right, top}}) {
      if (clear(px, py)) {
        point = {px, py};
        break;
      }
    }
    ASSERT_TRUE(point) << "the dialog (" << w.x << ", " << w.y << ", " << w.width << " x " << w.height
                       << ") covers the main window (" << m_window.x << ", " << m_window.y << ")";
    const auto [x, y] = *point;
    double covered = 0;
    const auto hidden = [&] {
      const auto now = m_desktop->capture(w.id);
      if (!now || now->width != before->width || now->height != before->height) return false;
      covered = static_cast<double>(qh_testkit::compare(*now, *before, 24).pixels) /
                (static_cast<double>(before->width) * before->height);
      return covered > 0.2;
    };
    for (int click = 0; click < 2; ++click) {
      ASSERT_TRUE(move_to(x, y + click));
      ASSERT_TRUE(m_desktop->click());
      EXPECT_FALSE(qh_testkit::wait_until(hidden, 1s))
          << "after a click on the main window " << covered * 100 << " % of the dialog is covered";
      const auto current = m_desktop->window(w.id);
      ASSERT_TRUE(current && current->viewable) << "the dialog went";
    }
    const std::string active = x_tool("xdotool getactivewindow");
    EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), w.id) << "the keyboard went to " << active;
  }

  // Whether window `id` is on screen (`shown`), or is not, within `limit`.
  bool on_screen_within(unsigned long id, bool shown, std::chrono::milliseconds limit = 10s) {
    return qh_testkit::wait_until(
        [&] {
          const auto w = m_desktop->window(id);
          return (w && w->viewable) == shown;
        },
        limit);
  }

  // The main window has drawn what the last action changed.
  bool settled() { return steady().has_value(); }
  std::optional<qh_testkit::Picture> steady() {
    auto shot = m_desktop->steady_capture(m_window.id);
    if (!shot) ADD_FAILURE() << shot.error();
    return shot ? std::optional(std::move(*shot)) : std::nullopt;
  }
  // The main window has drawn something other than `before` (within 10 s),
  // then holds still: `what` is the change waited for.
  std::optional<qh_testkit::Picture> redrawn(const qh_testkit::Picture& before, std::string_view what) {
    const bool changed = qh_testkit::wait_until(
        [&] {
          const auto now = m_desktop->capture(m_window.id);
          return now && *now != before;
        },
        10s);
    if (!changed) {
      ADD_FAILURE() << "the window never showed " << what;
      return std::nullopt;
    }
    return steady();
  }
};

// At rest; the graphics card list open; the Java field focused; the
// uninstall tile under the pointer; the memory warning after a drag to the
// top of the slider.
TEST_F(SettingsDemo, Pictures) {
  ASSERT_TRUE(open_settings());
  expect_picture("demo-settings-rest", {"ram-track"});
  ASSERT_TRUE(point_at("uninstall-btn"));
  expect_picture("demo-settings-hover-uninstall", {"ram-track"});
  ASSERT_TRUE(click_on("java-field"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-settings-java-focused", {"ram-track"});
  ASSERT_TRUE(click_on("gpu-select"));
  ASSERT_TRUE(box("gpu-list"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-settings-gpu-list", {"ram-track"});
  // While the list is open, a layer over the window takes any press to close
  // it; the window must have drawn without it before the slider is pressed
  // (a busy one may take the key and the press together, on the last frame).
  ASSERT_TRUE(m_desktop->key("Escape"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("gpu-list"); }, 10s));
  ASSERT_TRUE(click_on("ram-track", 0.99f));
  ASSERT_TRUE(box("ram-advice"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-settings-warning", {"ram-track", "ram-advice"});
}

// A drag of the memory thumb, then Save: settings.json holds the new value.
TEST_F(SettingsDemo, RamDragThenSave) {
  ASSERT_TRUE(open_settings());
  // The slider as the settings and the machine's memory place it, both read
  // from the core after the window opens: the thumb is pressed where it rests.
  ASSERT_TRUE(settled());
  const auto track = box("ram-track");
  const auto thumb = box("ram-thumb");
  ASSERT_TRUE(track && thumb);
  const int from_x = m_window.x + thumb->x + thumb->width / 2;
  const int y = m_window.y + thumb->y + thumb->height / 2;
  const int to_x = m_window.x + track->x + 12;  // the slider's lowest value
  // A step at a time, each drawn before the next: the window follows a
  // drag from the frame after the press, so a press, moves and release that
  // all come within one frame would leave the slider where it was.
  ASSERT_TRUE(move_to(from_x, y));
  auto shown = steady();  // the thumb lit under the pointer
  ASSERT_TRUE(shown);
  ASSERT_TRUE(m_desktop->press());
  shown = redrawn(*shown, "the thumb pressed");
  ASSERT_TRUE(shown);
  ASSERT_TRUE(move_to((from_x + to_x) / 2, y));
  ASSERT_TRUE(move_to(to_x, y));
  ASSERT_TRUE(redrawn(*shown, "the thumb at the slider's start"));
  ASSERT_TRUE(m_desktop->release());
  ASSERT_TRUE(click_on("save-settings"));
  ASSERT_TRUE(qh_testkit::wait_until(
      [&] {
        const auto json = settings_file();
        return json.is_object() && json.value("ram", 0) == 2048;
      },
      10s))
      << "settings.json never held the lowest memory: " << read(data_dir() / "settings.json") << log_text();
}

// The folder chooser attached to the main window, answered; the
// confirmation; the game moves with its mods and resource packs, and
// settings.json names the new folder.
TEST_F(SettingsDemo, GameFolderChange) {
  const fs::path old_game = m_root / "data" / "Quendarholm" / "game";  // the default game folder
  fs::create_directories(old_game / "mods");
  fs::create_directories(old_game / "resourcepacks");
  std::ofstream(old_game / "mods" / "mine.jar") << "mod";
  std::ofstream(old_game / "resourcepacks" / "mine.zip") << "pack";
  record_zenity();
  ASSERT_TRUE(open_settings());
  ASSERT_TRUE(click_on("select-dir-btn"));
  const auto w = chooser();
  ASSERT_TRUE(w);
  const std::string transient = x_tool("xprop -id " + std::to_string(w->id) + " WM_TRANSIENT_FOR _NET_WM_STATE");
  std::printf("chooser %lu over main window %lu:\n%s", w->id, m_window.id, transient.c_str());
  // zenity marks its chooser modal; the owner it sets with --attach does not
  // last (GTK clears WM_TRANSIENT_FOR when it maps the chooser), so the
  // chooser is not kept above the main window.
  EXPECT_NE(transient.find("_NET_WM_STATE_MODAL"), std::string::npos) << transient;

  const fs::path target = m_root / "home" / "Игры" / "Quendarholm";
  fs::create_directories(target);
  ASSERT_TRUE(answer_chooser(*w, target.string()));
  ASSERT_TRUE(box("confirm-card"));
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(click_on("confirm-ok"));
  ASSERT_TRUE(qh_testkit::wait_until(
      [&] {
        const auto json = settings_file();
        return json.is_object() && json.value("gameDir", "") == target.string() &&
               fs::exists(target / "mods" / "mine.jar") && fs::exists(target / "resourcepacks" / "mine.zip");
      },
      20s))
      << read(data_dir() / "settings.json") << log_text();
  EXPECT_FALSE(fs::exists(old_game / "mods" / "mine.jar")) << "moved, not copied";
}

// The folder chooser, then a box, over the main window: each stays above it
// with the keyboard whatever the player clicks there, and the clicks act on
// nothing under it (the settings stay, no second chooser starts); Escape
// closes the chooser, not the settings. The launcher ended by the window
// manager's close leaves no box of its own on the screen.
TEST_F(SettingsDemo, TheChooserAndABoxStayAboveTheMainWindow) {
  record_zenity();
  ASSERT_TRUE(open_settings());
  ASSERT_TRUE(click_on("select-dir-btn"));
  const auto w = chooser();
  ASSERT_TRUE(w);
  stays_above_after_clicks(*w, "the chooser");
  EXPECT_EQ(zenity_runs(), 1u) << "the clicks started another chooser: " << read(m_root / "zenity.out");
  ASSERT_TRUE(m_desktop->key("Escape"));
  ASSERT_TRUE(on_screen_within(w->id, false)) << "Escape did not reach the chooser";
  EXPECT_TRUE(shows("settings-card")) << "the settings closed under the chooser";

  // The game folder it is in already, chosen again: the box says so.
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(click_on("select-dir-btn"));
  const auto again = chooser();
  ASSERT_TRUE(again);
  ASSERT_TRUE(answer_chooser(*again, game_dir().string()));
  ASSERT_TRUE(box("confirm-card"));
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(click_on("confirm-ok"));
  const auto box_window =
      m_desktop->wait_for_window("zenity", [&](const auto& s) { return s.viewable && s.id != again->id; }, 30s);
  ASSERT_TRUE(box_window) << "no box: " << log_text() << read(m_root / "zenity.out");
  EXPECT_NE(read(m_root / "zenity.out").find("Новая папка совпадает со старой"), std::string::npos);
  stays_above_after_clicks(*box_window, "the box");

  ASSERT_TRUE(m_desktop->close_request(m_window.id));
  EXPECT_EQ(m_shots->wait_exit(30s), std::optional<int>(0)) << log_text() << output();
  EXPECT_TRUE(qh_testkit::wait_until([&] { return m_desktop->windows("zenity").empty(); }, 10s))
      << "the box stayed on the screen after the launcher ended";
}

// A launcher ended by SIGTERM takes its open chooser with it.
TEST_F(SettingsDemo, NoChooserOutlivesTheLauncher) {
  record_zenity();
  ASSERT_TRUE(open_settings());
  ASSERT_TRUE(click_on("select-dir-btn"));
  const auto w = chooser();
  ASSERT_TRUE(w);
  ASSERT_TRUE(m_desktop->steady_capture(w->id, 30s));
  ::kill(m_shots->pid(), SIGTERM);
  EXPECT_TRUE(m_shots->wait_exit(30s).has_value());
  EXPECT_TRUE(qh_testkit::wait_until([&] { return m_desktop->windows("zenity").empty(); }, 10s))
      << "the chooser stayed on the screen after the launcher ended";
}

// A box over the main window asked for by the mods folder's button, whose
// opener (a stand-in on the program's PATH) fails: at once, or once the test
// lets it (the file "go" in the stand-ins' folder).
class BoxDemo : public SettingsDemo {
 protected:
  void stand_in(const std::string& name, const std::string& body) {
    const fs::path script = m_root / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
  }
  void failing_opener(bool waits = false) {
    const std::string go = (m_root / "bin" / "go").string();
    stand_in("xdg-open", waits ? "while [ ! -e '" + go + "' ]; do sleep 0.1; done\nexit 3\n" : "exit 3\n");
  }
  void let_the_opener_fail() { std::ofstream(m_root / "bin" / "go") << ""; }
  // The window and the mods folder's button in it.
  bool open_main(std::vector<std::string> extra = {}) {
    extra.emplace_back("GSETTINGS_BACKEND=keyfile");
    return start_service({}) && open_window(extra) && pointer_away() && box("mods-folder-btn") && settled();
  }
  // zenity's box once it shows.
  std::optional<qh_testkit::ShownWindow> zenity_box(std::chrono::milliseconds limit = 30s) {
    return m_desktop->wait_for_window("zenity", [](const auto& w) { return w.viewable; }, limit);
  }
  // The window takes a click: the settings open.
  bool takes_a_click() {
    if (!pointer_away() || !click_on("settings-btn")) return false;
    return box("settings-card", 10s).has_value();
  }
  std::string file(const std::string& name) const { return read(m_root / name); }

  // Without zenity (only the stand-ins' folder on PATH, however the system is
  // laid out) the box is SDL's: above the main window with the keyboard
  // after clicks there, closed with Return, and the window takes clicks then.
  void fallback_box_stays_above() {
    failing_opener();
    ASSERT_TRUE(open_main({"PATH=" + (m_root / "bin").string()}));
    ASSERT_TRUE(click_on("mods-folder-btn"));
    std::optional<qh_testkit::ShownWindow> box_window;
    ASSERT_TRUE(qh_testkit::wait_until(
        [&] {
          for (const auto& w : m_desktop->windows_without_class("Не удалось открыть папку")) {
            if (w.viewable) box_window = w;
          }
          return box_window.has_value();
        },
        30s))
        << "no box: " << log_text();
    stays_above_after_clicks(*box_window, "SDL's box");
    ASSERT_TRUE(m_desktop->key("Return"));
    ASSERT_TRUE(qh_testkit::wait_until([&] { return !m_desktop->window(box_window->id).has_value(); }, 10s))
        << "Return did not reach the box";
    EXPECT_TRUE(takes_a_click()) << "the window took no click once the box had closed";
  }
};

// Without zenity (a desktop that has none) the box is SDL's: it stays above
// the main window with the keyboard whatever the player clicks there, and
// the window takes clicks again once it is closed.
TEST_F(BoxDemo, TheFallbackBoxStaysAboveTheMainWindowAndTheWindowWorksOnceItIsClosed) {
  fallback_box_stays_above();
}

// The same under icewm, which gives the clicked main window the keyboard
// even under a box that belongs to it: the box takes it back.
class BoxDemoOnIcewm : public BoxDemo {
 protected:
  BoxDemoOnIcewm() { m_window_manager = qh_testkit::Desktop::WindowManager::Icewm; }
};

TEST_F(BoxDemoOnIcewm, TheFallbackBoxStaysAboveTheMainWindowAndTheWindowWorksOnceItIsClosed) {
  fallback_box_stays_above();
}

// SDL's box ends with the launcher, however the launcher ends (killed
// outright here): none is left on the screen.
TEST_F(BoxDemo, NoFallbackBoxOutlivesTheLauncher) {
  failing_opener();
  ASSERT_TRUE(open_main({"PATH=" + (m_root / "bin").string()}));
  ASSERT_TRUE(click_on("mods-folder-btn"));
  const auto shown = [&] {
    return std::ranges::count_if(m_desktop->windows_without_class("Не удалось открыть папку"),
                                 [](const auto& w) { return w.viewable; });
  };
  ASSERT_TRUE(qh_testkit::wait_until([&] { return shown() > 0; }, 30s)) << "no box: " << log_text();
  ::kill(m_shots->pid(), SIGKILL);
  EXPECT_TRUE(m_shots->wait_exit(30s).has_value());
  EXPECT_TRUE(qh_testkit::wait_until([&] { return m_desktop->windows_without_class("Не удалось открыть папку").empty(); }, 10s))
      << "the box stayed on the screen after the launcher ended";
}

// A box asked for while the main window is minimised shows on its own; once
// the player brings the window back and clicks it, the box is above it with
// the keyboard, as any box over it is.
TEST_F(BoxDemo, ABoxAskedForWhileTheWindowIsMinimisedStaysAboveItOnceItIsBack) {
  failing_opener(true);
  record_zenity();
  ASSERT_TRUE(open_main());
  ASSERT_TRUE(click_on("mods-folder-btn"));
  ASSERT_TRUE(m_desktop->minimize(m_window.id));
  ASSERT_TRUE(on_screen_within(m_window.id, false));
  let_the_opener_fail();
  const auto box_window = zenity_box();
  ASSERT_TRUE(box_window) << "no box: " << log_text() << file("zenity.out");
  ASSERT_TRUE(m_desktop->activate(m_window.id));
  ASSERT_TRUE(on_screen_within(m_window.id, true)) << "the window did not come back";
  stays_above_after_clicks(*box_window, "the box asked for while the window was away");
}

// A dialog program that never shows a window (one that hangs on start, or
// maps on another workspace) holds nothing: the window takes clicks.
TEST_F(BoxDemo, ADialogThatShowsNothingLeavesTheWindowWorking) {
  failing_opener();
  stand_in("zenity", "echo $$ > '" + (m_root / "zenity.pid").string() + "'\nexec sleep 600\n");
  ASSERT_TRUE(open_main());
  ASSERT_TRUE(click_on("mods-folder-btn"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !file("zenity.pid").empty(); }, 30s)) << "no box asked for";
  EXPECT_TRUE(takes_a_click()) << "a dialog with no window on screen held the window";
}

// A box whose program leaves a process behind holding its output is over
// when the program ends: the window takes clicks soon after the box closes,
// and the program is reaped.
TEST_F(BoxDemo, ADialogIsOverWhenItsProgramEnds) {
  failing_opener();
  stand_in("zenity", "echo $$ > '" + (m_root / "zenity.pid").string() + "'\n" + "sleep 600 &\necho $! > '" +
                         (m_root / "left.pid").string() + "'\nexec /usr/bin/zenity \"$@\" 2>/dev/null\n");
  ASSERT_TRUE(open_main());
  ASSERT_TRUE(click_on("mods-folder-btn"));
  const auto box_window = zenity_box();
  ASSERT_TRUE(box_window) << "no box: " << log_text();
  ASSERT_TRUE(m_desktop->steady_capture(box_window->id, 30s));
  ASSERT_TRUE(m_desktop->activate(box_window->id));
  ASSERT_TRUE(m_desktop->key("Return"));
  ASSERT_TRUE(on_screen_within(box_window->id, false)) << "Return did not close the box";
  const std::string zenity = "/proc/" + std::to_string(std::atoi(file("zenity.pid").c_str()));
  EXPECT_TRUE(qh_testkit::wait_until([&] { return !fs::exists(zenity); }, 10s)) << "the box's program was not reaped";
  EXPECT_TRUE(takes_a_click()) << "the window took no click after the box had closed";
  if (const pid_t left = std::atoi(file("left.pid").c_str()); left > 0) ::kill(left, SIGKILL);
}

// The Java chooser opens in the bin folder of the launcher's own Java and
// lists only `java` there under "Java Executable", as the reference picture
// shows; the program taken from that list is saved as javaPath.
TEST_F(SettingsDemo, JavaChooserListsTheProgram) {
  // The launcher's data where a player's is, under the home folder: the
  // chooser's path bar then starts at the home folder, the same in every run.
  const fs::path share = m_root / "home" / ".local" / "share";
  const fs::path bin = share / "Quendarholm" / "java" / "bin";
  fs::create_directories(bin);
  // A fixed time, so that the list's Modified column is the same in every run.
  const auto noon = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::March / 1 / 2024}} + 12h);
  for (const char* program : {"java", "javac", "jar", "keytool"}) {
    std::ofstream(bin / program) << "#!/bin/sh\n";
    fs::permissions(bin / program, fs::perms::owner_all);
    fs::last_write_time(bin / program, noon);
  }
  record_zenity();
  ASSERT_TRUE(open_settings({"XDG_DATA_HOME=" + share.string()}));
  ASSERT_TRUE(click_on("select-java-btn"));
  const auto w = chooser();
  ASSERT_TRUE(w);
  // Nothing of the settings dialog under the pointer or over the list, and
  // the chooser active (an inactive one draws its selection in grey).
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(m_desktop->activate(w->id));

  // The chooser reads its folder after it shows: the list as the reference
  // shows it, held for 400 ms, within 30 s.
  const fs::path reference = fs::path(QH_UI_PICTURES) / "demo-settings-java-chooser.png";
  const auto kept = qh_testkit::read_png(reference);
  const bool remaking = std::getenv("QH_UPDATE_REFERENCES") != nullptr;
  std::expected<qh_testkit::Picture, std::string> shot = std::unexpected("no capture yet");
  const bool listed = qh_testkit::wait_until(
      [&] {
        shot = m_desktop->steady_capture(w->id, 10s);
        if (!shot || !kept || remaking) return shot.has_value();
        return qh_testkit::looks_like(*shot, *kept);
      },
      30s);
  ASSERT_TRUE(shot) << "the chooser never held still: " << shot.error();
  EXPECT_TRUE(listed) << "the chooser never listed its folder as the reference shows within 30 s";
  auto same = qh_testkit::matches_reference(*shot, reference, QH_UI_PICTURE_OUT);
  EXPECT_TRUE(same) << same.error() << read(m_root / "zenity.out");

  // Enter takes the program the list has selected.
  ASSERT_TRUE(m_desktop->key("Return"));
  ASSERT_TRUE(qh_testkit::wait_until(
      [&] {
        const auto now = m_desktop->window(w->id);  // once: it may go between two looks
        return !now || !now->viewable;
      },
      10s))
      << "the chooser stayed open after Enter";
  ASSERT_TRUE(settled());
  ASSERT_TRUE(click_on("save-settings"));
  ASSERT_TRUE(qh_testkit::wait_until(
      [&] {
        const auto json = settings_file();
        return json.is_object() && json.value("javaPath", "") == (bin / "java").string();
      },
      10s))
      << "settings.json never named the chosen java: " << read(data_dir() / "settings.json");
}

}  // namespace

}  // namespace QH_TEST_FILE
