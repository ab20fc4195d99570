/*
 * Checks how listed file names become names in the mods folder, how a listed add-on becomes an
 * installed record, and which files the stale-file pass deletes. The naming and conversion tests
 * work on values alone, mostly as tables of input and expected result. The deletion tests share a
 * fixture that builds a mods folder in a scratch directory and compare the names left in it
 * afterwards.
 */
#include "qh_addons/addon_files.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace QH_TEST_FILE {
namespace {

using qh_addons::service::addon_file_name;
using qh_addons::service::validate_addon_file_name;

// addon_file_name refuses nothing: it cuts at slashes and backslashes alike and puts the prefix
// before what is left, so an empty name gives the bare prefix. Refusing names is the validator's
// part.
TEST(AddonFileName, PrefixBeforeTheLastComponent) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"MyMod-1.2.jar", "qh_addon_MyMod-1.2.jar"},
      {"C:sub\\x.jar", "qh_addon_x.jar"},
      {"libs/extra.jar", "qh_addon_extra.jar"},
      {"", "qh_addon_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(addon_file_name(c.in), c.out);
  }
}

// The validator rejects a name with a path part instead of shortening it. The case with an
// embedded zero byte passes its length explicitly, since a plain literal would end at that byte.
TEST(ValidateAddonFileName, AcceptsBareJarNamesOnly) {
  // 237 letters, so that prefix 9, letters 237, ".jar" 4 and ".part" 5 add up to exactly 255; the
  // case with one more letter reaches 256.
  const std::string longest(255 - 9 - 5 - 4, 'a');
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"a.jar", true},
      {"A.JAR", true},
      {".jar", true},
      {"My Mod+1.jar", true},
      {"мод.jar", true},
      {longest + ".jar", true},
      {longest + "a.jar", false},  // "qh_addon_" + name + ".part" would not fit in a file name
      {"", false},
      {"x.zip", false},
      {"x.jar.zip", false},
      {"dir/x.jar", false},
      {"dir\\x.jar", false},
      {"x.jar/", false},
      {"C:x.jar", false},
      {"..", false},
      {".", false},
      {"../x.jar", false},
      {"/tmp/x.jar", false},
      {std::string("a\0.jar", 6), false},
      {"a\n.jar", false},
      {"a\x1f.jar", false},
      {"a\x7f.jar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = validate_addon_file_name(c.name);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (got) {
      // An accepted name comes back unchanged, with its letter case kept.
      EXPECT_EQ(*got, c.name);
    }
  }
}

// The folder need not exist, as the paths are only computed.
TEST(AddonPathsIn, BothPathsDirectlyInMods) {
  const auto paths = qh_addons::service::addon_paths_in("/g/mods", "x.jar", "test");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->prefixed, std::filesystem::path("/g/mods/qh_addon_x.jar"));
  EXPECT_EQ(paths->plain, std::filesystem::path("/g/mods/x.jar"));
  // A refused name yields no paths at all, so callers have nothing to act on outside the folder.
  EXPECT_FALSE(qh_addons::service::addon_paths_in("/g/mods", "..", "test"));
  EXPECT_FALSE(qh_addons::service::addon_paths_in("/g/mods", "../x.jar", "test"));
}

TEST(InstalledFromDto, AbsentTextsBecomeEmptyAndNameFallsBackToSlug) {
  using qh_addons::service::AddonDto;
  // Only the slug is set, so the other fields take their absent form.
  AddonDto bare{.slug = "iris"};
  auto a = qh_addons::service::installed_from_dto(bare);
  EXPECT_EQ(a.name, "iris");
  EXPECT_TRUE(a.files.empty());
  EXPECT_TRUE(a.tags.empty());

  // An empty name counts like an absent one and falls back to the slug. The size -5 is carried
  // over as it is; list_addons clamps negative sizes later.
  AddonDto full{.slug = "s", .name = "", .author = "me", .files = std::vector<qh_addons::service::AddonFileDto>{{std::nullopt, -5, std::nullopt}, {"a.jar", 3, "ab"}}, .tags = std::vector<std::string>{"t"}};
  a = qh_addons::service::installed_from_dto(full);
  EXPECT_EQ(a.name, "s");
  EXPECT_EQ(a.author, "me");
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(a.files[0], (qh_addons::state::InstalledAddonFile{"", -5, ""}));
  EXPECT_EQ(a.files[1], (qh_addons::state::InstalledAddonFile{"a.jar", 3, "ab"}));
  EXPECT_EQ(a.tags, std::vector<std::string>{"t"});
}

