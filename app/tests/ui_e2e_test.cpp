// The launcher binary walked through as a player would, end to end: in a
// network namespace of its own with only loopback, on a private desktop
// (Xvfb and openbox) against the demo service, with a fresh demo profile, the
// stand-in browser as BROWSER and the desktop's reduced-motion setting on.
// xdotool clicks at the bounds of named elements, taken from the same views
// laid out headless in the same state (a twin over the fake core); every
// state is confirmed from outside the launcher (its windows, the service's
// counts, files, processes, pictures) within a deadline. A state not reached
// fails naming it, with the last screenshot and the tail of the log.
//
// Each state's screenshot lands in the build tree as
// test-artifacts/ui-e2e/NN-state.png; still states are compared with the
// references in tests/pictures/ui-e2e (cut to the elements that matter, so
// the background is left out). QH_UPDATE_REFERENCES=1 makes them again:
//   QH_PICTURE_TARGETS=quendarholm-launcher-ui_e2e_test testkit/xvfb/remake-references UiEndToEnd
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <qh_base/ascii.hpp>
#include <qh_core/content.hpp>
#include <qh_platform/hw.hpp>
#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/file_text.hpp>
#include <qh_testkit/loopback_namespace.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/game.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "demo_content.hpp"
#include "main_window_fixture.hpp"
#include "qh_ui/state/overlay.hpp"
#include "qh_testkit/skip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qh_testkit::ShownWindow;
using qh_testkit::wait_until;

constexpr const char* kAppId = "com.quendarholm.launcher";

// Why the test cannot run in a namespace of its own; empty once it does.
std::string g_not_isolated = "not tried";

// Every regular file under `root` (paths relative to it) with its SHA-256,
// leaving out the folders named in `skip`.
std::map<std::string, std::string> checksums(const fs::path& root, const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (std::ranges::any_of(skip, [&](const std::string& s) { return rel == s || rel.starts_with(s + "/"); })) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = qh_testkit::sha256_hex(qh_testkit::file_text(it->path()));
  }
  return out;
}

