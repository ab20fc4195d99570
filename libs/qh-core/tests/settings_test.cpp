#include <qh_core/settings.hpp>

#include <thread>

#include <qh_core/core_state.hpp>
#include <qh_rt/rt.hpp>

#include "core_stand.hpp"
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_core::settings::GpuPreference;
using qh_core::settings::Settings;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_state = std::make_shared<qh_core::CoreState>();
    m_state->settings_path = m_dir / "data" / "settings.json";
  }
  void TearDown() override {
    m_rt.shutdown();
  }
  const fs::path& path() const { return m_state->settings_path; }
  // What get_settings answers the interface.
  Settings answer() { return qh_core::settings::answer_settings(*m_state); }
  // A save as the interface makes it: after the settings were read.
  std::expected<void, qh_core::CommandError> save(Settings s) {
    (void)answer();
    return save_unread(std::move(s));
  }
  std::expected<void, qh_core::CommandError> save_unread(Settings s) {
    return m_rt.block_on(qh_core::settings::save_settings(m_state, std::move(s)));
  }

  qh_rt::Runtime m_rt;
  qh_testkit::ScratchDir m_scratch{"qh-settings"};
  fs::path m_dir = m_scratch.path();
  std::shared_ptr<qh_core::CoreState> m_state;
};

TEST_F(SettingsTest, ReadingTable) {
  const Settings defaults{};
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    Settings expected;
    bool error_line;
  };
  const Case cases[] = {
      {"no file", std::nullopt, defaults, false},
      {"array", "[1,2]", defaults, false},
      {"string", "\"x\"", defaults, false},
      {"truncated object", "{", defaults, true},
      {"empty file", "", defaults, true},
      {"byte-order mark", "\xEF\xBB\xBF{\"username\":\"Анна\"}", with([](Settings& s) { s.username = "Анна"; }), false},
      {"ram 3.9e3", R"({"ram":3.9e3})", with([](Settings& s) { s.ram = 3900; }), false},
      {"ram 2048.9", R"({"ram":2048.9})", with([](Settings& s) { s.ram = 2048; }), false},
      {"ram 5e9", R"({"ram":5e9})", with([](Settings& s) { s.ram = 4294967295u; }), false},
      {"ram 9999999999", R"({"ram":9999999999})", with([](Settings& s) { s.ram = 4294967295u; }), false},
      {"ram -0.0", R"({"ram":-0.0})", with([](Settings& s) { s.ram = 0; }), false},
      {"ram 0", R"({"ram":0})", with([](Settings& s) { s.ram = 0; }), false},
      {"ram -512", R"({"ram":-512})", defaults, false},
      {"ram null", R"({"ram":null})", defaults, false},
      {"ram as text", R"({"ram":"4096"})", defaults, false},
      {"Discrete", R"({"gpuPreference":"Discrete"})", defaults, false},
      {"discrete", R"({"gpuPreference":"discrete"})", with([](Settings& s) { s.gpuPreference = GpuPreference::Discrete; }), false},
      {"integrated", R"({"gpuPreference":"integrated"})", with([](Settings& s) { s.gpuPreference = GpuPreference::Integrated; }), false},
      {"fullscreen as text", R"({"fullscreen":"true"})", defaults, false},
      {"every key", R"({"username":"a","ram":1024,"javaPath":"/j","gameDir":"/g","fullscreen":true,"autoConnect":false,
         "soundsEnabled":false,"reopenLauncher":true,"terminalBgEnabled":false,"gpuPreference":"integrated"})",
       Settings{"a", 1024, "/j", "/g", true, false, false, true, false, GpuPreference::Integrated}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path());
    if (c.file) qh_core::test::write_file(path(), *c.file);
    qh_core::test::LogCapture log;
    EXPECT_EQ(qh_core::settings::load_settings(path()), c.expected);
    const std::string text = log.text();
    EXPECT_EQ(text.find("[ERROR] [Settings] Ошибка загрузки настроек: ") != std::string::npos, c.error_line) << text;
  }
}