TEST(ExpectedAddonFileNames, EveryFileOfEveryAddon) {
  using qh_addons::service::AddonDto;
  using qh_addons::service::AddonFileDto;
  std::vector<AddonDto> list{
      {.slug = "a", .files = std::vector<AddonFileDto>{{"x/a.jar", 1, "h"}, {std::nullopt, 0, std::nullopt}}},
      {.slug = "b"},
  };
  const auto names = qh_addons::service::expected_addon_file_names(list);
  // The path part of "x/a.jar" is dropped, a file without a name adds the bare prefix, and the
  // add-on without files adds nothing. Comparing as sets leaves the order open.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"qh_addon_a.jar", "qh_addon_"}));
}

class StaleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir / "mods");
  }
  // The temporary stream closes at the end of the statement, so the file is on disk when the
  // function returns.
  void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Native names keep the raw bytes, which suits file names that are not valid UTF-8.
    for (const auto& e : std::filesystem::directory_iterator(m_dir / "mods")) out.insert(e.path().filename().native());
    return out;
  }
  // Must be declared before m_dir, which is initialised from its path.
  qh_testkit::ScratchDir m_scratch{"qh-addons-stale"};
  std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(StaleFiles, OnlyUnlistedPrefixedEntriesGo) {
  const auto mods = m_dir / "mods";
  // The names probe the match: another letter case, a prefix that is only similar, a foreign jar,
  // a leftover partial download and bytes that are not UTF-8.
  for (const char* n : {"qh_addon_a.jar", "qh_addon_b.jar", "qh_addon_A.jar", "qh_mod.jar", "other.jar",
                        "qh_addon_x.jar.part", "qh_addon_\xff\xfe.jar"}) {
    touch(mods / n);
  }
  // A folder stays even though its name has the prefix and is unlisted.
  std::filesystem::create_directory(mods / "qh_addon_dir.jar");
  touch(m_dir / "target.jar");
  // The link must go while its target, outside mods, stays; the last check confirms that.
  std::filesystem::create_symlink(m_dir / "target.jar", mods / "qh_addon_link.jar");

  qh_addons::service::remove_stale_addon_files(mods, {"qh_addon_a.jar"});

  EXPECT_EQ(names(), (std::set<std::string>{"qh_addon_a.jar", "qh_mod.jar", "other.jar", "qh_addon_dir.jar"}));
  EXPECT_TRUE(std::filesystem::exists(m_dir / "target.jar"));
}

// An empty set is no special case: all prefixed files go and the user's own jar stays. Callers
// therefore have to rule out a failed list before they call.
TEST_F(StaleFiles, EmptySetRemovesEveryAddonFile) {
  touch(m_dir / "mods" / "qh_addon_a.jar");
  touch(m_dir / "mods" / "user.jar");
  qh_addons::service::remove_stale_addon_files(m_dir / "mods", {});
  EXPECT_EQ(names(), (std::set<std::string>{"user.jar"}));
}

// Neither a missing folder nor a plain file in its place may throw, and the file must survive.
TEST_F(StaleFiles, MissingFolderIsNoError) {
  qh_addons::service::remove_stale_addon_files(m_dir / "absent", {});
  touch(m_dir / "file");
  qh_addons::service::remove_stale_addon_files(m_dir / "file", {});
  EXPECT_TRUE(std::filesystem::exists(m_dir / "file"));
}

}  // namespace

}  // namespace QH_TEST_FILE