// The command lines of the processes whose arguments name `marker`.
std::vector<std::vector<std::string>> processes_naming(const std::string& marker) {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return qh_base::is_ascii_digit(c); })) continue;
    const std::string raw = qh_testkit::file_text(e.path() / "cmdline");
    if (raw.find(marker) == std::string::npos) continue;
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < raw.size()) {
      const std::size_t end = raw.find('\0', at);
      args.push_back(raw.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

qh_testkit::Picture crop(const qh_testkit::Picture& p, const qh_gui::Bounds& b) {
  const int x0 = std::clamp(static_cast<int>(b.x), 0, p.width);
  const int y0 = std::clamp(static_cast<int>(b.y), 0, p.height);
  const int x1 = std::clamp(static_cast<int>(b.x + b.width + 0.999f), x0, p.width);
  const int y1 = std::clamp(static_cast<int>(b.y + b.height + 0.999f), y0, p.height);
  qh_testkit::Picture out{.width = x1 - x0, .height = y1 - y0, .rgba = {}};
  for (int y = y0; y < y1; ++y) out.rgba.insert(out.rgba.end(), p.at(x0, y), p.at(x1, y));
  return out;
}

// The same views laid out headless over the fake core, answered with what the
// demo service says, so that the walk clicks where the launcher draws.
class Twin {
 public:
  explicit Twin(const std::string& api_base) {
    using namespace qh_testkit;
    auto news = qh_core::content::read_news(demo::news(api_base).dump());
    EXPECT_TRUE(news.has_value());
    std::vector<qh_core::content::NewsItem> items;
    if (news) {
      for (std::size_t i = 0; i < news->news.size(); ++i) items.push_back(qh_core::content::news_item(news->news[i], i));
    }
    auto& core = *m.core;
    answer(core.get_news_op, items);
    answer(core.fetch_bytes_op, std::optional<qh_core::RemoteImage>(qh_core::RemoteImage{
                                    std::make_shared<const std::string>(demo::news_picture_png()), {}}));
    answer(core.get_settings_op, qh_core::settings::Settings{});
    answer(core.get_system_memory_mb_op, qh_platform::hw::total_memory_bytes() >> 20);
    answer(core.get_profile_op, FakeCore::Account{});
    answer(core.get_skin_op, std::optional<qh_core::skin::SkinImage>{});
    answer(core.ping_server_op, qh_core::servers::ServerStatus{});
    answer(core.take_last_crash_op, std::optional<std::string>{});
    answer(core.get_pending_changelog_op, FakeCore::MaybeChangelog{});
    answer(core.get_installed_game_version_op, std::optional<std::string>{});
    answer(core.save_settings_op, qh_core::CommandResult{});
    answer(core.launch_game_op, qh_core::CommandResult{});
    answer(core.install_addon_op, qh_core::CommandResult{});
    auto current = qh_core::content::read_changelog(demo::changelog("2.0.0").dump());
    EXPECT_TRUE(current.has_value());
    answer(core.get_current_changelog_op, current ? FakeCore::MaybeChangelog(*current) : std::nullopt);
    answer(core.get_changelog_op, current ? FakeCore::MaybeChangelog(*current) : std::nullopt);
    auto versions = qh_core::content::read_changelog_list(demo::changelog_list().dump());
    EXPECT_TRUE(versions.has_value());
    answer(core.list_changelogs_op, versions.value_or(std::vector<qh_core::content::ChangelogSummaryDto>{}));
    std::vector<qh_addons::service::AddonListEntry> addons;
    const demo::DemoAddon demo_addon = demo::addon();
    for (const auto& a : demo_addon.list["addons"]) {
      qh_addons::state::InstalledAddon addon{.slug = a["slug"], .name = a["name"], .description = a["description"],
                                             .author = a["author"], .tags = a["tags"]};
      for (const auto& f : a["files"])
        addon.files.push_back({.file_name = f["fileName"], .size = f["size"], .sha256 = f["sha256"]});
      addons.push_back({.addon = std::move(addon)});
    }
    answer(core.list_addons_op, qh_addons::service::AddonListing{.entries = std::move(addons)});
    settle();
  }

  // The element's bounds in the window now; fails the test when it is absent.
  [[nodiscard]] std::optional<qh_gui::Bounds> bounds(std::string_view id) {
    m.run();
    return m.window().element_bounds(id);
  }
  // A click, then the pointer off the window (as the walk parks it, so that
  // nothing stays hovered: a hovered Play button rises).
  void click(qh_gui::Point p) {
    m.t.simulate_click(m.handle(), p);
    m.t.simulate_mouse_move(m.handle(), {-10, -10});
    settle();
  }
  // The twin's clock moved on until what the action started has ended, as
  // it has in the launcher by the time the walk looks.
  void settle() {
    m.run();
    m.advance(std::chrono::seconds(2));
    m.run();
  }
  // A key by its xdotool name ("Escape").
  void key(std::string name) {
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    m.t.simulate_key(m.handle(), std::move(name));
    settle();
  }
  // Signed in as the demo player, as the launcher is after its sign-in.
  void sign_in() {
    qh_core::MinecraftProfile profile{.id = std::string(qh_testkit::kDemoProfileId),
                                      .name = std::string(qh_testkit::kDemoPlayer)};
    answer(m.core->sign_in_microsoft_op, std::expected<qh_core::MinecraftProfile, qh_core::CommandError>(profile));
    answer(m.core->get_profile_op, qh_testkit::FakeCore::Account(std::pair{"microsoft", profile}));
  }
  [[nodiscard]] std::uint32_t draft_ram() {
    const auto& s = m.stores().settings.read();
    return s.draft ? s.draft->ram : 0;
  }
  void run() { m.run(); }
  // What the core tells the interface (the window commands left out: the
  // twin's window stays where it is).
  void emit(qh_core::CoreEvent event) {
    const auto tag = event.tag();
    m.core->emit(std::move(event));
    // The events come to the interface through its pump, from another thread.
    const bool hidden = tag == qh_core::CoreEvent(qh_core::CoreEvent::LauncherHidden{}).tag();
    EXPECT_TRUE(wait_until(
        [&] {
          m.run();
          return m.stores().background.read().launcher_hidden == hidden;
        },
        5s));
    settle();
  }
  // The dialogs open in the twin ("settings addons").
  [[nodiscard]] std::string dialogs() {
    using qh_ui::state::overlay::Overlay;
    std::string out;
    const char* names[] = {"settings", "uninstall", "addons", "image-viewer", "progress", "support", "changelog", "confirm"};
    for (int k = 0; k < 8; ++k)
      if (m.stores().overlay.read().is_open(static_cast<Overlay>(k))) out += std::string(out.empty() ? "" : " ") + names[k];
    return out;
  }

 private:
  template <class Op, class V>
  void answer(Op& op, V value) {
    op.answer_always(value);
    while (op.complete(value)) {
    }
  }

  qh_ui::testing::MainWindow m{1.0f, true};
};

class UiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_not_isolated.empty()) QH_SKIP_FOR_ENVIRONMENT() << "no loopback-only network namespace: " << g_not_isolated;
    auto desktop = qh_testkit::Desktop::start("1600x900x24");
    if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
    make_profile(m_profile);
    fs::remove_all(artifacts());
    fs::create_directories(artifacts());
    const char* game_ms = std::getenv("QH_E2E_GAME_MS");  // a broken walk, tried by hand
    auto service = qh_testkit::DemoService::start(
        {.dir = m_root / "service",
         // The news comes a while after the main window: its state waits
         // for the list, not for the empty window before it.
         .hold = {{"/meta/launcher-version", 2000ms}, {"/api/news", 4000ms}},
         .game_duration = std::chrono::milliseconds(game_ms ? std::atoi(game_ms) : 20000),
         .plain_http_sign_in = true});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
  }

  // A fresh profile's folders, with the desktop's own setting where GNOME
  // keeps it (GSettings' keyfile backend reads it from the config folder).
  static void make_profile(const fs::path& root) {
    for (const char* d : {"home", "config", "data", "tmp", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "config/glib-2.0/settings");
    std::ofstream(root / "config/glib-2.0/settings/keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
  }

  static fs::path artifacts() { return QH_E2E_ARTIFACTS; }
  fs::path data_dir() const { return m_profile / "config" / "Quendarholm Launcher"; }
  fs::path game_home() const { return m_profile / "data" / "Quendarholm"; }

  // `instead`: NAME=value entries in place of the usual ones of that name.
  std::optional<qh_testkit::Child> start_launcher(const std::vector<std::string>& instead = {}) {
    std::vector<std::string> env = m_desktop->environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HOME=") || e.starts_with("PATH="); });
    for (std::string v :
         {std::string("SDL_AUDIODRIVER=dummy"), "QH_DEMO_CONFIG=" + m_service->config_path().string(),
          "HOME=" + (m_profile / "home").string(), "XDG_CONFIG_HOME=" + (m_profile / "config").string(),
          "XDG_DATA_HOME=" + (m_profile / "data").string(), "XDG_RUNTIME_DIR=" + (m_profile / "run").string(),
          "TMPDIR=" + (m_profile / "tmp").string(), std::string("PATH=/usr/bin:/bin"), std::string("GSETTINGS_BACKEND=keyfile"),
          std::string("BROWSER=") + QH_STAND_IN_BROWSER, std::string("QH_BROWSER_SCENARIO=follow"),
          "QH_BROWSER_RECORD=" + (m_root / "browser.json").string()}) {
      env.push_back(std::move(v));
    }
    for (const std::string& v : instead) {
      const std::string name = v.substr(0, v.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(v);
    }
    auto child = qh_testkit::Child::start({QH_LAUNCHER_EXE}, env, m_profile / "launcher.out");
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    return std::move(*child);
  }

  std::string log_text() const {
    std::stringstream text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir() / "logs", ec)) text << qh_testkit::file_text(e.path());
    return text.str();
  }
  // The log's end (the launcher writes it to its standard output too).
  std::string log_tail() const {
    std::string all = log_text();
    if (all.size() > 4000) all = "…" + all.substr(all.size() - 4000);
    return all;
  }

  // Waits for `done`; a state not reached fails naming it, with the last
  // screenshot kept and the log's tail. On the way the state's screenshot is
  // kept as NN-name.png.
  bool reach(const std::string& name, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    m_last_look.clear();
    const bool ok = wait_until(done, limit);
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++m_state);
    const fs::path shot = artifacts() / (number + name + (ok ? ".png" : ".failed.png"));
    if (m_main) {
      auto picture = m_desktop->capture(m_main->id);
      if (!picture) picture = m_desktop->last_frame(m_main->id);  // a window gone, when kept
      if (picture) (void)qh_testkit::write_png(shot, *picture);
    }
    if (!ok) {
      ADD_FAILURE() << "state not reached: " << name << "\nlast screenshot: " << shot
                    << (m_last_look.empty() ? "" : "\nlast picture compared: " + m_last_look) << "\nlog tail:\n"
                    << log_tail();
    }
    m_last_look.clear();
    return ok;
  }

  // The launcher's main window, viewable at 1000 × 700.
  std::optional<ShownWindow> main_window() const {
    for (const auto& w : m_desktop->windows(kAppId))
      if (w.viewable && w.width == 1000 && w.height == 700) return w;
    return std::nullopt;
  }

  // A click at the centre of the named element, in the launcher and the twin.
  void click(std::string_view id) {
    const auto b = m_twin->bounds(id);
    ASSERT_TRUE(b) << "the twin has no element " << id << " (its dialogs: " << m_twin->dialogs() << ")";
    const qh_gui::Point c{b->x + b->width / 2, b->y + b->height / 2};
    const auto w = main_window();
    ASSERT_TRUE(w) << "no main window to click " << id << " in";
    ASSERT_TRUE(m_desktop->move_pointer(w->x + static_cast<int>(c.x), w->y + static_cast<int>(c.y)));
    ASSERT_TRUE(m_desktop->click());
    m_twin->click(c);
    park_pointer();
  }
  // The pointer off the window, so that nothing shows a hover.
  void park_pointer() { (void)m_desktop->move_pointer(m_desktop->screen_width() - 1, m_desktop->screen_height() - 1); }

  static bool remaking() {
    const char* v = std::getenv("QH_UPDATE_REFERENCES");
    return v != nullptr && std::string_view(v) == "1";
  }

  // Whether the window's pixels inside the named element match the kept
  // reference `name` now. While the references are being made, true once the
  // state has had 3 s to settle.
  bool looks_like(const std::string& name, std::string_view id) {
    if (remaking()) {
      std::this_thread::sleep_for(3s);
      return true;
    }
    return matches_now(name, id);
  }

  // A state the launcher shows last before its window goes, however briefly
  // (keep_last_frame was asked for before the action that leads there): the
  // pixels of the window's last frame inside the named element match the
  // kept reference `name`, while it is shown or once it has gone. While the
  // references are being made, the last frame is kept once the window has gone.
  bool looked_like_last(const std::string& name, std::string_view id) {
    if (!remaking()) return matches(name, id, m_desktop->last_frame(m_main->id));
    if (main_window()) return false;
    const auto b = m_twin->bounds(id);
    const auto last = m_desktop->last_frame(m_main->id);
    return b && last &&
           qh_testkit::matches_reference(crop(*last, *b), fs::path(QH_E2E_PICTURES) / (name + ".png"), artifacts());
  }

  bool matches_now(const std::string& name, std::string_view id) {
    const auto w = main_window();
    return w && matches(name, id, m_desktop->capture(w->id));
  }

  // Whether the pixels of `shot` inside the named element match the kept
  // reference `name`.
  bool matches(const std::string& name, std::string_view id,
               const std::expected<qh_testkit::Picture, std::string>& shot) {
    const auto b = m_twin->bounds(id);
    if (!b || !shot) return false;
    const auto reference = qh_testkit::read_png(fs::path(QH_E2E_PICTURES) / (name + ".png"));
    if (!reference) return false;
    const qh_testkit::Tolerance near;
    auto part = crop(*shot, *b);
    const auto d = qh_testkit::compare(part, *reference, near.per_channel);
    const bool same = d.same_size && d.pixels <= near.pixels;
    if (!same) {
      m_last_look = name + ": " + (d.same_size ? std::to_string(d.pixels) + " pixels differ, by up to " +
                                                     std::to_string(d.worst)
                                               : std::string("another size"));
      (void)qh_testkit::write_png(artifacts() / (name + ".last.png"), part);
    }
    return same;
  }

  // The still picture of the element `id` (the window's pixels inside its
  // bounds) matches the kept reference `name`.
  void expect_still(const std::string& name, std::string_view id) {
    const auto b = m_twin->bounds(id);
    ASSERT_TRUE(b) << "the twin has no element " << id;
    const auto shot = m_desktop->steady_capture(m_main->id, 30s);
    ASSERT_TRUE(shot) << name << ": " << shot.error();
    auto same = qh_testkit::matches_reference(crop(*shot, *b), fs::path(QH_E2E_PICTURES) / (name + ".png"), artifacts());
    EXPECT_TRUE(same) << name << ": " << same.error();
  }

  qh_testkit::ScratchDir m_scratch{"qh-ui-e2e"};
  fs::path m_root = m_scratch.path();
  fs::path m_profile = m_root;  // the running launcher's
  std::optional<qh_testkit::Desktop> m_desktop;
  std::unique_ptr<qh_testkit::DemoService> m_service;
  std::optional<Twin> m_twin;
  std::optional<ShownWindow> m_main;
  int m_state = 0;
  std::string m_last_look;  // the last picture that did not match, and how
};

