#include "qh_sync/foreign_mods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::ranges::sort(names);
  return names;
}

struct Reports {
  std::mutex mutex;
  std::vector<qh_sync::SyncProgress> all;
  qh_sync::ProgressCallback sink() {
    return [this](const qh_sync::SyncProgress& p) {
      std::lock_guard lock(mutex);
      all.push_back(p);
    };
  }
};

TEST(ForeignMods, RemovesWhatTheLauncherDidNotPutThereBeforeTheFirstLaunch) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path mods = dir.path() / "game" / "mods";
  fs::create_directories(home);
  for (const char* name : {"qh_a.jar", "qh_addon_b.jar", ".hidden", "c.jar", "QH_upper.jar", "d/inner.jar"}) {
    spit(mods / name, "x");
  }
  spit(dir.path() / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(dir.path() / "elsewhere", mods / "linked");
  Reports reports;
  qh_sync::foreign_mods::remove_foreign_mods(home, dir.path() / "game", reports.sink());
  EXPECT_EQ(listing(mods), (std::vector<std::string>{".hidden", "qh_a.jar", "qh_addon_b.jar"}));
  // A link to a folder goes as a link; what it pointed to stays.
  EXPECT_EQ(qh_sync::testing::slurp(dir.path() / "elsewhere" / "keep.txt"), "keep");
  ASSERT_EQ(reports.all.size(), 1u);
  EXPECT_EQ(reports.all[0].stage, "Очистка папки mods от сторонних файлов...");
  EXPECT_EQ(reports.all[0].phase, qh_sync::SyncPhase::CheckingFiles);
  EXPECT_EQ(reports.all[0].total, 1u);
}

TEST(ForeignMods, NothingHappensAfterTheFirstLaunchOrWithoutAModsFolder) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  spit(home / ".start_command", "{}");
  spit(dir.path() / "game" / "mods" / "c.jar", "x");
  Reports reports;
  qh_sync::foreign_mods::remove_foreign_mods(home, dir.path() / "game", reports.sink());
  EXPECT_EQ(listing(dir.path() / "game" / "mods"), (std::vector<std::string>{"c.jar"}));
  fs::remove(home / ".start_command");
  fs::remove_all(dir.path() / "game");
  qh_sync::foreign_mods::remove_foreign_mods(home, dir.path() / "game", reports.sink());
  // Only player-free folders: no report at all.
  spit(dir.path() / "game" / "mods" / "qh_only.jar", "x");
  qh_sync::foreign_mods::remove_foreign_mods(home, dir.path() / "game", reports.sink());
  EXPECT_TRUE(reports.all.empty());
}

}  // namespace

}  // namespace QH_TEST_FILE
