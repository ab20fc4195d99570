#include <qh_core/migration.hpp>

#include <unistd.h>

#include <qh_rt/rt.hpp>

#include "core_stand.hpp"
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_core::test::read_all;
using qh_core::test::write_file;

constexpr const char* kNow = "2026-03-01T08:15:30.250Z";

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = m_scratch.emplace("qh-migration").path();
    m_paths = {m_root / "data", m_root / "home", m_root / "home" / "game", m_root / "data" / "logs", m_root / "tmp"};
    fs::create_directories(m_paths.data_dir);
    fs::create_directories(m_paths.temp_dir);
  }
  void TearDown() override { m_scratch.reset(); }
  fs::path state_file() const { return m_paths.data_dir / "launcher-state.json"; }

  std::optional<qh_testkit::ScratchDir> m_scratch;  // a fresh one for each case of a table
  fs::path m_root;
  qh_paths::node::AppPaths m_paths;
};

TEST_F(MigrationTest, StateFileTable) {
  const std::string fresh = "{\n  \"schema\": 1,\n  \"chromiumCleanup\": \"pending\"\n}";
  const std::string migrated =
      std::string("{\n  \"schema\": 1,\n  \"migratedFrom1xAt\": \"") + kNow + "\",\n  \"chromiumCleanup\": \"pending\"\n}";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* marker;  // made in data_dir before the run, or null
    std::string after;
    bool first_run_line;
  };
  const std::string kept = R"({"schema":3,"migratedFrom1xAt":"2020-01-01T00:00:00.000Z","x":1,"chromiumCleanup":"done"})";
  const std::string no_schema = R"({"migratedFrom1xAt":"2020-01-01T00:00:00.000Z"})";
  const Case cases[] = {
      {"fresh folder", std::nullopt, nullptr, fresh, false},
      {"a Cache folder", std::nullopt, "Cache", migrated, true},
      {"only Local State", std::nullopt, "Local State", migrated, true},
      {"already migrated: not rewritten", kept, "Cache", kept, false},
      {"no schema, no marker: untouched", no_schema, nullptr, no_schema, false},
      {"no schema with a marker: replaced", no_schema, "Preferences", migrated, true},
      {"byte-order mark", "\xEF\xBB\xBF" + kept, nullptr, "\xEF\xBB\xBF" + kept, false},
      {"schema given twice", R"({"schema":1,"schema":1})", "GPUCache", migrated, true},
      {"schema negative", R"({"schema":-1})", nullptr, R"({"schema":-1})", false},
      {"cleanup null", R"({"schema":1,"chromiumCleanup":null})", "Code Cache", migrated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.file) write_file(state_file(), *c.file);
    if (c.marker) {
      if (std::string_view(c.marker) == "Local State")
        write_file(m_paths.data_dir / c.marker, "{}");
      else
        fs::create_directories(m_paths.data_dir / c.marker);
    }
    qh_core::test::LogCapture log;
    qh_core::migration::migrate_from_1x(m_paths, kNow);
    EXPECT_EQ(read_all(state_file()), c.after);
    EXPECT_EQ(log.text().find("[INFO] [Migration] First 2.0 run over 1.x data") != std::string::npos, c.first_run_line);
  }
}