TEST_F(SettingsTest, SaveKeepsOtherKeysAfterTheTenInTheirOrder) {
  qh_core::test::write_file(path(), R"({"theme":"dark","username":"old","zoom":{"level":2}})");
  Settings s;
  s.username = "new";
  s.gpuPreference = GpuPreference::Discrete;
  ASSERT_TRUE(save(s));
  EXPECT_EQ(qh_core::test::read_all(path()),
            "{\n"
            "  \"username\": \"new\",\n"
            "  \"ram\": 4096,\n"
            "  \"javaPath\": \"\",\n"
            "  \"gameDir\": \"\",\n"
            "  \"fullscreen\": false,\n"
            "  \"autoConnect\": true,\n"
            "  \"soundsEnabled\": true,\n"
            "  \"reopenLauncher\": false,\n"
            "  \"terminalBgEnabled\": true,\n"
            "  \"gpuPreference\": \"discrete\",\n"
            "  \"theme\": \"dark\",\n"
            "  \"zoom\": {\n"
            "    \"level\": 2\n"
            "  }\n"
            "}");
  EXPECT_EQ(qh_core::settings::load_settings(path()), s);
  EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
}

TEST_F(SettingsTest, ASaveCreatesAMissingDataFolderAndWritesInvalidTextReplaced) {
  Settings s;
  s.username = std::string("bad\xFFname");
  ASSERT_TRUE(save(s));
  EXPECT_EQ(qh_core::settings::load_settings(path()).username, "bad\xEF\xBF\xBDname");
}

TEST_F(SettingsTest, ACorruptFileIsKeptAsideBeforeTheSave) {
  qh_core::test::write_file(path(), "{\"username\": \"Анна\", \"theme\": ");
  qh_core::test::LogCapture log;
  Settings s;
  s.username = "Борис";
  ASSERT_TRUE(save(s));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(path().parent_path()))
    if (e.path().filename().native().starts_with("settings.json.corrupt-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  const std::string name = kept[0].filename().native();
  // settings.json.corrupt-YYYYMMDDTHHMMSSZ
  ASSERT_EQ(name.size(), std::string("settings.json.corrupt-").size() + 16) << name;
  EXPECT_EQ(name[22 + 8], 'T');
  EXPECT_EQ(name.back(), 'Z');
  EXPECT_EQ(qh_core::test::read_all(kept[0]), "{\"username\": \"Анна\", \"theme\": ");
  EXPECT_EQ(qh_core::settings::load_settings(path()).username, "Борис");
  const std::string text = log.text();
  EXPECT_NE(text.find("[ERROR] [Settings] Ошибка загрузки настроек: "), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN] [Settings] Damaged settings file kept as " + kept[0].string()), std::string::npos)
      << text;

  // A second damaged file within the same second gets its own name.
  qh_core::test::write_file(path(), "{");
  ASSERT_TRUE(save(s));
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(path().parent_path()))
    count += e.path().filename().native().starts_with("settings.json.corrupt-") ? 1 : 0;
  EXPECT_EQ(count, 2u);
}

TEST_F(SettingsTest, AFailedWriteIsAccessDeniedAndKeepsTheOldFile) {
  qh_core::test::write_file(path(), R"({"username":"keep"})");
  fs::create_directories(path().string() + ".tmp");  // the write's ".tmp" cannot be a file
  auto saved = save(Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind.code, qh_core::ErrorKind::AccessDenied);
  EXPECT_NE(saved.error().message.find("settings.json.tmp"), std::string::npos) << saved.error().message;
  EXPECT_EQ(saved.error().display, saved.error().message);
  EXPECT_EQ(qh_core::settings::load_settings(path()).username, "keep");
}