TEST_F(UiEndToEnd, APlayersWalkThroughTheLauncher) {
  m_twin.emplace(m_service->api_base_url());
  park_pointer();
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);

  // start → splash
  std::optional<ShownWindow> splash;
  ASSERT_TRUE(reach("splash",
                    [&] {
                      splash = m_desktop->wait_for_window(
                          kAppId, [](const ShownWindow& s) { return s.viewable && s.width == 400 && s.height == 500; },
                          0ms);
                      return splash.has_value();
                    },
                    30s));
  // Its first frame, kept as the state's screenshot.
  std::optional<qh_testkit::Picture> splash_shot;
  wait_until(
      [&] {
        auto picture = m_desktop->capture(splash->id);
        if (picture && !picture->one_colour()) splash_shot = std::move(*picture);
        return splash_shot.has_value();
      },
      10s);
  if (splash_shot) (void)qh_testkit::write_png(artifacts() / "01-splash.png", *splash_shot);

  // main window: mapped, the splash gone, the news shown
  ASSERT_TRUE(reach("main-window",
                    [&] {
                      m_main = main_window();
                      return m_main && !m_desktop->window(splash->id).has_value() &&
                             m_service->requests_to("/api/news") > 0 && looks_like("main-news", "news-list");
                    },
                    60s));
  expect_still("main-news", "news-list");

  // a post expanded: its picture asked for (once: the card's background
  // already showed it), the open card as the reference shows it
  click("news-item#0");
  ASSERT_TRUE(reach("post-expanded",
                    [&] {
                      return m_service->requests_to("/media/news-banner.png") == 1 &&
                             m_twin->bounds("news-collapse#0").has_value() && looks_like("post-expanded", "news-list");
                    },
                    20s));
  expect_still("post-expanded", "news-list");

  // sign-in: one code exchange at the chain stand-in, the account shown
  m_twin->sign_in();
  click("microsoft-login-btn");
  ASSERT_TRUE(reach("signed-in",
                    [&] {
                      const auto tokens = m_service->sign_in_requests(qh_testkit::ChainStep::Token);
                      return std::ranges::count_if(tokens, [](const qh_testkit::Request& r) {
                               return r.body.find("grant_type=authorization_code") != std::string::npos;
                             }) == 1 &&
                             !m_service->sign_in_requests(qh_testkit::ChainStep::Profile).empty() &&
                             looks_like("signed-in-face", "player-face") && looks_like("signed-in-account", "account-row");
                    },
                    30s));
  EXPECT_TRUE(m_service->sign_in_refusals().empty());
  {
    // The browser was sent to the demo's page on plain http, pressed its
    // button, and was sent on to the launcher's callback.
    const auto record = nlohmann::json::parse(qh_testkit::file_text(m_root / "browser.json"), nullptr, false);
    EXPECT_TRUE(record.value("address", "").starts_with("http://127.0.0.1:")) << record.dump();
    EXPECT_EQ(record["page"].value("method", ""), "POST") << record.dump();
    EXPECT_TRUE(record["authorize"].value("location", "").starts_with("http://localhost:")) << record.dump();
  }
  // The face, the badge and the sign-out button (the server status below
  // them shows whichever demo server answered first).
  expect_still("signed-in-face", "player-face");
  expect_still("signed-in-account", "account-row");

  // settings saved: RAM dragged, reopen on
  click("settings-btn");
  // The dialog drawn (its slider's marks depend on the machine's memory: its
  // buttons are compared).
  ASSERT_TRUE(reach("settings-open", [&] { return looks_like("settings-buttons", "cancel-settings"); }, 20s));
  expect_still("settings-buttons", "cancel-settings");
  const auto track = m_twin->bounds("ram-track");
  const auto thumb = m_twin->bounds("ram-thumb");
  ASSERT_TRUE(track && thumb);
  {
    const auto w = main_window();
    ASSERT_TRUE(w);
    const qh_gui::Point from{thumb->x + thumb->width / 2, thumb->y + thumb->height / 2};
    const qh_gui::Point to{track->x + track->width / 4, from.y};
    // As a hand drags: each step once the window has drawn the one before
    // (the thumb grows when held, the label follows it).
    auto changed_from = [&](const std::optional<qh_testkit::Picture>& before) {
      return wait_until(
          [&] {
            const auto now = m_desktop->capture(w->id);
            return now && before && *now != *before;
          },
          5s);
    };
    ASSERT_TRUE(m_desktop->move_pointer(w->x + static_cast<int>(from.x), w->y + static_cast<int>(from.y)));
    auto before = m_desktop->steady_capture(w->id, 10s);
    ASSERT_TRUE(m_desktop->press());
    EXPECT_TRUE(changed_from(before ? std::optional(*before) : std::nullopt)) << "the thumb shows no press";
    before = m_desktop->steady_capture(w->id, 10s);
    ASSERT_TRUE(m_desktop->move_pointer(w->x + static_cast<int>((from.x + to.x) / 2), w->y + static_cast<int>(to.y)));
    ASSERT_TRUE(m_desktop->move_pointer(w->x + static_cast<int>(to.x), w->y + static_cast<int>(to.y)));
    EXPECT_TRUE(changed_from(before ? std::optional(*before) : std::nullopt)) << "the thumb did not follow";
    ASSERT_TRUE(m_desktop->release());
    m_twin->click(to);
    park_pointer();
  }
  const std::uint32_t ram = m_twin->draft_ram();
  ASSERT_NE(ram, qh_core::settings::Settings{}.ram) << "the drag must change the RAM";
  click("reopen-launcher");
  click("save-settings");
  std::string saved;
  ASSERT_TRUE(reach("settings-saved",
                    [&] {
                      saved = qh_testkit::file_text(data_dir() / "settings.json");
                      const auto j = nlohmann::json::parse(saved, nullptr, false);
                      return j.is_object() && j.value("ram", 0u) == ram && j.value("reopenLauncher", false);
                    },
                    20s))
      << "wanted RAM " << ram << " and reopenLauncher on; settings.json: " << saved;

  // add-on installed: its jar in mods, as listed; one download
  click("addons-btn");
  ASSERT_TRUE(reach("addons-open",
                    [&] { return m_service->requests_to("/api/addons") > 0 && looks_like("addons", "addons-modal-content"); },
                    20s));
  expect_still("addons", "addons-modal-content");
  click("addon-action:demo-minimap");
  const std::string wanted = qh_testkit::sha256_hex(m_service->addon_jar());
  ASSERT_TRUE(reach("addon-installed",
                    [&] {
                      std::error_code ec;
                      for (const auto& e : fs::recursive_directory_iterator(m_root / "data", ec)) {
                        if (e.path().parent_path().filename() == "mods" && e.path().string().ends_with(".jar") &&
                            qh_testkit::sha256_hex(qh_testkit::file_text(e.path())) == wanted)
                          return true;
                      }
                      return false;
                    },
                    30s));
  EXPECT_EQ(m_service->requests_to("/api/addons/download/demo-minimap-1.0.jar"), 1u);
  ASSERT_TRUE(m_desktop->key("Escape"));
  m_twin->key("Escape");
  EXPECT_EQ(m_twin->dialogs(), "");
  // The dialog gone from the window too, before the Play button is pressed.
  ASSERT_TRUE(reach("addons-closed", [&] { return looks_like("play-again", "play-btn"); }, 10s));

  // Play → progress: the game runs with the saved RAM and the player's name
  click("play-btn");
  const std::string xmx = "-Xmx" + std::to_string(ram) + "M";
  Clock::time_point game_seen;
  ASSERT_TRUE(reach("playing",
                    [&] {
                      for (const auto& args : processes_naming(m_root.string())) {
                        if (std::ranges::find(args, xmx) != args.end() &&
                            std::ranges::any_of(args, [](const std::string& a) {
                              return a.find(qh_testkit::kDemoPlayer) != std::string::npos;
                            })) {
                          game_seen = Clock::now();
                          return true;
                        }
                      }
                      return false;
                    },
                    120s));

  // hidden, back: the window goes 15 s into the game, returns when it ends
  ASSERT_TRUE(reach("hidden", [&] { return !main_window().has_value(); }, 40s));
  EXPECT_GE(Clock::now() - game_seen, 13s) << "hidden before the game had run 15 s";
  m_twin->emit(qh_core::CoreEvent::LauncherHidden{});
  ASSERT_TRUE(reach("back",
                    [&] {
                      m_main = main_window();
                      return m_main.has_value() && processes_naming(m_root.string()).empty();
                    },
                    60s));
  m_twin->emit(qh_core::CoreEvent::LauncherShown{});
  EXPECT_EQ(m_twin->dialogs(), "");
  ASSERT_TRUE(reach("play-again", [&] { return looks_like("play-again", "play-btn"); }, 20s));
  expect_still("play-again", "play-btn");

  // changelog: what's new → the versions → back → closed
  click("settings-btn");
  EXPECT_EQ(m_twin->dialogs(), "settings");
  click("whats-new-btn");
  EXPECT_EQ(m_twin->dialogs(), "changelog");
  const std::size_t lists_before = m_service->requests_to("/api/changelogs");
  ASSERT_TRUE(reach("changelog", [&] { return looks_like("changelog", "changelog-card"); }, 20s));
  expect_still("changelog", "changelog-card");
  click("changelog-prev-btn");
  ASSERT_TRUE(reach("changelog-versions", [&] { return m_service->requests_to("/api/changelogs") > lists_before; }, 20s));
  click("changelog-prev-btn");
  click("changelog-close-btn");
  ASSERT_TRUE(reach("changelog-closed", [&] { return looks_like("play-again", "play-btn"); }, 10s));
  expect_still("play-again", "play-btn");

  // uninstall cancelled: the dialog over the settings; nothing touched
  const auto game_before = checksums(m_root / "data");
  const auto config_before = checksums(data_dir(), {"logs", "launcher-state.json"});
  click("settings-btn");
  click("uninstall-btn");
  ASSERT_TRUE(reach("uninstall-dialog", [&] { return looks_like("uninstall", "uninstall-card"); }, 10s));
  expect_still("uninstall", "uninstall-card");
  click("uninstall-cancel-btn");
  ASSERT_TRUE(reach("uninstall-cancelled",
                    [&] {
                      return checksums(m_root / "data") == game_before &&
                             checksums(data_dir(), {"logs", "launcher-state.json"}) == config_before;
                    },
                    10s));
  ASSERT_TRUE(m_desktop->key("Escape"));
  m_twin->key("Escape");

  // quit: the title bar's close
  click("close-btn");
  const auto code = launcher->wait_exit(20s);
  ASSERT_TRUE(reach("quit", [&] { return code.has_value(); }, 0ms));
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_TRUE(log_text().ends_with("[INFO] [App] Exited\n")) << log_tail();

  // uninstall, in a profile of its own: everything chosen, the busy line shown
  // until the launcher ends by itself; the game folder is gone at its end, the
  // settings folder once the helper it started has seen it end
  const fs::path walked = data_dir();
  m_profile = m_root / "uninstalled";
  make_profile(m_profile);
  m_twin.emplace(m_service->api_base_url());
  auto second = start_launcher();
  ASSERT_TRUE(second);
  ASSERT_TRUE(reach("uninstall-main-window",
                    [&] {
                      m_main = main_window();
                      return m_main && looks_like("main-news", "news-list") && fs::exists(game_home()) &&
                             fs::exists(data_dir() / "logs");
                    },
                    60s));
  click("settings-btn");
  click("uninstall-btn");
  // Over the default settings, which show through the card a little.
  ASSERT_TRUE(reach("uninstall-all-dialog", [&] { return looks_like("uninstall-defaults", "uninstall-card"); }, 10s));
  expect_still("uninstall-defaults", "uninstall-card");
  // The busy line stays until the launcher ends, which on a busy machine may
  // come before a look at the window now would: its last frame is kept.
  const auto kept = m_desktop->keep_last_frame(m_main->id);
  ASSERT_TRUE(kept) << kept.error();
  click("uninstall-all-btn");
  ASSERT_TRUE(reach("uninstall-busy", [&] { return looked_like_last("uninstall-busy", "uninstall-card"); }, 30s));
  const auto uninstalled = second->wait_exit(30s);
  ASSERT_TRUE(reach("uninstall-quit", [&] { return uninstalled.has_value(); }, 0ms));
  EXPECT_EQ(uninstalled, std::optional<int>(0)) << qh_testkit::file_text(m_profile / "launcher.out");
  EXPECT_FALSE(fs::exists(game_home()));
  EXPECT_TRUE(fs::exists(m_profile / "data"));
  ASSERT_TRUE(reach("uninstall-settings-deleted", [&] { return !fs::exists(data_dir()); }, 60s));
  EXPECT_TRUE(fs::exists(m_profile / "config"));
  EXPECT_TRUE(fs::exists(walked / "settings.json")) << "the walk's own profile is left alone";
}

