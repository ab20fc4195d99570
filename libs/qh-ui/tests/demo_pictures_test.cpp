// The interface's real windows over the real core against the demo service
// (testkit/demo), on a private desktop (testkit/xvfb): the play and news
// panels and the dialogs as a player meets them, read back and compared with
// the reference pictures in tests/pictures/ (demo-*.png). What changes from
// run to run (speeds, times left) is blanked in both. After a deliberate
// change of the look:
//
//   testkit/xvfb/remake-references DemoPictures
//
// makes these references again (a person looks at each before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <qh_testkit/game.hpp>

#include "demo_window.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui_demo_window::Box;
using qh_ui_demo_window::DemoWindowTest;
namespace fs = std::filesystem;

class DemoPictures : public DemoWindowTest {
 protected:
  // The desktop's clipboard as text.
  std::string clipboard() {
    const fs::path out = m_root / "clipboard.txt";
    auto xclip = qh_testkit::Child::start({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
                                          m_desktop->environment(), out);
    if (!xclip) return "(" + xclip.error() + ")";
    xclip->wait_exit(10s);
    return read(out);
  }
  // Requests for the skin's texture (its name is its digest).
  std::size_t texture_requests() const {
    std::size_t n = 0;
    for (const auto& [path, count] : m_service->request_counts())
      if (path.starts_with("/texture/")) n += count;
    return n;
  }
  // The last box matching `pattern` that lies inside `outer`.
  std::optional<Box> last_inside(const std::string& pattern, const Box& outer) {
    std::optional<Box> found;
    for (const Box& b : boxes(pattern))
      if (b.y >= outer.y && b.y + b.height <= outer.y + outer.height && b.x >= outer.x) found = b;
    return found;
  }
};

// Signed out with the news collapsed; a post opened with its pictures and
// its spoiler under the pointer; a post whose picture is too large to decode
// shows the tile's text instead. Signed in through the sign-in stand-in (the
// browser a stand-in too); the mods folder that no file manager opens; a
// launch of the demo game.
TEST_F(DemoPictures, PlayAndNewsPanels) {
  ASSERT_TRUE(start_service({.pause_halfway = {{"/files/client/client.jar", 20s}}, .more_news = true}));
  // No file manager: the only program on PATH is the message box's.
  fs::create_symlink("/usr/bin/zenity", m_root / "bin" / "zenity");
  ASSERT_TRUE(open_window({"PATH=" + (m_root / "bin").string(), std::string("BROWSER=") + QH_STAND_IN_BROWSER,
                           "QH_BROWSER_SCENARIO=follow", "QH_BROWSER_RECORD=" + (m_root / "browser.json").string(),
                           "QH_BROWSER_CA=" + (m_root / "service" / "sign-in-ca.pem").string()}));
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(box("microsoft-login-btn"));
  ASSERT_TRUE(box("news-bg#1"));  // the gallery's lead picture behind its card
  expect_picture("demo-signed-out");

  // The gallery post, opened: both pictures in their tiles.
  ASSERT_TRUE(click_on("news-item#1", 0.3f, 0.2f));
  ASSERT_TRUE(box("news-image-img#1024"));
  ASSERT_TRUE(box("news-image-img#1025"));
  // Scrolled down until the post's top meets the list's: the text, the
  // spoiler and the tiles in view.
  const auto list = box("news-list");
  ASSERT_TRUE(list);
  for (int notch = 0; notch < 10; ++notch) {
    const auto before = box("news-item#1");
    ASSERT_TRUE(before);
    if (before->y <= list->y + 4) break;
    ASSERT_TRUE(point_at("news-list"));
    ASSERT_TRUE(m_desktop->click(5));
    ASSERT_TRUE(qh_testkit::wait_until([&] { return box("news-item#1")->y != before->y; }, 5s));
    }
  const auto post = box("news-item#1");
  ASSERT_TRUE(post);
  // The spoiler is the paragraph's last line.
  const auto text = last_inside("markdown#*/md-text#*", *post);
  ASSERT_TRUE(text);
  ASSERT_TRUE(move_to(m_window.x + text->x + 40, m_window.y + text->y + text->height - 8));
  expect_picture("demo-post-open-spoiler-hovered");

  // The post whose picture declares 50,000 x 50,000: its tile names it.
  ASSERT_TRUE(click_on("news-collapse#1"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("news-collapse#1"); }, 10s));
  ASSERT_TRUE(point_at("news-list"));
  for (int notch = 0; notch < 10; ++notch) ASSERT_TRUE(m_desktop->click(4));
  ASSERT_TRUE(click_on("news-item#0", 0.3f, 0.2f));
  ASSERT_TRUE(box("news-image#0"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-post-huge-picture");
  EXPECT_FALSE(shows("news-image-img#0"));
  ASSERT_TRUE(click_on("news-collapse#0"));

  // The mods folder: no file manager, so the warning names the path, which
  // is on the clipboard.
  ASSERT_TRUE(click_on("mods-folder-btn"));
  const auto warning = m_desktop->wait_for_window("zenity", [](const auto& w) { return w.viewable; }, 30s);
  ASSERT_TRUE(warning) << log_text() << output();
  auto shot = m_desktop->steady_capture(warning->id);
  ASSERT_TRUE(shot) << shot.error();
  fs::create_directories(QH_UI_PICTURE_OUT);
  ASSERT_TRUE(qh_testkit::write_png(fs::path(QH_UI_PICTURE_OUT) / "demo-folder-error.png", *shot));
  EXPECT_EQ(clipboard(), (game_dir() / "mods").string());
  ASSERT_TRUE(m_desktop->activate(warning->id));
  ASSERT_TRUE(m_desktop->key("Return"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !m_desktop->window(warning->id); }, 20s));

  // Signed in: the stand-in browser follows the sign-in page back.
  ASSERT_TRUE(click_on("microsoft-login-btn"));
  ASSERT_TRUE(box("logout-btn", 60s)) << log_text();
  ASSERT_TRUE(box("mojang-badge"));
  ASSERT_TRUE(pointer_away());
  expect_picture_within("demo-signed-in", 10s);
  EXPECT_TRUE(m_service->sign_in_refusals().empty());

  // The demo game: the progress while the client's download stands at half.
  ASSERT_TRUE(click_on("play-btn"));
  ASSERT_TRUE(box("progress-content"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return m_service->requests_to("/files/client/client.jar") > 0; }, 60s));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-play-launching", {"progress-speed", "progress-detail"});
}