TEST_F(SettingsTest, ConcurrentSavesNeverInterleave) {
  // Each save keeps the other keys: a key added by one writer between another
  // writer's read and write would be lost if the two interleaved.
  qh_core::test::write_file(path(), R"({"keep":1})");
  (void)answer();
  auto saves = m_rt.block_on([](std::shared_ptr<qh_core::CoreState> state) -> asio::awaitable<int> {
    qh_rt::TaskSet<bool> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 16; ++i) {
      Settings s;
      s.username = "writer" + std::to_string(i);
      s.ram = static_cast<std::uint32_t>(1000 + i);
      set.spawn([](std::shared_ptr<qh_core::CoreState> st, Settings one) -> asio::awaitable<bool> {
        auto r = co_await qh_core::settings::save_settings(st, one);
        co_return r.has_value();
      }(state, s));
    }
    int ok = 0;
    while (auto next = co_await set.join_next()) ok += (*next && **next) ? 1 : 0;
    co_return ok;
  }(m_state));
  EXPECT_EQ(saves, 16);
  const auto object = qh_core::settings::read_settings_json(path());
  EXPECT_EQ(object.value("keep", 0), 1);
  const auto s = qh_core::settings::load_settings(path());
  EXPECT_EQ(s.username, "writer" + std::to_string(s.ram - 1000));  // one writer's record, whole
}

TEST_F(SettingsTest, ASaveBeforeTheFirstReadIsRefusedAndTheFileKept) {
  const std::string players = R"({"username":"Анна","ram":8192})";
  qh_core::test::write_file(path(), players);
  Settings made_from_defaults;
  made_from_defaults.username = "Борис";
  auto refused = save_unread(made_from_defaults);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind.code, qh_core::ErrorKind::AccessDenied);
  EXPECT_NE(refused.error().message.find(path().string()), std::string::npos) << refused.error().message;
  EXPECT_EQ(qh_core::test::read_all(path()), players);

  // Once read, the record is the player's to change.
  Settings read = answer();
  EXPECT_EQ(read.ram, 8192u);
  read.username = "Борис";
  ASSERT_TRUE(save_unread(read));
  EXPECT_EQ(qh_core::settings::load_settings(path()), read);
}

// As root no permission stops a read: a folder in the file's place stands for a file
// that is there and can't be read.
TEST_F(SettingsTest, AFileThatCantBeReadIsNeverWrittenOver) {
  fs::create_directories(path() / "inside");
  qh_core::test::LogCapture log;
  const Settings answered = answer();
  EXPECT_EQ(answered, Settings{});
  EXPECT_NE(log.text().find("[WARN] [Settings] Failed to read settings: EISDIR: Is a directory"), std::string::npos)
      << log.text();

  // A save, and a change of the game folder, are refused naming the file and the reason.
  auto refused = save_unread(answered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind.code, qh_core::ErrorKind::AccessDenied);
  EXPECT_NE(refused.error().message.find("Is a directory (os error 21), open '"), std::string::npos)
      << refused.error().message;
  EXPECT_NE(refused.error().message.find(path().string()), std::string::npos) << refused.error().message;
  auto for_update = qh_core::settings::read_settings_for_update(path());
  ASSERT_FALSE(for_update);
  EXPECT_EQ(for_update.error().message, refused.error().message);
  EXPECT_TRUE(fs::is_directory(path() / "inside"));

  // The file can be read again (a passing I/O error), but the interface still holds the
  // defaults it was answered: they are not written over the player's settings.
  fs::remove_all(path());
  const std::string players = R"({"username":"Анна","fullscreen":true})";
  qh_core::test::write_file(path(), players);
  ASSERT_FALSE(save_unread(answered));
  EXPECT_EQ(qh_core::test::read_all(path()), players);
  EXPECT_EQ(answer().username, "Анна");
  ASSERT_TRUE(save_unread(answer()));
}

TEST_F(SettingsTest, ReadGameDirGivesTheTextOrNothing) {
  EXPECT_EQ(qh_core::settings::read_game_dir(path()), "");
  qh_core::test::write_file(path(), R"({"gameDir":5})");
  EXPECT_EQ(qh_core::settings::read_game_dir(path()), "");
  qh_core::test::write_file(path(), R"({"gameDir":"/games/qh"})");
  EXPECT_EQ(qh_core::settings::read_game_dir(path()), "/games/qh");
}

}  // namespace

}  // namespace QH_TEST_FILE
