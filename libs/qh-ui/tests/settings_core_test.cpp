// The settings store over the real core: dialog and nickname saves asked for
// in quick succession leave settings.json with the last record asked for.
#include <chrono>
#include <filesystem>
#include <functional>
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

namespace QH_TEST_FILE {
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

  // Reads settings.json through the store, as the start-up does.
  qh_gui::Entity<SettingsStore> loaded_store() {
    qh_ui::stores::Stores::init(m_core, **t);
    auto settings = qh_ui::stores::Stores::get(**t).settings;
    auto load = settings.update(**t, [](SettingsStore& s, Context<SettingsStore>& c) { return s.load(c); });
    EXPECT_TRUE(run_until([&] { return load.is_ready(); }));
    EXPECT_TRUE(settings.read().loaded);
    return settings;
  }

  // settings.json as it is now; null when missing or unreadable.
  nlohmann::json file() const {
    std::ifstream in(m_root / "data" / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  }

  // Applies a dialog draft made by `edit` from the settings in force.
  static void dialog_save(qh_gui::App& cx, const qh_gui::Entity<SettingsStore>& settings,
                          const std::function<void(qh_core::settings::Settings&)>& edit) {
    settings.update(cx, [&](SettingsStore& s, Context<SettingsStore>& c) {
      s.open_draft(c);
      edit(*s.draft);
      s.save(c);
    });
  }

  fs::path m_root;
  std::shared_ptr<qh_core::Core> m_core;
  std::unique_ptr<qh_rt::Runtime> m_runtime;
  std::optional<qh_gui::TestApp> t{std::in_place};
};

TEST_F(SettingsCoreTest, TheFileEndsWithTheLastRecordAskedFor) {
  auto settings = loaded_store();
  auto dialog_save = [&](std::uint32_t ram) {
    SettingsCoreTest::dialog_save(**t, settings, [&](auto& d) { d.ram = ram; });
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

// Two dialog Saves in quick succession with a nickname typed between them:
// the file ends with the second draft and the nickname, and "Сохранено!"
// never shows before a draft is on disk, and shows again once the second is.
TEST_F(SettingsCoreTest, TwoSavesWithANicknameBetween) {
  auto settings = loaded_store();
  dialog_save(**t, settings, [](auto& d) {
    d.ram = 3072;
    d.soundsEnabled = false;
  });
  settings.update(**t, [](SettingsStore& s, Context<SettingsStore>& c) { s.set_username("Steve_2", c); });
  dialog_save(**t, settings, [](auto& d) {
    d.ram = 5120;
    d.reopenLauncher = true;
  });

  // The clock moves 10 ms a turn, so that each notice tells when it was set.
  // Moving it runs turns too, so whether the writes are over is taken before
  // the file is read (a write that ends later is seen by the next look), and
  // the second write is known to have ended after the last look that did not
  // find it, not when a look first finds it.
  std::optional<qh_gui::Instant> second_on_disk;
  qh_gui::Instant before_second = t->now();
  bool shown_early = false;
  ASSERT_TRUE(run_until([&] {
    const bool written = !settings.read().writing;
    const auto json = file();
    const bool second = json.is_object() && json.value("ram", 0) == 5120;
    if (second && !second_on_disk) second_on_disk = t->now();
    if (!second) before_second = t->now();
    if (settings.read().shows_saved(t->now()) && !(json.is_object() && (json.value("ram", 0) == 3072 || second))) {
      shown_early = true;
    }
    t->advance_clock(std::chrono::milliseconds(10));
    return written;
  }));
  const auto json = file();
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.at("ram"), 5120);
  EXPECT_EQ(json.at("soundsEnabled"), false) << "the second draft was made from the first";
  EXPECT_EQ(json.at("reopenLauncher"), true);
  EXPECT_EQ(json.at("username"), "Steve_2");
  EXPECT_FALSE(shown_early);
  ASSERT_TRUE(second_on_disk);
  ASSERT_TRUE(settings.read().saved_until);
  EXPECT_GE(*settings.read().saved_until, before_second + std::chrono::milliseconds(1500))
      << "the notice was set again by the second write";
  EXPECT_TRUE(settings.read().shows_saved(t->now()));
}

}  // namespace

}  // namespace QH_TEST_FILE
