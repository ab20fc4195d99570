/*
 * Checks how AppPaths derives the launcher's folders from environment variables, the account's
 * home folder and TMPDIR. Most tests pass a fake environment, so the results don't depend on the
 * machine; the last one uses the real environment and compares only names and relations. The
 * expected order is an absolute XDG folder first, then HOME, then the account's home.
 */
#include <qh_paths/app_paths.hpp>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qh_paths::node {
namespace QH_TEST_FILE {
namespace {

// An absent name gives nullopt while an empty value comes back as an empty string, so a test can
// tell unset from empty. The lambdas own their data and may outlive the arguments.
PathEnvironment fake(std::map<std::string, std::string, std::less<>> vars,
                     std::optional<std::string> account_home = std::nullopt) {
  PathEnvironment env;
  env.var = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.account_home = [account_home] { return account_home; };
  return env;
}

TEST(AppPathsTest, DefaultsUnderHome) {
  auto paths = AppPaths::resolve(fake({{"HOME", "/home/ann"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/home/ann/.config/Quendarholm Launcher");
  EXPECT_EQ(paths->home_dir, "/home/ann/.local/share/Quendarholm");
  EXPECT_EQ(paths->game_dir, "/home/ann/.local/share/Quendarholm/game");
  EXPECT_EQ(paths->logs_dir, "/home/ann/.config/Quendarholm Launcher/logs");
  EXPECT_EQ(paths->temp_dir, "/tmp");
}

TEST(AppPathsTest, XdgFoldersMoveDataAndHomeApart) {
  auto paths = AppPaths::resolve(fake({{"HOME", "/home/ann"},
                                       {"XDG_CONFIG_HOME", "/cfg/"},
                                       {"XDG_DATA_HOME", "/srv/data"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/cfg/Quendarholm Launcher");  // no doubled separator
  EXPECT_EQ(paths->logs_dir, "/cfg/Quendarholm Launcher/logs");
  EXPECT_EQ(paths->home_dir, "/srv/data/Quendarholm");
  EXPECT_EQ(paths->game_dir, "/srv/data/Quendarholm/game");
}

// An empty value and a relative one are both treated as unset, each variable on its own.
TEST(AppPathsTest, EmptyOrRelativeXdgValuesFallBackToHome) {
  auto paths = AppPaths::resolve(
      fake({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "relative/data"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/home/ann/.config/Quendarholm Launcher");
  EXPECT_EQ(paths->home_dir, "/home/ann/.local/share/Quendarholm");
}

TEST(AppPathsTest, MissingHomeUsesThePasswordDatabase) {
  auto unset = AppPaths::resolve(fake({}, "/var/lib/ann"));
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->data_dir, "/var/lib/ann/.config/Quendarholm Launcher");
  // An empty HOME counts as missing too, so the account's home is used.
  auto empty = AppPaths::resolve(fake({{"HOME", ""}}, "/var/lib/ann"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->home_dir, "/var/lib/ann/.local/share/Quendarholm");
}

TEST(AppPathsTest, NoHomeAnywhereIsTheError) {
  auto paths = AppPaths::resolve(fake({}));
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().to_string(), "Не удалось определить каталог пользователя");
  // An empty account home is no better than none.
  EXPECT_FALSE(AppPaths::resolve(fake({{"HOME", ""}}, "")));
  // Both base folders given: no home folder is needed.
  EXPECT_TRUE(AppPaths::resolve(fake({{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}})));
  // The data folder still needs a home when only the config folder is given.
  EXPECT_FALSE(AppPaths::resolve(fake({{"XDG_CONFIG_HOME", "/c"}})));
}

TEST(AppPathsTest, TempDirRule) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  };
  // One trailing slash is removed and no more, so "/var/tmp//" keeps one; "/" stays whole, as
  // removing its slash would leave nothing.
  const Case cases[] = {
      {std::nullopt, "/tmp"},  {"", "/tmp"},          {"/var/tmp", "/var/tmp"},
      {"/var/tmp/", "/var/tmp"}, {"/var/tmp//", "/var/tmp/"}, {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // HOME is set so that resolve succeeds and its temp_dir can be compared with system_temp_dir.
    std::map<std::string, std::string, std::less<>> vars{{"HOME", "/h"}};
    if (c.tmpdir) vars["TMPDIR"] = *c.tmpdir;
    auto env = fake(vars);
    EXPECT_EQ(system_temp_dir(env), c.expected);
    EXPECT_EQ(AppPaths::resolve(env)->temp_dir, c.expected);
  }
}

TEST(AppPathsTest, RealEnvironmentResolves) {
  auto paths = AppPaths::resolve();
  ASSERT_TRUE(paths);  // the test runs with a home folder
  EXPECT_EQ(paths->data_dir.filename(), "Quendarholm Launcher");
  EXPECT_EQ(paths->game_dir, paths->home_dir / "game");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_paths::node
