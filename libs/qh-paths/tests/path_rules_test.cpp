/*
 * Checks the path rules with tables of inputs and exact results: resolving by POSIX and Windows
 * rules, splitting a Windows root, taking the last name and recognising array indexes. Nearly all
 * of it is plain text work and touches no files. The tests of the working folder are the
 * exception, and one of them changes the process's current directory and has to put it back.
 */
#include <qh_paths/path_rules.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace qh_paths::node {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

TEST(PathRulesTest, PosixResolve) {
  struct Case {
    std::string path, base, expected;
  };
  // A leading "//" has no special meaning in the POSIX rules, so "//srv//a/./b/" becomes
  // "/srv/a/b".
  const Case cases[] = {
      {"a/../../b", "/x", "/b"},
      {"../../../..", "/x/y", "/"},
      {"/tmp", "/work", "/tmp"},
      {"//srv//a/./b/", "/work", "/srv/a/b"},
      {"", "/work/", "/work"},
      {".", "/", "/"},
      {"cache/.hash_cache.json", "/home/ann", "/home/ann/cache/.hash_cache.json"},
      {"a\\b", "/w", "/w/a\\b"},  // a backslash is part of a Linux name
      {"x", "rel", "/rel/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.base);
    // The native strings are compared because path equality goes by elements and would accept a
    // doubled separator.
    EXPECT_EQ(resolve(c.path, c.base).native(), c.expected);
  }
}

TEST(PathRulesTest, ResolveFromCwd) {
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(resolve_from_cwd("a/./b/../c"), cwd / "a" / "c");
  EXPECT_EQ(resolve_from_cwd("/abs"), "/abs");
}

TEST(PathRulesTest, ResolveFromCwdWithoutReadableCwdUsesRoot) {
  const fs::path saved = fs::current_path();
  // mkdtemp replaces the six X in place, so pattern must be a writable string and holds the real
  // name afterwards.
  std::string pattern = (fs::path(::testing::TempDir()) / "qh-cwd-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ASSERT_EQ(::chdir(pattern.c_str()), 0);
  fs::remove(pattern);  // the current directory no longer exists
  const fs::path resolved = resolve_from_cwd("x/y");
  // The working folder is restored before the check, so later tests run in a folder that exists.
  fs::current_path(saved);
  EXPECT_EQ(resolved, "/x/y");
}

TEST(PathRulesTest, WindowsResolve) {
  struct Case {
    std::string path, base, expected;
  };
  // "\tmp" takes only the device from its base, "D:", or "\\srv\share" for a share. "C:" alone
  // adds nothing and gives the base's folder on the same drive. A full path ignores the base, even
  // a relative one.
  const Case cases[] = {
      {"a\\..\\..\\b", "C:\\x", "C:\\b"},
      {"..\\..\\..", "C:\\x\\y", "C:\\"},
      {"\\tmp", "D:\\work", "D:\\tmp"},
      {"d:x", "D:\\work", "d:\\work\\x"},
      {"E:x", "D:\\work", "E:\\x"},
      {"//srv/share/a/./b", "C:\\any", "\\\\srv\\share\\a\\b"},
      {"//srv/share/a/./b", "relative", "\\\\srv\\share\\a\\b"},
      {"C:", "C:\\work", "C:\\work"},
      {"C:/a//b/", "D:\\", "C:\\a\\b"},
      {"file.txt", "\\\\srv\\share\\dir", "\\\\srv\\share\\dir\\file.txt"},
      {"\\x", "\\\\srv\\share\\dir", "\\\\srv\\share\\x"},
      {"\\\\srv", "C:\\", "\\\\srv\\"},
      {"a\xFF", "C:\\x", "C:\\x\\a\xEF\xBF\xBD"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.base);
    EXPECT_EQ(win::resolve(c.path, c.base), c.expected);
  }
}

TEST(PathRulesTest, WindowsParseRoot) {
  struct Case {
    std::string path;
    win::ParsedRoot expected;
  };
  // The fields are device, rooted and tail. Forward slashes in a share name come out as
  // backslashes in the device, while a tail keeps its own. "1:x" has no device because a drive
  // must be a letter.
  const Case cases[] = {
      {"C:\\x", {"C:", true, "\\x"}},
      {"c:x", {"c:", false, "x"}},
      {"C:", {"C:", false, ""}},
      {"\\\\srv\\share\\a\\b", {"\\\\srv\\share", true, "a\\b"}},
      {"//srv/share", {"\\\\srv\\share", true, ""}},
      {"\\\\srv\\", {"\\\\srv", true, ""}},
      {"\\\\srv", {"\\\\srv", true, ""}},
      {"\\a", {"", true, "\\a"}},
      {"a/b", {"", false, "a/b"}},
      {"1:x", {"", false, "1:x"}},
      {"", {"", false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(win::parse_root(c.path), c.expected);
  }
}

TEST(PathRulesTest, Basename) {
  struct Case {
    std::string_view path, expected;
  };
  // A drive without a name gives an empty result, as does a path of separators alone. ".." comes
  // back as it is, so a caller that joins the result to a folder has to handle it.
  const Case cases[] = {
      {"C:", ""},
      {"\\\\", ""},
      {"", ""},
      {"/", ""},
      {"C:\\dir\\file.txt\\", "file.txt"},
      {"plain", "plain"},
      {"mods/extra/sodium.jar", "sodium.jar"},
      {"..\\..\\evil.jar", "evil.jar"},
      {"c:evil.jar", "evil.jar"},
      {"C:\\", ""},
      {"a:", ""},
      {"1:x", "1:x"},
      {"dir//", "dir"},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(basename(c.path), c.expected);
  }
}

TEST(PathRulesTest, JsArrayIndex) {
  struct Case {
    std::string_view key;
    std::optional<std::uint32_t> expected;
  };
  // "4294967294" is the largest index and the next number fails the range check, while
  // "42949672940" is refused for its eleven digits. "01" fails because an index has just one
  // spelling.
  const Case cases[] = {
      {"0", 0u},        {"7", 7u},          {"4294967294", 4294967294u}, {"4294967295", std::nullopt},
      {"9999999999", std::nullopt}, {"42949672940", std::nullopt}, {"01", std::nullopt},
      {"00", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"1.0", std::nullopt},
      {"", std::nullopt}, {" 1", std::nullopt},  {"1a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(js_array_index(c.key), c.expected);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_paths::node
