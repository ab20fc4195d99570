// A fixture for tests of the real interface in a real window, over the real
// core, against the demo service: a private desktop (testkit/xvfb), the demo
// service with the options a test needs, and qh-ui-window-shots in its demo
// mode on a fresh profile. The test points at elements by their ids, at the
// bounds the program reports from its laid-out frame, never at coordinates
// written by hand:
//
//   class MyTest : public DemoWindowTest {};
//   TEST_F(MyTest, Something) {
//     ASSERT_TRUE(start_service({.more_news = true}));
//     const auto window = open_window();
//     ASSERT_TRUE(window);
//     ASSERT_TRUE(click_on("play-btn"));
//     expect_picture("demo-play", {"progress-speed"});   // that element's box blanked
//   }
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/picture.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "shots/id_pattern.hpp"
#include "qh_testkit/skip.hpp"

namespace qh_ui_demo_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where an element of the window was laid out, in window pixels.
struct Box {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class DemoWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // One such window at a time on the machine: each is a whole launcher
    // drawing in software, and a drag or a chooser driven with xdotool
    // misses its moment when several of them share a loaded machine.
    const fs::path lock = fs::temp_directory_path() / "qh-demo-window-tests.lock";
    m_lock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock >= 0) {
      while (::flock(m_lock, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    auto desktop = qh_testkit::Desktop::start("1280x1024x24", m_window_manager);
    if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
    for (const char* d : {"home", "config", "data", "tmp", "control", "bin"}) fs::create_directories(m_root / d);
  }

  void TearDown() override {
    if (m_shots) m_shots->stop();
    m_shots.reset();
    m_service.reset();
    m_desktop.reset();
    if (m_lock >= 0) ::close(m_lock);  // lets the next window test go
    m_lock = -1;
  }

  [[nodiscard]] bool start_service(qh_testkit::DemoOptions options) {
    options.dir = m_root / "service";
    auto service = qh_testkit::DemoService::start(std::move(options));
    if (!service) {
      ADD_FAILURE() << service.error();
      return false;
    }
    m_service = std::move(*service);
    return true;
  }

  // The launcher's folder of its settings and state in the fresh profile.
  [[nodiscard]] fs::path data_dir() const { return m_root / "config" / "Quendarholm Launcher"; }
  // The game folder the launcher synchronises.
  [[nodiscard]] fs::path game_dir() const { return m_root / "data" / "Quendarholm" / "game"; }

  // Starts the program over the demo service; `path_first` goes before the
  // usual PATH (a folder of stand-in programs).
  std::optional<qh_testkit::ShownWindow> open_window(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = m_desktop->environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HOME=") || e.starts_with("PATH="); });
    // A player's session names a UTF-8 locale; zenity refuses Cyrillic
    // arguments without one.
    for (std::string v :
         {std::string("SDL_AUDIODRIVER=dummy"), std::string("LANG=C.UTF-8"), "QH_DEMO_CONFIG=" + m_service->config_path().string(),
          "HOME=" + (m_root / "home").string(), "XDG_CONFIG_HOME=" + (m_root / "config").string(),
          "XDG_DATA_HOME=" + (m_root / "data").string(), "TMPDIR=" + (m_root / "tmp").string(),
          "PATH=" + (m_root / "bin").string() + ":/usr/bin:/bin"}) {
      env.push_back(std::move(v));
    }
    for (const std::string& add : extra) {
      const std::string name = add.substr(0, add.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(add);
    }
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // The GL driver SDL loads is unloaded before exit; its few bytes can't be
    // told from ours, so windowed programs run without the leak check.
    for (auto& e : env)
      if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    auto child = qh_testkit::Child::start({QH_UI_SHOTS, "demo", (m_root / "control").string()}, env, m_root / "shots.out");
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    m_shots.emplace(std::move(*child));
    auto w = m_desktop->wait_for_window(
        "com.quendarholm.launcher", [](const auto& s) { return s.viewable && s.width == 1000 && s.height == 700; },
        90s);
    if (!w) ADD_FAILURE() << "no main window: " << output() << log_text();
    if (w) m_window = *w;
    return w;
  }

  // The boxes of the elements whose ids match `pattern` ('*' for any run of
  // characters), once there is one, in the order of the frame's layout.
  std::vector<Box> boxes(const std::string& pattern, std::chrono::milliseconds limit = 30s) {
    ask(pattern);
    std::vector<Box> found;
    qh_testkit::wait_until(
        [&] {
          found.clear();
          std::ifstream in(m_root / "control" / "bounds");
          for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            Box b;
            if (fields >> b.id >> b.x >> b.y >> b.width >> b.height && qh_ui_shots::id_matches(pattern, b.id)) found.push_back(b);
          }
          return !found.empty();
        },
        limit);
    return found;
  }
  std::optional<Box> box(const std::string& id, std::chrono::milliseconds limit = 30s) {
    auto found = boxes(id, limit);
    if (found.empty()) {
      ADD_FAILURE() << "no element " << id << " on screen; the asked ones that are:\n"
                    << read(m_root / "control" / "bounds");
      return std::nullopt;
    }
    return found.front();
  }
  // Whether an element matching `pattern` is on screen now (a short look).
  bool shows(const std::string& pattern) { return !boxes(pattern, 1500ms).empty(); }

  // The pointer at a point of the element (fractions of its width and height).
  [[nodiscard]] bool point_at(const std::string& id, float fx = 0.5f, float fy = 0.5f) {
    const auto b = box(id);
    if (!b) return false;
    return move_to(m_window.x + b->x + static_cast<int>(static_cast<float>(b->width) * fx),
                   m_window.y + b->y + static_cast<int>(static_cast<float>(b->height) * fy));
  }
  // The pointer at a point of the screen. (xdotool's synchronous move waits
  // for a motion that a move to where the pointer already is never makes.)
  [[nodiscard]] bool move_to(int x, int y) {
    if (m_pointer == std::pair{x, y}) return true;
    auto moved = m_desktop->move_pointer(x, y);
    if (!moved) ADD_FAILURE() << moved.error();
    if (moved) m_pointer = {x, y};
    return moved.has_value();
  }
  [[nodiscard]] bool click_on(const std::string& id, float fx = 0.5f, float fy = 0.5f) {
    if (!point_at(id, fx, fy)) return false;
    auto clicked = m_desktop->click();
    if (!clicked) ADD_FAILURE() << clicked.error();
    return clicked.has_value();
  }
  [[nodiscard]] bool pointer_away() { return move_to(0, 0); }

  // The window as shown, with the boxes of `masked` (ids or patterns) filled
  // with one grey where they show: what changes from run to run (speeds,
  // times, the players online).
  // `areas`: further boxes blanked, for what has no id of its own.
  // A frame that holds still is not yet the state asked for (on a busy machine
  // the window may hold its last state for a while before it hears of what
  // changed), so the window is first given 10 s to show the reference.
  void expect_picture(const std::string& name, const std::vector<std::string>& masked = {},
                      const std::vector<Box>& areas = {}) {
    expect_picture_within(name, 10s, masked, areas);
  }

  // The window once it shows the same picture, masks applied, for 400 ms
  // (what the masks cover may go on changing: a bar, a speed).
  std::optional<qh_testkit::Picture> steady_capture(const std::vector<std::string>& masked,
                                                   const std::vector<Box>& areas = {}) {
    std::optional<qh_testkit::Picture> last;
    auto since = std::chrono::steady_clock::now();
    const bool settled = qh_testkit::wait_until(
        [&] {
          auto shot = m_desktop->capture(m_window.id);
          if (!shot || shot->one_colour()) return false;
          apply_masks(*shot, masked, areas);
          const auto now = std::chrono::steady_clock::now();
          if (last && *shot == *last) return now - since >= 400ms;
          last = std::move(*shot);
          since = now;
          return false;
        },
        60s);
    return settled ? last : std::nullopt;
  }

  // The same, for a state that comes a while after the window has settled
  // (a picture loading, a download standing still): the window is given
  // until `limit` to show the reference (when there is one) first; then the
  // picture once it holds still is compared.
  void expect_picture_within(const std::string& name, std::chrono::milliseconds limit,
                             const std::vector<std::string>& masked = {}, const std::vector<Box>& areas = {}) {
    const fs::path path = fs::path(QH_UI_PICTURES) / (name + ".png");
    const auto reference = qh_testkit::read_png(path);
    if (reference && !std::getenv("QH_UPDATE_REFERENCES")) {
      (void)qh_testkit::wait_until(
          [&] {
            auto shot = m_desktop->capture(m_window.id);
            if (!shot) return false;
            apply_masks(*shot, masked, areas);
            return qh_testkit::looks_like(*shot, *reference);
          },
          limit);
    }
    auto shot = steady_capture(masked, areas);
    ASSERT_TRUE(shot) << "the window never settled for " << name;
    auto same = qh_testkit::matches_reference(*shot, path, QH_UI_PICTURE_OUT);
    EXPECT_TRUE(same) << same.error();
  }

  // What the program wrote (sanitizer reports) and the launcher's log.
  std::string output() const { return read(m_root / "shots.out"); }
  std::string log_text() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir() / "logs", ec)) text += read(e.path());
    return text;
  }
  static std::string read(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }

  qh_testkit::ScratchDir m_scratch{"qh-ui-demo-window"};
  fs::path m_root = m_scratch.path();
  // The desktop's window manager; a fixture may name another in its constructor.
  qh_testkit::Desktop::WindowManager m_window_manager = qh_testkit::Desktop::WindowManager::Openbox;
  std::optional<qh_testkit::Desktop> m_desktop;
  std::unique_ptr<qh_testkit::DemoService> m_service;
  std::optional<qh_testkit::Child> m_shots;
  qh_testkit::ShownWindow m_window;
  std::optional<std::pair<int, int>> m_pointer;

 private:
  int m_lock = -1;
  void ask(const std::string& pattern) {
    const fs::path file = m_root / "control" / "ask";
    const std::string asked = read(file);
    if (("\n" + asked).find("\n" + pattern + "\n") == std::string::npos) std::ofstream(file, std::ios::app) << pattern << "\n";
  }
  // Blanks the boxes of `masked` and `areas`, and the players online: those
  // of the server the pings found best, of two on this machine.
  void apply_masks(qh_testkit::Picture& picture, const std::vector<std::string>& masked, const std::vector<Box>& areas) {
    for (const std::string& pattern : masked)
      for (const Box& b : boxes(pattern, 0ms)) blank(picture, b);
    for (Box b : boxes("server-status-value", 0ms)) {
      // "42 чел." and "17 чел." are not quite as wide: a blank of one width,
      // from the value's right edge (it is aligned right), covers either.
      b.x = b.x + b.width - 96;
      b.width = 96;
      blank(picture, b);
    }
    for (const Box& b : areas) blank(picture, b);
  }
  static void blank(qh_testkit::Picture& picture, const Box& b) {
    for (int y = std::max(0, b.y); y < std::min(picture.height, b.y + b.height); ++y)
      for (int x = std::max(0, b.x); x < std::min(picture.width, b.x + b.width); ++x) {
        auto* p = picture.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                         static_cast<std::size_t>(x)) * 4;
        p[0] = p[1] = p[2] = 0x80;
        p[3] = 0xff;
      }
  }
};

}  // namespace qh_ui_demo_window
