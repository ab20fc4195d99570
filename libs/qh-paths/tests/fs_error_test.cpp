/*
 * Checks the text and the code that FsError gives for system errors, errors of other categories
 * and paths that are not valid UTF-8. The main table runs each errno value through the member
 * functions and the free errno_code, so the two can't drift apart. Later tests build FsError
 * directly to choose the category of the source error.
 */
#include <qh_paths/fs_error.hpp>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qh_paths::node {
namespace QH_TEST_FILE {
namespace {

TEST(FsErrorTest, DisplayMatchesTheRuntimeFormForEveryCode) {
  struct Case {
    int os_error;
    std::string_view code;
    std::string display;
  };
  // Several numbers share one short code and its fixed text, for example EACCES with EPERM and
  // EDQUOT with ENOSPC. Other errors show the system's message with the number; most of those rows
  // take it from strerror, while EROFS and ENOTDIR spell out the Linux wording and the numbers 30
  // and 20.
  const Case cases[] = {
      {ENOENT, "ENOENT", "ENOENT: no such file or directory, open '/x/a.json'"},
      {EACCES, "EPERM", "EPERM: operation not permitted, open '/x/a.json'"},
      {EPERM, "EPERM", "EPERM: operation not permitted, open '/x/a.json'"},
      {EBUSY, "EBUSY", "EBUSY: resource busy or locked, open '/x/a.json'"},
      {ETXTBSY, "EBUSY", "EBUSY: resource busy or locked, open '/x/a.json'"},
      {ENOSPC, "ENOSPC", "ENOSPC: no space left on device, open '/x/a.json'"},
      {EDQUOT, "ENOSPC", "ENOSPC: no space left on device, open '/x/a.json'"},
      {EEXIST, "EEXIST", "EEXIST: file already exists, open '/x/a.json'"},
      {ENOTEMPTY, "ENOTEMPTY", "ENOTEMPTY: directory not empty, open '/x/a.json'"},
      // Any other error: its own name beside the text with its number.
      {EROFS, "EROFS", "EROFS: Read-only file system (os error 30), open '/x/a.json'"},
      {ENOTDIR, "ENOTDIR", "ENOTDIR: Not a directory (os error 20), open '/x/a.json'"},
      {EISDIR, "EISDIR", fmt::format("EISDIR: {} (os error {}), open '/x/a.json'", std::strerror(EISDIR), EISDIR)},
      {EIO, "EIO", fmt::format("EIO: {} (os error {}), open '/x/a.json'", std::strerror(EIO), EIO)},
      {ELOOP, "ELOOP", fmt::format("ELOOP: {} (os error {}), open '/x/a.json'", std::strerror(ELOOP), ELOOP)},
      {EXDEV, "EXDEV", fmt::format("EXDEV: {} (os error {}), open '/x/a.json'", std::strerror(EXDEV), EXDEV)},
      // A number the system has no name for.
      {4095, "EIO", fmt::format("EIO: {} (os error 4095), open '/x/a.json'", std::strerror(4095))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_error);
    const auto error = FsError::from_errno("open", "/x/a.json", c.os_error);
    EXPECT_EQ(error.to_string(), c.display);
    EXPECT_EQ(error.errno_code(), c.code);
    EXPECT_EQ(errno_code(c.os_error), c.code);
    // The original number survives the merging: EACCES displays as "EPERM", but raw_os_error still
    // returns EACCES.
    EXPECT_EQ(error.raw_os_error(), c.os_error);
  }
}

TEST(FsErrorTest, OperationAndPathAppearAsGiven) {
  // EXDEV has no fixed text, so the message and number come from the system, followed by the
  // operation and path.
  const FsError error("rename", "/home/p/.local/share/Quendarholm/settings.json",
                      std::error_code(EXDEV, std::system_category()));
  EXPECT_EQ(error.op, "rename");
  EXPECT_EQ(error.to_string(),
            fmt::format("EXDEV: {} (os error {}), rename '/home/p/.local/share/Quendarholm/settings.json'",
                        std::strerror(EXDEV), EXDEV));
}

// make_error_code on std::errc gives the generic category, not the system one. Its values are
// errno numbers as well, so the code, text and raw number must all work.
TEST(FsErrorTest, GenericCategoryMapsLikeTheSystemOne) {
  const FsError error("stat", "/a", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.to_string(), "ENOENT: no such file or directory, stat '/a'");
  EXPECT_EQ(error.raw_os_error(), ENOENT);
}

TEST(FsErrorTest, NonOsErrorIsEioWithItsOwnTextAndNoRawCode) {
  // A stream error's value is not an errno number, so it must not be looked up as one or returned
  // as a raw code.
  const FsError error("open", "/a", std::make_error_code(std::io_errc::stream));
  EXPECT_EQ(error.errno_code(), "EIO");
  EXPECT_EQ(error.raw_os_error(), std::nullopt);
  // There is no "(os error N)" part here, only the source's own message.
  EXPECT_EQ(error.to_string(), fmt::format("EIO: {}, open '/a'", error.source.message()));
}

TEST(FsErrorTest, PathWithInvalidUtf8IsShownWithReplacement) {
  // The single byte 0xFF is never valid in UTF-8 and turns into one U+FFFD, the three bytes EF BF
  // BD. The rest of the path is unchanged.
  const auto error = FsError::from_errno("open", std::string("/x/\xFF.json"), ENOENT);
  EXPECT_EQ(error.to_string(), "ENOENT: no such file or directory, open '/x/\xEF\xBF\xBD.json'");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_paths::node