TEST_F(MigrationTest, LeftoversAreRemovedOthersStay) {
  const fs::path tmp = m_paths.temp_dir;
  write_file(tmp / "quendarholm-launcher-update-1700000000000" / "Setup.AppImage", "x");
  write_file(tmp / "quendarholm-launcher-update-", "x");
  write_file(tmp / "Quendarholm-Launcher-Update-1", "x");
  write_file(tmp / "launcher-update-1", "x");
  // A leftover link pointing outside: the link goes, its target stays.
  write_file(m_root / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(m_root / "outside", tmp / "quendarholm-launcher-update-link");
  // Another user's entry stays (needs root to make it).
  const bool can_chown = ::geteuid() == 0;
  if (can_chown) {
    write_file(tmp / "quendarholm-launcher-update-foreign", "x");
    ASSERT_EQ(::lchown((tmp / "quendarholm-launcher-update-foreign").c_str(), 12345, 12345), 0);
  }
  qh_core::test::LogCapture log;
  qh_core::migration::migrate_from_1x(m_paths, kNow);
  EXPECT_FALSE(fs::exists(tmp / "quendarholm-launcher-update-1700000000000"));
  EXPECT_FALSE(fs::exists(tmp / "quendarholm-launcher-update-"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "quendarholm-launcher-update-link")));
  EXPECT_EQ(read_all(m_root / "outside" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(tmp / "Quendarholm-Launcher-Update-1"));
  EXPECT_TRUE(fs::exists(tmp / "launcher-update-1"));
  if (can_chown) {
    EXPECT_TRUE(fs::exists(tmp / "quendarholm-launcher-update-foreign"));
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("[INFO] [Migration] Removed " + (tmp / "quendarholm-launcher-update-").string() + "\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(qh_core::migration::is_leftover_name("quendarholm-launcher-update-"));
  EXPECT_FALSE(qh_core::migration::is_leftover_name("quendarholm-launcher-update"));
}

TEST_F(MigrationTest, ALinkInsideALeftoverIsRemovedWithoutDescending) {
  const fs::path leftover = m_paths.temp_dir / "quendarholm-launcher-update-1700000000001";
  write_file(leftover / "Setup.AppImage", "x");
  write_file(m_root / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(m_root / "outside", leftover / "mnt");
  fs::create_symlink(m_root / "outside" / "keep.txt", leftover / "file-link");
  qh_core::migration::migrate_from_1x(m_paths, kNow);
  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
  EXPECT_EQ(read_all(m_root / "outside" / "keep.txt"), "keep");
}

TEST_F(MigrationTest, AStateFileThatCannotBeWrittenIsLoggedOnly) {
  fs::create_directories(m_paths.data_dir / "launcher-state.json.tmp");  // the write's ".tmp" cannot be a file
  qh_core::test::LogCapture log;
  qh_core::migration::migrate_from_1x(m_paths, kNow);
  EXPECT_NE(log.text().find("[WARN] [Migration] Failed to write launcher-state.json: "), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MigrationTest, StartedOnceAtTheFirstActiveWindow) {
  qh_rt::Runtime rt;
  std::atomic<bool> flag = false;
  EXPECT_FALSE(qh_core::migration::start_once_on_window_state(rt.executor(), m_paths, qh_core::WindowState::Inactive, flag));
  EXPECT_FALSE(qh_core::migration::start_once_on_window_state(rt.executor(), m_paths, qh_core::WindowState::Hidden, flag));
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(qh_core::migration::start_once_on_window_state(rt.executor(), m_paths, qh_core::WindowState::Active, flag));
  EXPECT_FALSE(qh_core::migration::start_once_on_window_state(rt.executor(), m_paths, qh_core::WindowState::Active, flag));
  for (int i = 0; i < 5000 && !fs::exists(state_file()); ++i) ::usleep(1000);
  EXPECT_TRUE(fs::exists(state_file()));
  rt.shutdown();
}

TEST(LauncherStateFile, WhatEachInputGives) {
  const struct {
    std::string bytes;
    const char* gives;  // schema|migratedFrom1xAt|chromiumCleanup, "-" for none; "none" when unreadable
  } cases[] = {
      {R"({"schema":1})", "1|-|pending"},
      {R"({"schema":4294967295,"migratedFrom1xAt":"t","chromiumCleanup":"done"})", "4294967295|t|done"},
      {R"({"schema":4294967296})", "none"},
      {R"({"schema":0})", "0|-|pending"},
      {R"({"schema":-1})", "none"},
      {R"({"schema":1.0})", "none"},
      {R"({"schema":"1"})", "none"},
      {R"({"schema":null})", "none"},
      {R"({})", "none"},
      {R"({"migratedFrom1xAt":"t"})", "none"},
      {R"({"schema":1,"migratedFrom1xAt":null})", "1|-|pending"},
      {R"({"schema":1,"migratedFrom1xAt":5})", "none"},
      {R"({"schema":1,"chromiumCleanup":null})", "none"},
      {R"({"schema":1,"chromiumCleanup":{}})", "none"},
      {R"({"schema":1,"schema":2})", "none"},
      {R"({"schema":2,"x":{"schema":"no"},"y":[1,2]})", "2|-|pending"},
      {R"([1])", "none"},
      {R"({"schema":1} x)", "none"},
      {R"({"schema":18446744073709551615})", "none"},
      {R"({"chromiumCleanup":"done","schema":7,"chromiumCleanup":"x"})", "none"},
      {R"({"schema":1,"chromiumCleanup":""})", "1|-|"},
      {R"({"migratedFrom1xAt":"a","schema":5,"migratedFrom1xAt":"b"})", "none"},
      {"\xEF\xBB\xBF{\"schema\":3}", "3|-|pending"},
      {" {\"schema\" :\n 1 }\r\n", "1|-|pending"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto state = qh_core::migration::read_launcher_state(c.bytes);
    const std::string gives =
        state ? std::to_string(state->schema) + "|" + state->migratedFrom1xAt.value_or("-") + "|" + state->chromiumCleanup
              : "none";
    EXPECT_EQ(gives, c.gives);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
