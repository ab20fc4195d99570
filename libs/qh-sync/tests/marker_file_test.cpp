/*
 * Checks that writing a marker file leaves it alone when it already holds the wanted bytes and
 * otherwise puts a new file in its place. The tests tell the two apart by the inode number, since
 * the content alone wouldn't show a needless rewrite.
 */
#include "marker_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;

// lstat looks at the path itself and doesn't follow a link. A failure gives 0.
ino_t inode_of(const fs::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST(MarkerFile, SameBytesLeaveTheFileOtherBytesReplaceIt) {
  TempDir dir;
  const fs::path marker = dir.path() / ".game_version";
  ASSERT_TRUE(qh_sync::detail::write_marker_file(marker, "1.21.1"));
  EXPECT_EQ(qh_sync::detail::read_marker_file(marker), "1.21.1");
  const ino_t first = inode_of(marker);

  ASSERT_TRUE(qh_sync::detail::write_marker_file(marker, "1.21.1"));
  EXPECT_EQ(inode_of(marker), first);  // not replaced

  // A prefix, a longer text and an empty one are other bytes.
  for (const std::string_view text : {"1.21", "1.21.10", ""}) {
    SCOPED_TRACE(std::string(text));
    // Taken anew in each round, as the previous text has just replaced the file.
    const ino_t before = inode_of(marker);
    ASSERT_TRUE(qh_sync::detail::write_marker_file(marker, text));
    EXPECT_EQ(qh_sync::detail::read_marker_file(marker), std::string(text));
    EXPECT_NE(inode_of(marker), before);
  }
}

TEST(MarkerFile, ALinkIsReplacedEvenWhenItsTargetHoldsTheSameBytes) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  spit(target, "1.21.1");
  const fs::path marker = dir.path() / ".game_version";
  fs::create_symlink(target, marker);
  // A comparison made through the link would find equal bytes and leave the link in place.
  ASSERT_TRUE(qh_sync::detail::write_marker_file(marker, "1.21.1"));
  EXPECT_FALSE(fs::is_symlink(marker));
  EXPECT_EQ(qh_sync::detail::read_marker_file(marker), "1.21.1");
  EXPECT_EQ(qh_sync::detail::read_marker_file(target), "1.21.1");
}

TEST(MarkerFile, AFolderInItsPlaceIsAFailure) {
  TempDir dir;
  const fs::path marker = dir.path() / ".game_version";
  fs::create_directories(marker);
  // The failed write must also leave the folder where it is.
  EXPECT_FALSE(qh_sync::detail::write_marker_file(marker, "1.21.1"));
  EXPECT_TRUE(fs::is_directory(marker));
}

}  // namespace

}  // namespace QH_TEST_FILE