// The dialogs over the main window: the what's-new dialog the update from
// 1.9.0 brings and its version list; the add-ons with an install whose
// download stands at half for a while; support; a news picture in the
// viewer; a launch whose download shows its speed, then fails because the
// service refuses the start command.
TEST_F(DemoPictures, Dialogs) {
  // Two of the game's assets: one comes slowly (the assets' download reports
  // its speed as each file ends), the other stands at half for a while, so
  // that the dialog shows a speed and holds still. The stand lasts clearly less
  // than the downloads' low-speed span (an attempt that brings fewer than 30 KiB
  // in 30 s from its head fails; the asset has a few hundred bytes): were the two
  // equal, a race of milliseconds would decide whether the attempt fails.
  // Their addresses are the service's, so a first start tells them.
  ASSERT_TRUE(start_service({}));
  std::vector<std::string> assets;
  for (const auto& [path, place] : m_service->game().download_list())
    if (place.starts_with("assets/objects/") && std::ranges::find(assets, path) == assets.end()) assets.push_back(path);
  ASSERT_GE(assets.size(), 2u);
  m_service.reset();
  const std::string addon(qh_testkit::kDemoAddonDownloadPath);
  ASSERT_TRUE(start_service({.trickle = {{assets[0], 60}, {addon, 100}},
                             .pause_halfway = {{addon, 12s}, {assets[1], 25s}},
                             .refuse_start_command = true}));
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "changelog-state.json") << R"({"lastVersion":"1.9.0","shown":[]})";
  ASSERT_TRUE(open_window());
  ASSERT_TRUE(pointer_away());

  // What's new, then the earlier versions.
  ASSERT_TRUE(box("changelog-body", 60s)) << log_text();
  expect_picture("demo-changelog");
  ASSERT_TRUE(click_on("changelog-prev-btn"));
  ASSERT_TRUE(box("changelog-version-item#1"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-changelog-versions");
  ASSERT_TRUE(click_on("changelog-close-btn"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("changelog-card"); }, 10s));

  // The add-ons: the list, the action button under the pointer, the fill
  // while the download stands at half, then the installed look.
  const std::string action = "addon-action:demo-minimap";
  ASSERT_TRUE(click_on("addons-btn"));
  ASSERT_TRUE(box(action));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-addons");
  ASSERT_TRUE(point_at(action));
  // The hover's look, then its tooltip a moment later (unless it came
  // while the look settled).
  const auto hovered = m_desktop->steady_capture(m_window.id);
  ASSERT_TRUE(hovered) << hovered.error();
  qh_testkit::wait_until([&] { return m_desktop->capture(m_window.id) != hovered; }, 1500ms);
  expect_picture("demo-addons-hover");
  ASSERT_TRUE(m_desktop->click());
  // The jar comes slowly and stands at half for a while: once the fill
  // moves, the picture settles where it stands.
  ASSERT_TRUE(qh_testkit::wait_until([&] { return m_service->requests_to(addon) > 0; }, 30s));
  const auto asked = m_desktop->capture(m_window.id);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(qh_testkit::wait_until([&] { return m_desktop->capture(m_window.id) != asked; }, 10s));
  const fs::path jar = game_dir() / "mods" / "qh_addon_demo-minimap-1.0.jar";
  ASSERT_TRUE(pointer_away());
  expect_picture_within("demo-addons-installing", 10s);
  ASSERT_TRUE(qh_testkit::wait_until([&] { return fs::exists(jar); }, 30s)) << log_text();
  EXPECT_EQ(qh_testkit::sha256_hex(read(jar)), qh_testkit::sha256_hex(m_service->addon_jar()));
  EXPECT_EQ(m_service->requests_to(qh_testkit::kDemoAddonDownloadPath), 1u);
  expect_picture_within("demo-addons-installed", 10s);
  ASSERT_TRUE(click_on("addons-close-btn"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("addons-modal-content"); }, 10s));

  // Support, from the header.
  ASSERT_TRUE(click_on("support-btn"));
  ASSERT_TRUE(box("support-card"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-support");
  ASSERT_TRUE(click_on("support-close-btn"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("support-card"); }, 10s));

  // The first post's picture in the viewer.
  ASSERT_TRUE(click_on("news-item#0", 0.3f, 0.1f));
  ASSERT_TRUE(box("news-image-img#0"));
  ASSERT_TRUE(click_on("news-image#0"));
  ASSERT_TRUE(box("image-viewer-img"));
  ASSERT_TRUE(pointer_away());
  expect_picture("demo-viewer");
  ASSERT_TRUE(click_on("image-viewer-close"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("image-viewer-img"); }, 10s));

  // A launch: the client's download shows its speed and stands at half;
  // then the service refuses the start command.
  ASSERT_TRUE(click_on("nickname-input"));
  ASSERT_TRUE(m_desktop->type(std::string(qh_testkit::kDemoPlayer)));
  // The player's face comes (the nickname is the demo player's).
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(qh_testkit::wait_until([&] { return texture_requests() > 0; }, 30s)) << log_text();
  ASSERT_TRUE(steady_capture({}));
  ASSERT_TRUE(click_on("play-btn"));
  ASSERT_TRUE(box("progress-content"));
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(box("progress-speed", 60s)) << log_text();
  // The speed and the time left differ from run to run (the time left is
  // the line below the numbers).
  const auto percent = box("progress-percent");
  const auto card = box("progress-content");
  ASSERT_TRUE(percent && card);
  const Box time_left{"", card->x, percent->y + percent->height, card->width, 20};
  expect_picture("demo-progress", {"progress-speed"}, {time_left});
  ASSERT_TRUE(box("progress-close-btn-top", 90s)) << log_text();
  expect_picture("demo-progress-failed");
  EXPECT_GE(m_service->requests_to("/meta/start"), 1u);
  ASSERT_TRUE(click_on("progress-close-btn-top"));
  ASSERT_TRUE(qh_testkit::wait_until([&] { return !shows("progress-content"); }, 10s));
}

}  // namespace

}  // namespace QH_TEST_FILE
