#include "qh_sync/zipx.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qh_sync::OverrideSection;
using qh_sync::testing::RawEntry;
using qh_sync::testing::slurp;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;
using qh_sync::testing::write_raw_zip;
namespace zipx = qh_sync::zipx;

std::set<std::string> all_files(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

using qh_sync::SyncError;
bool is_unsafe(const SyncError& e) { return e.is<SyncError::UnsafePath>(); }
bool is_other(const SyncError& e) { return e.is<SyncError::Other>(); }

class ZipxTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  fs::path m_target = m_dir.path() / "target";
  fs::path m_archive = m_dir.path() / "in.zip";
  void SetUp() override { fs::create_directories(m_target); }
};

TEST_F(ZipxTest, UnpacksFilesAndSkipsFolderEntries) {
  write_raw_zip(m_archive, {{"mods/", ""}, {"mods/a.jar", "AAA"}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(slurp(m_target / "mods/a.jar"), "AAA");
  EXPECT_EQ(all_files(m_target), (std::set<std::string>{"mods/a.jar"}));
}

TEST_F(ZipxTest, HostileNamesAreRefusedAndNothingLandsOutside) {
  const std::string absolute = (m_dir.path() / "abs.jar").string();
  const std::vector<std::string> hostile = {
      "../evil.jar", "sub/../../evil.jar", absolute, "..\\evil.jar", "sub\\..\\..\\evil.jar", "\\evil.jar",
      "C:\\evil.jar", "C:evil.jar"};
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    fs::remove_all(m_target);
    fs::create_directories(m_target);
    write_raw_zip(m_archive, {{"first.txt", "1"}, {name, "EVIL"}, {"after.txt", "2"}});
    auto n = zipx::extract_zip(m_archive, m_target);
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(is_unsafe(n.error())) << n.error().to_string();
    // Entries before the refused one stay; nothing after it and nothing outside.
    EXPECT_EQ(all_files(m_target), (std::set<std::string>{"first.txt"}));
    EXPECT_EQ(all_files(m_dir.path()), (std::set<std::string>{"in.zip", "target/first.txt"}));
  }
}

TEST_F(ZipxTest, BadCrcKeepsThePreviousFileAndLeavesNoPart) {
  spit(m_target / "a.txt", "old");
  write_raw_zip(m_archive, {{"ok.txt", "fine"}, {"a.txt", "new content", std::nullopt, 0x12345678u}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(is_other(n.error()));
  EXPECT_FALSE(n.error().to_string().empty());
  EXPECT_EQ(slurp(m_target / "a.txt"), "old");
  EXPECT_EQ(all_files(m_target), (std::set<std::string>{"a.txt", "ok.txt"}));
}

TEST_F(ZipxTest, DuplicateNameIsWrittenTwiceLaterWins) {
  write_raw_zip(m_archive, {{"a.txt", "first"}, {"a.txt", "second"}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(slurp(m_target / "a.txt"), "second");
  EXPECT_EQ(all_files(m_target), (std::set<std::string>{"a.txt"}));
}

TEST_F(ZipxTest, UnixModesAreMaskedTo0755) {
  write_raw_zip(m_archive, {{"bin/java", "x", 0104777u},  // setuid, world-writable
                            {"lib/a.so", "y", 0100640u},
                            {"plain.txt", "z"}});
  ASSERT_TRUE(zipx::extract_zip(m_archive, m_target).has_value());
  auto mode = [&](const char* name) { return fs::status(m_target / name).permissions(); };
  EXPECT_EQ(mode("bin/java"), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode("lib/a.so"), static_cast<fs::perms>(0640));
  EXPECT_EQ(mode("plain.txt"), static_cast<fs::perms>(0644));
}

TEST_F(ZipxTest, LinksStayInsideTheFolder) {
  write_raw_zip(m_archive, {{"real/java", "bin"}, {"bin/java", "../real/java", 0120777u}});
  auto climbing = zipx::extract_zip(m_archive, m_target);
  ASSERT_FALSE(climbing.has_value());
  EXPECT_TRUE(is_unsafe(climbing.error()));
  EXPECT_FALSE(fs::is_symlink(m_target / "bin/java"));

  for (const char* target : {"/etc/passwd", "a/../../x", "..", "a\\..\\.."}) {
    SCOPED_TRACE(target);
    write_raw_zip(m_archive, {{"link", target, 0120777u}});
    auto n = zipx::extract_zip(m_archive, m_target);
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(is_unsafe(n.error()));
    EXPECT_FALSE(fs::is_symlink(m_target / "link"));
  }

  write_raw_zip(m_archive, {{"real/java", "bin"}, {"java", "real/java", 0120777u}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_TRUE(fs::is_symlink(m_target / "java"));
  EXPECT_EQ(slurp(m_target / "java"), "bin");
}

TEST_F(ZipxTest, OpenZipErrors) {
  auto missing = zipx::open_zip(m_dir.path() / "none.zip");
  ASSERT_FALSE(missing.has_value());
  const auto* io = std::get_if<SyncError::Io>(&missing.error().kind);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.op, "open");
  EXPECT_EQ(io->error.path, m_dir.path() / "none.zip");

  spit(m_archive, "this is not an archive at all");
  auto garbage = zipx::open_zip(m_archive);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(is_other(garbage.error()));
}

TEST_F(ZipxTest, FindIsExactAndTopLevel) {
  write_raw_zip(m_archive, {{"META-INF/version.json", "{}"}, {"Version.json", "x"}, {"version.json", "{\"id\":1}"}});
  auto archive = zipx::open_zip(m_archive);
  ASSERT_TRUE(archive.has_value());
  auto i = archive->find("version.json");
  ASSERT_TRUE(i.has_value());
  auto bytes = archive->read(*i);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "{\"id\":1}");
  EXPECT_FALSE(archive->find("sub/version.json").has_value());
}

TEST(PrefixedEntryName, Rules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.jar", "qh_a.jar"}, {"./a.jar", "qh_a.jar"}, {"sub/a.jar", "sub/qh_a.jar"},
      {"/a.jar", "qh_a.jar"}, {"sub\\a.jar", "sub/qh_a.jar"}, {"x/y/a.jar", "x/y/qh_a.jar"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(zipx::prefixed_entry_name(in), out) << in;
}

TEST_F(ZipxTest, ModsFallBackReplacesOnlyTheLaunchersFiles) {
  spit(m_target / "qh_old.jar", "o");
  spit(m_target / "qh_addon_x.jar", "x");
  spit(m_target / "user.jar", "u");
  fs::create_directories(m_target / "qh_dir");
  write_raw_zip(m_archive, {{"sub/a.jar", "A"}, {"./b.jar", "B"}});
  auto n = zipx::extract_zip_task(OverrideSection::Mods, m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(all_files(m_target),
            (std::set<std::string>{"qh_addon_x.jar", "user.jar", "sub/qh_a.jar", "qh_b.jar"}));
  EXPECT_TRUE(fs::is_directory(m_target / "qh_dir"));

  TempDir config;
  ASSERT_TRUE(zipx::extract_zip_task(OverrideSection::Config, m_archive, config.path()).has_value());
  EXPECT_EQ(all_files(config.path()), (std::set<std::string>{"sub/a.jar", "b.jar"}));

  write_raw_zip(m_archive, {{"../evil.jar", "E"}});
  auto evil = zipx::extract_zip_task(OverrideSection::Resourcepacks, m_archive, m_target);
  ASSERT_FALSE(evil.has_value());
  EXPECT_TRUE(is_unsafe(evil.error()));
}

TEST_F(ZipxTest, ZipDirWritesSortedEntriesThatRoundTrip) {
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "b.jar", "BBBB");
  spit(mods / "a.jar", std::string(100000, 'a'));
  spit(mods / "x/c.jar", "C");
  spit(mods / ".hidden", "h");
  fs::create_symlink("a.jar", mods / "link.jar");
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  auto done = zipx::zip_dir(mods, backup);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();

  auto archive = zipx::open_zip(backup);
  ASSERT_TRUE(archive.has_value());
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) names.push_back(*archive->name(i));
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.jar", "b.jar", "x/", "x/c.jar"}));
  ASSERT_TRUE(zipx::extract_zip(backup, m_target).has_value());
  EXPECT_EQ(slurp(m_target / "a.jar"), std::string(100000, 'a'));
  EXPECT_EQ(slurp(m_target / "x/c.jar"), "C");
  EXPECT_FALSE(fs::exists(m_dir.path() / "mods_backup.zip.tmp"));
}

TEST_F(ZipxTest, ZipDirKeepsThePreviousArchive) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  spit(backup, "previous");
  const fs::path hidden_only = m_dir.path() / "hidden";
  spit(hidden_only / ".keep", "");
  EXPECT_TRUE(zipx::zip_dir(hidden_only, backup).has_value());
  EXPECT_TRUE(zipx::zip_dir(m_dir.path() / "absent", backup).has_value());
  EXPECT_EQ(slurp(backup), "previous");

  // A failed backup (the temporary name is taken by a folder) keeps the old archive.
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  fs::create_directories(m_dir.path() / "mods_backup.zip.tmp");
  auto failed = zipx::zip_dir(mods, backup);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<SyncError::Io>());
  EXPECT_EQ(slurp(backup), "previous");
}

TEST(FindJdkDir, EveryJdk21Folder) {
  TempDir dir;
  spit(dir.path() / "jdk-21.zip", "");
  fs::create_directories(dir.path() / "JDK-21");
  fs::create_directories(dir.path() / "jdk-17.0.2");
  fs::create_directories(dir.path() / "jdk-2");
  EXPECT_TRUE(qh_sync::java::find_jdk_dir(dir.path()).empty());
  fs::create_directories(dir.path() / "jdk-21.0.5+11");
  fs::create_directories(dir.path() / "jdk-21.0.1");
  fs::create_directory_symlink("jdk-21.0.1", dir.path() / "jdk-21.0.9");
  auto found = qh_sync::java::find_jdk_dir(dir.path());
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<fs::path>{dir.path() / "jdk-21.0.1", dir.path() / "jdk-21.0.5+11"}));
}

TEST_F(ZipxTest, JdkLegalLinksStayInTheirTopFolder) {
  // A JDK's legal files link to "../java.base/…" inside the JDK's own folder.
  write_raw_zip(m_archive, {{"jdk-21/legal/java.base/LICENSE", "text"},
                            {"jdk-21/legal/java.desktop/LICENSE", "../java.base/LICENSE", 0120777u}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_TRUE(fs::is_symlink(m_target / "jdk-21/legal/java.desktop/LICENSE"));
  EXPECT_EQ(slurp(m_target / "jdk-21/legal/java.desktop/LICENSE"), "text");

  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    const char* absent;
  };
  const std::vector<Case> cases = {
      {"out of the top folder", {{"jdk-21/legal/x", "../../../outside", 0120777u}}, "jdk-21/legal/x"},
      {"into a sibling top folder", {{"jdk-21/x", "../other/y", 0120777u}}, "jdk-21/x"},
      {"a file through a link of the archive",
       {{"jdk-21/sub/", ""}, {"jdk-21/l", "sub", 0120777u}, {"jdk-21/l/evil", "x"}},
       "jdk-21/sub/evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_target);
    write_raw_zip(m_archive, c.entries);
    auto refused = zipx::extract_zip(m_archive, m_target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_unsafe(refused.error())) << refused.error().to_string();
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_target / c.absent)));
  }
}

}  // namespace
