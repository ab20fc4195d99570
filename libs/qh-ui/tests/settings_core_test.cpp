// The settings store over the real core: dialog and nickname saves asked for
// in quick succession leave settings.json with the last record asked for.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <qh_core/config.hpp>
#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/version.hpp>
#include <qh_rt/runtime.hpp>

#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qh_gui::Context;
using qh_ui::state::settings::SettingsStore;

class SettingsCoreTest : public ::testing::Test {
 protected:
  SettingsCoreTest() {
    m_root = fs::temp_directory_path() / ("qh-ui-settings-core-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    qh_paths::node::AppPaths paths{m_root / "data", m_root / "home", m_root / "home" / "game", m_root / "data" / "logs",
                                   m_root / "tmp"};
    auto started = qh_core::Core::start(qh_core::CoreConfig{
        .paths = paths, .api_base_url = qh_core::default_api_base_url(), .user_agent = std::string(qh_core::kUserAgent)});
    EXPECT_TRUE(started.has_value());
    m_core = *started;
    m_runtime = m_core->take_runtime();
  }
  ~SettingsCoreTest() override {
    t.reset();
    auto state = m_core->state();
    state->cancel.cancel();
    m_runtime->shutdown();
    qh_core::release_clients(*state);
    m_runtime.reset();
    m_core.reset();
    fs::remove_all(m_root);
  }

  // Runs the loop until `done` holds, waiting for the core's threads (10 s at most).
  template <class P>
  bool run_until(P done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      t->run_until_parked();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  fs::path m_root;
  std::shared_ptr<qh_core::Core> m_core;
  std::unique_ptr<qh_rt::Runtime> m_runtime;
  std::optional<qh_gui::TestApp> t{std::in_place};
};

TEST_F(SettingsCoreTest, TheFileEndsWithTheLastRecordAskedFor) {
  qh_ui::stores::Stores::init(m_core, **t);
  auto settings = qh_ui::stores::Stores::get(**t).settings;
  auto dialog_save = [&](std::uint32_t ram) {
    settings.update(**t, [&](SettingsStore& s, Context<SettingsStore>& c) {
      s.open_draft(c);
      s.draft->ram = ram;
      s.save(c);
    });
  };
  dialog_save(3072);
  dialog_save(5120);
  settings.update(**t, [](SettingsStore& s, Context<SettingsStore>& c) { s.set_username("Steve_2", c); });
  dialog_save(6144);
  settings.update(**t, [](SettingsStore& s, Context<SettingsStore>& c) { s.set_username("Steve_3", c); });
  ASSERT_TRUE(run_until([&] { return !settings.read().writing; }));

  std::ifstream in(m_root / "data" / "settings.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto json = nlohmann::json::parse(text.str());
  EXPECT_EQ(json.at("ram"), 6144);
  EXPECT_EQ(json.at("username"), "Steve_3");
  EXPECT_TRUE(settings.read().shows_saved(t->now()));
}

}  // namespace
