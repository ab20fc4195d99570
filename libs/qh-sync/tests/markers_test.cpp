/*
 * Checks small helpers around a sync run: the serial-mode switch, the marker files in a game
 * folder, folder name comparison and the search for mods that belong to the player.
 */
#include "qh_sync/markers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_sync::testing::slurp;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;

// The environment belongs to the whole process, so the variable is removed at the end; that also
// covers the unset case.
TEST(SerialMode, OnlyExactlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {" 1", false}, {"01", false}};
  for (const auto& [value, want] : cases) {
    ::setenv("QH_SYNC_SERIAL", value, 1);
    EXPECT_EQ(qh_sync::parallel::serial_mode_from_env(), want) << value;
  }
  ::unsetenv("QH_SYNC_SERIAL");
  EXPECT_FALSE(qh_sync::parallel::serial_mode_from_env());
}

TEST(Markers, StartCommandTimestampAndNormalisedDirs) {
  TempDir dir;
  EXPECT_TRUE(qh_sync::pipeline::start_command_missing(dir.path()));
  spit(dir.path() / ".start_command", "x");
  EXPECT_FALSE(qh_sync::pipeline::start_command_missing(dir.path()));

  qh_sync::pipeline::write_manifest_timestamp(dir.path(), -42);
  EXPECT_EQ(slurp(dir.path() / ".manifest_timestamp"), "-42");
  // Without a timestamp nothing is written, so the earlier -42 stays.
  qh_sync::pipeline::write_manifest_timestamp(dir.path(), std::nullopt);
  EXPECT_EQ(slurp(dir.path() / ".manifest_timestamp"), "-42");

  // Backslashes become slashes, letters lower case, and trailing slashes are dropped.
  EXPECT_EQ(qh_sync::pipeline::normalize_dir("C:\\Games\\MC\\"), qh_sync::pipeline::normalize_dir("c:/games/mc"));
  EXPECT_EQ(qh_sync::pipeline::normalize_dir("/Home/X//"), "/home/x");
}

// .keep and names starting with qh_ are passed over, which leaves user.jar.
TEST(ForeignMods, OnlyThePlayersFiles) {
  TempDir dir;
  for (const char* name : {".keep", "qh_a.jar", "qh_addon_b.jar", "user.jar"}) spit(dir.path() / name, "x");
  EXPECT_EQ(qh_sync::foreign_mods::foreign_entries(dir.path()), (std::vector<std::string>{"user.jar"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
