// The interface over the real core against the demo service (on 127.0.0.1):
// after the start-up and the initial loader, the stores hold what the main
// window shows, as the demo publishes it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <qh_core/core.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>
#include <qh_gui/headless.hpp>
#include <qh_gui/native.hpp>
#include <qh_testkit/demo_driver.hpp>
#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "qh_ui/run.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_ui::stores::Stores;

class DemoCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = qh_testkit::DemoService::start({.dir = m_root / "service"});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
    const fs::path p = m_root / "profile";
    const qh_paths::node::AppPaths paths{p / "config", p / "data", p / "data" / "game", p / "config" / "logs",
                                         m_root / "tmp"};
    fs::create_directories(paths.data_dir);
    // A launcher updated from 1.9.0: the important changelog of 2.0.0 is offered.
    std::ofstream(paths.data_dir / "changelog-state.json") << R"({"lastVersion":"1.9.0","shown":[]})";
    auto core = qh_testkit::start_demo_core(*m_service, paths);
    ASSERT_TRUE(core) << core.error();
    m_core = *core;
  }

  void TearDown() override {
    t.reset();
    if (m_core) qh_core::run_exit_sequence(*m_core);
    m_core.reset();
    m_service.reset();
  }

  // Runs the loop (its clock moving 50 ms a turn, for the debounces) until
  // `done` holds, waiting for the core's threads; 20 s at most.
  template <class P>
  bool run_until(P done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      t->run_until_parked();
      t->advance_clock(50ms);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  qh_testkit::ScratchDir m_scratch{"qh-ui-demo-core"};
  fs::path m_root = m_scratch.path();
  std::unique_ptr<qh_testkit::DemoService> m_service;
  std::shared_ptr<qh_core::Core> m_core;
  std::optional<qh_gui::TestApp> t{std::in_place};
};

TEST_F(DemoCoreTest, AfterTheLoaderTheStoresHoldWhatTheDemoPublishes) {
  ASSERT_TRUE(m_core);
  qh_gui::App& cx = **t;
  qh_ui::start(cx, m_core, std::nullopt, std::nullopt,
               {.reduced_motion = true,
                .audio = std::make_shared<qh_gui::FakeAudio>(),
                .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
  const Stores s = Stores::get(cx);
  ASSERT_TRUE(run_until([&] { return qh_ui::windows::windows(cx).main.has_value(); }));

  // The player types the demo's name, as into the nickname input.
  s.auth.update(cx, [](auto& auth, auto& acx) { auth.set_nickname(std::string(qh_testkit::kDemoPlayer), acx); });
  s.addons.update(cx, [](auto& addons, auto& acx) { addons.load(acx); });

  using NewsKind = qh_ui::state::news::Posts::Kind;
  using Tag = qh_ui::state::status::ServerState::Tag;
  using AddonsKind = qh_ui::state::addons::AddonsList::Kind;
  const bool loaded = run_until([&] {
    return s.news.read().posts.kind == NewsKind::Loaded && s.status.read().server.tag == Tag::Online &&
           !s.changelog.read().blocks.empty() && s.skin.read().face &&
           *s.skin.read().face != qh_ui::state::skin::DEFAULT_FACE &&
           s.addons.read().list.kind == AddonsKind::Loaded;
  });
  EXPECT_TRUE(loaded);

  // The feed's two posts, newest first, in Russian.
  const auto& posts = s.news.read().posts;
  ASSERT_EQ(posts.kind, NewsKind::Loaded);
  ASSERT_EQ(posts.list->size(), 2u);
  EXPECT_EQ(posts.list->at(0).title, "Открытие сезона «Северные земли»");
  EXPECT_FALSE(posts.list->at(0).body.empty());

  // Online, with the players the status stand-ins report.
  EXPECT_EQ(s.status.read().server.tag, Tag::Online);
  EXPECT_GT(s.status.read().server.players, 0u);

  // The changelog the update brings is presented (the what's-new dialog is open).
  EXPECT_FALSE(s.changelog.read().blocks.empty());
  EXPECT_TRUE(s.overlay.read().is_open(qh_ui::state::overlay::Overlay::Changelog));

  // The demo player's face, not the built-in one.
  ASSERT_TRUE(s.skin.read().face.has_value());
  EXPECT_NE(*s.skin.read().face, qh_ui::state::skin::DEFAULT_FACE);

  // The demo's one add-on.
  ASSERT_EQ(s.addons.read().list.kind, AddonsKind::Loaded);
  EXPECT_EQ(s.addons.read().list.entries.size(), 1u);
}

}  // namespace

}  // namespace QH_TEST_FILE
