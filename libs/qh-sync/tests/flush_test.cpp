// Making one file or folder durable: a flush that fails is a failure whatever the
// error for a regular file, and none only for a folder or special file on a file
// system that has no flush for that kind of file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "qh_sync/flush.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;

TEST(Durable, AFailedFlushFailsUnlessTheKindOfFileHasNone) {
  TempDir dir;
  const fs::path file = dir.path() / "mods_backup.zip.tmp";
  spit(file, "an archive");
  const fs::path folder = dir.path() / "home";
  fs::create_directories(folder);
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);

  struct Case {
    const char* name;
    fs::path path;
    int fault;     // what stands in for the flush's result; 0: the flush itself
    int expected;  // 0: durable
    qh_sync::flush::Folder folder = qh_sync::flush::Folder::AsItIs;
  };
  constexpr auto kJustWritten = qh_sync::flush::Folder::JustWritten;
  const Case cases[] = {
      {"a file", file, 0, 0},
      {"a folder", folder, 0, 0},
      {"a pipe, whose flush the system refuses (EINVAL)", pipe, 0, 0},
      {"a file on a failing disk", file, EIO, EIO},
      {"a file on a full disk", file, ENOSPC, ENOSPC},
      {"a file on ext4 after its journal was aborted", file, EROFS, EROFS},
      {"a file whose flush is refused", file, EINVAL, EINVAL},
      {"a folder on a failing disk", folder, EIO, EIO},
      {"a folder on a file system without folder flushes", folder, EINVAL, 0},
      {"a folder on a read-only file system", folder, EROFS, 0},
      {"a pipe on a read-only file system", pipe, EROFS, 0},
      // A folder that has just taken a name is on a writable file system: its EROFS is
      // ext4's aborted journal, and the name may never reach the disk.
      {"a folder that has just taken a name, on ext4 after its journal was aborted", folder, EROFS, EROFS,
       kJustWritten},
      {"a folder that has just taken a name, on a file system without folder flushes", folder, EINVAL, 0,
       kJustWritten},
      {"a folder that has just taken a name, on a failing disk", folder, EIO, EIO, kJustWritten},
      {"a file, however it was written", file, EROFS, EROFS, kJustWritten},
      // The flush stands in for the flush alone: what can't be opened fails as it is.
      {"a file that is not there", dir.path() / "gone.zip", EIO, ENOENT},
  };
  struct Reset {
    ~Reset() {
      qh_sync::flush::set_fault({});
      qh_sync::flush::set_watcher({});
    }
  } reset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qh_sync::flush::set_fault([&](const fs::path& path) {
      return std::error_code(path == c.path ? c.fault : 0, std::generic_category());
    });
    int told = 0;
    qh_sync::flush::set_watcher([&](qh_sync::flush::Event event, const fs::path& path) {
      if (event == qh_sync::flush::Event::MadeDurable && path == c.path) ++told;
    });
    const std::error_code flushed = qh_sync::flush::durable(c.path, c.folder);
    EXPECT_EQ(flushed.value(), c.expected) << flushed.message();
    EXPECT_EQ(told, c.expected == 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