// A sign-in whose browser cannot start shows its error box over the main
// window; whatever the player clicks on the main window, the box stays above
// it with the keyboard. Closed by the window manager, the launcher ends and
// takes the box with it.
TEST_F(UiEndToEnd, ASignInErrorBoxStaysAboveTheMainWindow) {
  m_twin.emplace(m_service->api_base_url());
  park_pointer();
  auto launcher = start_launcher({"BROWSER=" + (m_root / "no-such-browser").string()});
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(reach("box-main-window",
                    [&] {
                      m_main = main_window();
                      return m_main && looks_like("main-news", "news-list");
                    },
                    60s));
  click("microsoft-login-btn");
  std::optional<ShownWindow> box;
  ASSERT_TRUE(reach("box-sign-in-error",
                    [&] {
                      box = m_desktop->wait_for_window("zenity", [](const ShownWindow& s) { return s.viewable; }, 0ms);
                      return box.has_value();
                    },
                    30s));
  const auto before = m_desktop->steady_capture(box->id, 30s);
  ASSERT_TRUE(before) << before.error();

  // Clicks on the main window's lower left corner, clear of the box.
  const int x = m_main->x + 12;
  const int y = m_main->y + m_main->height - 12;
  ASSERT_TRUE(x < box->x - 40 || y > box->y + box->height + 40) << "the box covers the main window's corner";
  double covered = 0;
  const auto hidden = [&] {
    const auto now = m_desktop->capture(box->id);
    if (!now || now->width != before->width || now->height != before->height) return false;
    covered = static_cast<double>(qh_testkit::compare(*now, *before, 24).pixels) /
              (static_cast<double>(before->width) * before->height);
    return covered > 0.2;
  };
  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(m_desktop->move_pointer(x, y + click));
    ASSERT_TRUE(m_desktop->click());
    EXPECT_FALSE(wait_until(hidden, 1s)) << "after a click on the main window " << covered * 100
                                         << " % of the box is covered";
  }
  std::string active;
  if (FILE* out = ::popen(("DISPLAY=" + m_desktop->display() + " xdotool getactivewindow 2>&1").c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, out)) active += buffer;
    ::pclose(out);
  }
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), box->id) << "the keyboard went to " << active;
  EXPECT_EQ(std::ranges::count_if(m_desktop->windows("zenity"), [](const ShownWindow& s) { return s.viewable; }), 1)
      << "the clicks showed another box";

  ASSERT_TRUE(m_desktop->close_request(m_main->id));
  const auto code = launcher->wait_exit(30s);
  ASSERT_TRUE(reach("box-quit", [&] { return code.has_value(); }, 0ms));
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_TRUE(wait_until([&] { return m_desktop->windows("zenity").empty(); }, 10s))
      << "the box stayed on the screen after the launcher ended";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any thread: the namespace is the calling thread's, and threads
  // and programs started later inherit it.
  g_not_isolated = qh_testkit::enter_loopback_namespace();
  return RUN_ALL_TESTS();
}
