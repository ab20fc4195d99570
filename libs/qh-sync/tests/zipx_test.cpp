#include "qh_sync/zipx.hpp"

#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qh_sync/flush.hpp"
#include "qh_testkit/refused_removal.hpp"
#include "qh_testkit/skip.hpp"
#include "qh_testkit/small_disk.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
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

// A deflated entry whose headers declare `declared` bytes while its data inflates to
// `content.size()`: written by libzip, then the two size fields patched.
void write_lying_zip(const fs::path& path, const std::string& name, const std::string& content, std::uint32_t declared,
                     std::optional<std::uint32_t> unix_mode = std::nullopt) {
  int code = 0;
  zip* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
  const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(i, 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  if (unix_mode) zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, *unix_mode << 16);
  ASSERT_EQ(zip_close(za), 0);
  std::string bytes = slurp(path);
  auto patch = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((declared >> (8 * k)) & 0xFF);
  };
  patch(22);  // local header: uncompressed size
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  patch(central + 24);  // central header: uncompressed size
  spit(path, bytes);
}

// Two small deflated entries whose directory declares 3 GiB each: past the default
// bound of the unpacking without a byte of it on disk.
void write_huge_declaring_zip(const fs::path& path) {
  int code = 0;
  zip* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  static const std::string content(4096, 'q');
  for (const char* name : {"a.jar", "b.jar"}) {
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    const zip_int64_t i = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  ASSERT_EQ(zip_close(za), 0);
  std::string bytes = slurp(path);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto declare = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<char>(k == 3 ? 0xC0 : 0);
  };
  // The end record (no comment) gives the directory; each entry gives its local header.
  const std::size_t end = bytes.size() - 22;
  std::size_t at = u32(end + 16);
  for (std::size_t n = u16(end + 10); n > 0; --n) {
    declare(at + 24);
    declare(u32(at + 42) + 22);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  spit(path, bytes);
}

TEST_F(ZipxTest, HostileArchivesWriteNothingOutsideAndStayBounded) {
  // A name that joins to the target itself.
  for (const char* name : {".", "a/..", "./"}) {
    SCOPED_TRACE(name);
    write_raw_zip(m_archive, {{name, "EVIL"}});
    auto n = zipx::extract_zip(m_archive, m_target);
    if (std::string_view(name) == "./") {
      EXPECT_TRUE(n.has_value());  // a folder entry: skipped
    } else {
      ASSERT_FALSE(n.has_value());
      EXPECT_TRUE(is_unsafe(n.error())) << n.error().to_string();
    }
    EXPECT_EQ(all_files(m_dir.path()), (std::set<std::string>{"in.zip"}));
  }

  // A link entry longer than any path: refused before it is read.
  write_raw_zip(m_archive, {{"link", std::string(PATH_MAX + 1, 'a'), 0120777u}});
  auto long_link = zipx::extract_zip(m_archive, m_target);
  ASSERT_FALSE(long_link.has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_target / "link")));

  // 64 MiB of link text squeezed into a small archive: the declared size refuses it.
  write_lying_zip(m_archive, "link", std::string(64u << 20, 'a'), 64u << 20, 0120777u);
  EXPECT_LT(fs::file_size(m_archive), 1u << 20);
  auto bomb = zipx::extract_zip(m_archive, m_target);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().to_string().find("larger than"), std::string::npos) << bomb.error().to_string();

  // Content beyond the declared size fails and leaves no file, no temporary.
  write_lying_zip(m_archive, "big.bin", std::string(4u << 20, 'z'), 10);
  auto lying = zipx::extract_zip(m_archive, m_target);
  ASSERT_FALSE(lying.has_value());
  EXPECT_TRUE(all_files(m_target).empty());

  // The longest name the file system takes is unpacked; its temporary name fits too.
  const std::string longest(NAME_MAX, 'n');
  write_raw_zip(m_archive, {{longest, "L"}});
  auto n = zipx::extract_zip(m_archive, m_target);
  ASSERT_TRUE(n.has_value()) << n.error().to_string();
  EXPECT_EQ(slurp(m_target / longest), "L");
  EXPECT_EQ(all_files(m_target), (std::set<std::string>{longest}));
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
  auto bytes = archive->read(*i, 1 << 20);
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

TEST_F(ZipxTest, ModsFallBackRefusesABadArchiveBeforeTheOldFilesGo) {
  struct {
    const char* name;
    std::function<void(const fs::path&)> write;
    const char* error;  // empty: the reader's own
  } cases[] = {
      {"declared sizes past the bound", [](const fs::path& p) { write_huge_declaring_zip(p); },
       "archive unpacks to more than 4294967296 bytes"},
      {"not an archive", [](const fs::path& p) { spit(p, "no archive at all"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_target);
    spit(m_target / "qh_old.jar", "the launcher's mod");
    spit(m_target / "user.jar", "the player's mod");
    c.write(m_archive);
    auto n = zipx::extract_zip_task(OverrideSection::Mods, m_archive, m_target);
    ASSERT_FALSE(n.has_value());
    if (*c.error != '\0') {
      EXPECT_EQ(n.error().to_string(), c.error);
    }
    EXPECT_EQ(all_files(m_target), (std::set<std::string>{"qh_old.jar", "user.jar"}));
  }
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
  EXPECT_TRUE(*done);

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
  const fs::path empty = m_dir.path() / "empty";
  fs::create_directories(empty);
  const fs::path links_only = m_dir.path() / "links";
  fs::create_directories(links_only);
  fs::create_symlink(backup, links_only / "a.jar");
  // Nothing to keep: no archive written, no failure.
  EXPECT_EQ(zipx::zip_dir(empty, backup), false);
  EXPECT_EQ(zipx::zip_dir(links_only, backup), false);
  EXPECT_EQ(zipx::zip_dir(m_dir.path() / "absent", backup), false);
  EXPECT_EQ(slurp(backup), "previous");

  // Hidden names alone are files like any other: kept.
  const fs::path hidden_only = m_dir.path() / "hidden";
  spit(hidden_only / ".keep", "k");
  spit(hidden_only / ".index" / "m.pw.toml", "t");
  EXPECT_EQ(zipx::zip_dir(hidden_only, backup), true);
  {
    auto archive = zipx::open_zip(backup);
    ASSERT_TRUE(archive.has_value());
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) names.push_back(*archive->name(i));
    EXPECT_EQ(names, (std::vector<std::string>{".index/", ".index/m.pw.toml", ".keep"}));
  }
  spit(backup, "previous");

  // A failed backup (the temporary name is taken by a folder) keeps the old archive.
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  fs::create_directories(m_dir.path() / "mods_backup.zip.tmp");
  auto failed = zipx::zip_dir(mods, backup);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<SyncError::Io>());
  EXPECT_EQ(slurp(backup), "previous");
}

// The entries of an archive, each name's own bytes to the entry's bytes; a name given
// twice fails the test.
std::map<std::string, std::string> entries_of(const fs::path& archive_path) {
  std::map<std::string, std::string> out;
  auto archive = zipx::open_zip(archive_path);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return out;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const char* name = zip_get_name(archive->raw(), i, ZIP_FL_ENC_RAW);
    EXPECT_NE(name, nullptr);
    auto bytes = archive->read(i, std::uint64_t{1} << 20);
    EXPECT_TRUE(bytes.has_value());
    if (name == nullptr || !bytes) continue;
    const std::string content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    EXPECT_TRUE(out.emplace(name, content).second) << "two entries named " << name;
  }
  return out;
}

// The file entries alone (a folder's name ends in "/").
std::map<std::string, std::string> files_of(const fs::path& archive_path) {
  std::map<std::string, std::string> out = entries_of(archive_path);
  std::erase_if(out, [](const auto& entry) { return entry.first.ends_with('/'); });
  return out;
}

// Names whose bytes are not UTF-8, as unpacking an old Windows archive without
// conversion leaves them: any two of the same length were one entry once.
constexpr const char* kMapCp1251 = "\xCA\xE0\xF0\xF2\xE0.jar";    // Карта.jar
constexpr const char* kMagicCp1251 = "\xCC\xE0\xE3\xE8\xFF.jar";  // Магия.jar
constexpr const char* kModCp866 = "\x8C\xAE\xA4" "1.jar";          // Мод1.jar
constexpr const char* kGardenCp866 = "\x91\xA0\xA4" "1.jar";       // Сад1.jar
// A name as an unpacker that does not convert leaves it, and its code page 437
// reading in UTF-8, as a converting one leaves it: one name to the ZIP writer.
constexpr const char* kBeginnersCp437 = "Mod f\x81r Anf\x84nger.jar";
constexpr const char* kBeginners = "Mod für Anfänger.jar";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A file for each control character, named by it between "c" and ".jar".
std::map<std::string, std::string> control_character_names() {
  std::map<std::string, std::string> files;
  for (char c = 1; c < 0x20; ++c) files[std::string("c") + c + ".jar"] = "control character " + std::to_string(c);
  return files;
}

// Writes `files` below `folder` and gives their names and their folders' as the
// backup lists the player's files.
std::vector<std::string> put_in(const fs::path& folder, const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    spit(folder / name, bytes);
    for (fs::path parent = fs::path(name).parent_path(); !parent.empty(); parent = parent.parent_path()) {
      names.push_back(zipx::backup_entry_name(parent.native(), true));
    }
    names.push_back(zipx::backup_entry_name(name, false));
  }
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Whatever its name's bytes, each of the player's files is an entry of its own with
// its bytes, and never a folder; in a new backup and in one added to. It is under its
// name as it is, but for the names the ZIP writer refuses: one of UTF-8's shape that
// is not UTF-8 takes U+FFFD for what is not, and of two names the writer reads alike
// the second in byte order is numbered.
TEST_F(ZipxTest, EveryFileOfABackupHasAnEntryOfItsOwnUnderItsName) {
  const std::string map = kMapCp1251, magic = kMagicCp1251, mod = kModCp866, garden = kGardenCp866;
  const std::string fffd = kReplacement;
  struct Layout {
    const char* name;
    std::map<std::string, std::string> files;         // in mods, by their names' bytes
    std::map<std::string, std::string> entries = {};  // the backup's files, where not `files`
  };
  const Layout layouts[] = {
      {"two CP1251 names", {{map, "map"}, {magic, "magic"}}},
      {"two CP866 names, at the top and in a folder",
       {{mod, "mod"}, {garden, "garden"}, {"my/" + mod, "my mod"}, {"my/" + garden, "my garden"}}},
      {"two CP1251 folders", {{map + "/a.jar", "in the map folder"}, {magic + "/a.jar", "in the magic folder"}}},
      {"a folder's file beside a name with a backslash", {{"x/y.jar", "in the folder"}, {"x\\y.jar", "a backslash"}}},
      {"a name that ends in a backslash", {{"notes\\", "notes"}, {"dir\\/in.jar", "in a folder with one"}}},
      {"every control character", control_character_names()},
      {"an escape sequence, in a folder's name too",
       {{"\x1B[31mred.jar", "an escape sequence"}, {"tab\x1F/in.jar", "in a folder with a control character"}}},
      {"UTF-8's shape, not UTF-8",
       {{"\xC1\xB3.jar", "overlong"},
        {"\xED\xA0\x80.jar", "a surrogate, as CESU-8 has it"},
        {"\xF4\x90\x80\x80.jar", "past U+10FFFF"},
        {"\xC0\xAF/a.jar", "in a folder named by an overlong slash"}},
       {{fffd + fffd + ".jar", "overlong"},
        {fffd + fffd + fffd + ".jar", "a surrogate, as CESU-8 has it"},
        {fffd + fffd + fffd + fffd + ".jar", "past U+10FFFF"},
        {fffd + fffd + "/a.jar", "in a folder named by an overlong slash"}}},
      {"UTF-8's shape beside the name it takes",
       {{"\xC1\xB3.jar", "overlong"}, {fffd + fffd + ".jar", "two U+FFFD"}},
       {{fffd + fffd + " (2).jar", "overlong"}, {fffd + fffd + ".jar", "two U+FFFD"}}},
      {"a name beside the UTF-8 of its code page 437 reading",
       {{kBeginnersCp437, "as unpacked"}, {kBeginners, "as converted"}},
       {{kBeginnersCp437, "as unpacked"}, {"Mod für Anfänger (2).jar", "as converted"}}},
      {"folders named so",
       {{"Mod f\x81r/a.jar", "as unpacked"}, {"Mod für/a.jar", "as converted"}},
       {{"Mod f\x81r/a.jar", "as unpacked"}, {"Mod für/a (2).jar", "as converted"}}},
      {"a control character beside the UTF-8 of its code page 437 reading",
       {{"a\x01" "b.jar", "a control character"}, {"a☺b.jar", "a smiling face"}},
       {{"a\x01" "b.jar", "a control character"}, {"a☺b (2).jar", "a smiling face"}}},
      {"UTF-8 names", {{"Ж.jar", "zhe"}, {"Ё/ё.jar", "yo"}}},
  };
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path mods = m_dir.path() / "mods";
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::remove_all(mods);
    fs::remove(backup);
    const std::vector<std::string> names = put_in(mods, layout.files);
    std::map<std::string, std::string> expected = layout.entries.empty() ? layout.files : layout.entries;
    auto made = zipx::zip_dir(mods, backup);
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    EXPECT_EQ(files_of(backup), expected);
    // Added to a backup that holds something else: kept with it.
    spit(m_dir.path() / "previous" / "p.jar", "P");
    ASSERT_EQ(zipx::zip_dir(m_dir.path() / "previous", backup), true);
    auto added = zipx::add_to_zip(mods, names, backup);
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
    EXPECT_EQ(*added, true);
    expected["p.jar"] = "P";
    EXPECT_EQ(files_of(backup), expected);
    EXPECT_EQ(zipx::add_to_zip(mods, names, backup), false) << "the backup holds them all";
  }
  // A UTF-8 name reads back as itself, marked as UTF-8.
  auto archive = zipx::open_zip(backup);
  ASSERT_TRUE(archive.has_value());
  std::set<std::string> strict;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    if (const char* name = zip_get_name(archive->raw(), i, ZIP_FL_ENC_STRICT)) strict.insert(name);
  }
  EXPECT_TRUE(strict.contains("Ж.jar") && strict.contains("Ё/ё.jar"));
}

// Adding keeps every entry the archive holds: a name held with the same bytes is passed
// over, one held with other bytes goes in under the first free numbered name, and an
// archive that holds everything already is left untouched.
TEST_F(ZipxTest, AddToZipKeepsEveryEntryAndAddsWhatItLacks) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  spit(mods / "sub/b.jar", "B");
  spit(mods / ".hidden", "h");
  ASSERT_EQ(zipx::zip_dir(mods, backup), true);
  const std::map<std::string, std::string> first = entries_of(backup);

  fs::remove_all(mods);
  spit(mods / "a.jar", "A");             // held as it is
  spit(mods / "sub/b.jar", "B, newer");  // its name held with other bytes
  spit(mods / ".hidden", "h, newer");
  spit(mods / "notes", "no extension, newer");
  spit(mods / "new.jar", std::string(200000, 'n'));
  fs::create_directories(mods / "empty");
  const std::vector<std::string> names = {"a.jar", "sub/", "sub/b.jar", ".hidden", "new.jar", "empty/"};
  ASSERT_EQ(zipx::add_to_zip(mods, names, backup), true);
  std::map<std::string, std::string> expected = first;
  expected["sub/b (2).jar"] = "B, newer";
  expected[".hidden (2)"] = "h, newer";
  expected["new.jar"] = std::string(200000, 'n');
  expected["empty/"] = "";
  EXPECT_EQ(entries_of(backup), expected);
  EXPECT_FALSE(fs::exists(m_dir.path() / "mods_backup.zip.tmp"));

  // Everything held already: nothing written.
  const auto written = fs::last_write_time(backup);
  EXPECT_EQ(zipx::add_to_zip(mods, names, backup), false);
  EXPECT_EQ(fs::last_write_time(backup), written);

  // A third version of a name takes the next number; a name without an extension
  // takes it at its end.
  spit(mods / "sub/b.jar", "B, newest");
  ASSERT_EQ(zipx::add_to_zip(mods, std::vector<std::string>{"sub/b.jar", "notes"}, backup), true);
  expected["sub/b (3).jar"] = "B, newest";
  expected["notes"] = "no extension, newer";
  EXPECT_EQ(entries_of(backup), expected);
  spit(mods / "notes", "no extension, newest");
  ASSERT_EQ(zipx::add_to_zip(mods, std::vector<std::string>{"notes"}, backup), true);
  expected["notes (2)"] = "no extension, newest";
  EXPECT_EQ(entries_of(backup), expected);

  // Without an archive: one holding just these.
  fs::remove(backup);
  ASSERT_EQ(zipx::add_to_zip(mods, std::vector<std::string>{"a.jar"}, backup), true);
  EXPECT_EQ(entries_of(backup), (std::map<std::string, std::string>{{"a.jar", "A"}}));
}

// A file is told from the archive's entry by its bytes, not its size; a numbered name
// is never one that a listed file has, whatever the order of the list.
TEST_F(ZipxTest, AddToZipTellsFilesApartByTheirBytesAndNumbersOnlyFreeNames) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path mods = m_dir.path() / "mods";
  for (const bool listed_first : {true, false}) {
    SCOPED_TRACE(listed_first ? "the changed file listed first" : "the changed file listed last");
    fs::remove_all(mods);
    spit(mods / "x.jar", "v1");
    spit(mods / ".index/m.pw.toml", "a = 1");
    ASSERT_EQ(zipx::zip_dir(mods, backup), true);
    spit(mods / "x.jar", "v2");                  // the same length
    spit(mods / ".index/m.pw.toml", "a = 2");    // the same length
    spit(mods / "x (2).jar", "a browser's copy");
    std::vector<std::string> names = {"x.jar", "x (2).jar", ".index/", ".index/m.pw.toml"};
    if (!listed_first) std::ranges::reverse(names);
    ASSERT_EQ(zipx::add_to_zip(mods, names, backup), true);
    EXPECT_EQ(files_of(backup), (std::map<std::string, std::string>{{"x.jar", "v1"},
                                                                    {"x (2).jar", "a browser's copy"},
                                                                    {"x (3).jar", "v2"},
                                                                    {".index/m.pw.toml", "a = 1"},
                                                                    {".index/m.pw (2).toml", "a = 2"}}));
  }
}

// An entry that an earlier backup made under a name the ZIP writer reads as the
// file's (the other spelling of a name, as unpacked and as converted) keeps its name:
// the file goes in numbered beside it, and the next addition finds it there.
TEST_F(ZipxTest, AddToZipNumbersANameThatReadsAsAnEntryOfTheArchive) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> held;   // files the archive was made of
    std::map<std::string, std::string> files;  // the player's
    std::map<std::string, std::string> added;  // entries, folders' included
  };
  const Case cases[] = {
      {"held as converted", {{kBeginners, "held"}}, {{kBeginnersCp437, "the player's"}},
       {{"Mod f\x81r Anf\x84nger (2).jar", "the player's"}}},
      {"held as unpacked", {{kBeginnersCp437, "held"}}, {{kBeginners, "the player's"}},
       {{"Mod für Anfänger (2).jar", "the player's"}}},
      {"held as a control character's reading", {{"a☺b.jar", "held"}}, {{"a\x01" "b.jar", "the player's"}},
       {{"a\x01" "b (2).jar", "the player's"}}},
      {"a folder held as converted", {{"Mod für/a.jar", "held"}}, {{"Mod f\x81r/b.jar", "the player's"}},
       {{"Mod f\x81r (2)/", ""}, {"Mod f\x81r/b.jar", "the player's"}}},
  };
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path previous = m_dir.path() / "previous";
  const fs::path mods = m_dir.path() / "mods";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(previous);
    fs::remove_all(mods);
    put_in(previous, c.held);
    ASSERT_EQ(zipx::zip_dir(previous, backup), true);
    std::map<std::string, std::string> expected = entries_of(backup);
    expected.insert(c.added.begin(), c.added.end());
    const std::vector<std::string> names = put_in(mods, c.files);
    auto added = zipx::add_to_zip(mods, names, backup);
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
    EXPECT_EQ(*added, true);
    EXPECT_EQ(entries_of(backup), expected);
    EXPECT_EQ(zipx::add_to_zip(mods, names, backup), false) << "the backup holds them all";
  }
}

// What a cut-off run left under the temporary's name, a longer file or a second name
// of the archive itself, is never written into: each backup builds its archive whole,
// and one that fails keeps the old archive byte for byte.
TEST_F(ZipxTest, ATemporaryLeftByACutOffRunNeverReachesTheArchive) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path temp = m_dir.path() / "mods_backup.zip.tmp";
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  const std::vector<std::string> names = {"a.jar"};
  struct NoFault {
    ~NoFault() { qh_sync::flush::set_fault({}); }
  } no_fault;
  const std::function<void()> leftovers[] = {
      [&] { spit(temp, std::string(300000, 'z')); },
      [&] { fs::create_hard_link(backup, temp); },
  };
  for (const bool add : {false, true}) {
    for (std::size_t left = 0; left < std::size(leftovers); ++left) {
      SCOPED_TRACE(std::string(add ? "adding" : "a new backup") + (left == 0 ? ", a longer file" : ", a second name"));
      fs::remove(temp);
      spit(m_dir.path() / "previous" / "p.jar", std::string(200000, 'p'));
      ASSERT_EQ(zipx::zip_dir(m_dir.path() / "previous", backup), true);
      const std::string before = slurp(backup);
      const auto write = [&] { return add ? zipx::add_to_zip(mods, names, backup) : zipx::zip_dir(mods, backup); };

      // Failing at its flush, before it takes the archive's name.
      leftovers[left]();
      qh_sync::flush::set_fault([&](const fs::path& path) {
        return path == temp ? std::error_code(EIO, std::generic_category()) : std::error_code();
      });
      EXPECT_FALSE(write().has_value());
      qh_sync::flush::set_fault({});
      EXPECT_EQ(slurp(backup), before);
      EXPECT_FALSE(fs::exists(temp));

      leftovers[left]();
      auto written = write();
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
      std::map<std::string, std::string> expected = {{"a.jar", "A"}};
      if (add) expected["p.jar"] = std::string(200000, 'p');
      EXPECT_EQ(files_of(backup), expected);
      EXPECT_FALSE(fs::exists(temp));
    }
  }
}

// An addition needs no more room than the new archive takes: on a disk that holds
// the archive twice and little more, a small file is added.
TEST_F(ZipxTest, AddToZipNeedsNoMoreRoomThanTheNewArchive) {
  const fs::path previous = m_dir.path() / "previous";
  // 2.5 MB that deflate can't shrink.
  std::string noise(2'500'000, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  spit(previous / "big.jar", noise);
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "small.jar", "a small mod");
  const fs::path disk = m_dir.path() / "home";
  fs::create_directories(disk);
  const auto said = qh_testkit::on_a_small_disk(disk, std::size_t{6} << 20, [&]() -> std::string {
    const fs::path backup = disk / "mods_backup.zip";
    auto made = zipx::zip_dir(previous, backup);
    if (!made) return "the first backup failed: " + made.error().to_string();
    auto added = zipx::add_to_zip(mods, std::vector<std::string>{"small.jar"}, backup);
    if (!added) return "the addition failed: " + added.error().to_string();
    auto archive = zipx::open_zip(backup);
    if (!archive) return "the archive can't be read: " + archive.error().to_string();
    std::string entries = "added:";
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
      auto bytes = archive->read(i, std::uint64_t{4} << 20);
      if (!bytes) return "an entry can't be read: " + bytes.error().to_string();
      entries += " " + *archive->name(i) + "=" + std::to_string(bytes->size());
    }
    return entries;
  });
  if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
  EXPECT_EQ(*said, "added: big.jar=2500000 small.jar=11");
}

// What `piece` (a callable giving std::string) returned in a child process whose
// link() and linkat() fail with `error`, as on a home folder whose file system has
// no hard links; an error saying why when the child could not run it so.
template <class F>
std::expected<std::string, std::string> with_links_refused(int error, F&& piece) {
  const auto refuse = [error]() -> std::string {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, qh_testkit::detail::kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_link
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
      return {};
    }
    return "the system refused the seccomp filter that refuses links";
  };
  return qh_testkit::in_a_child(refuse, std::forward<F>(piece), "the child that ran with links refused");
}

// Where the home folder's file system has no hard links (exFAT and vfat answer
// link() with EPERM) or refuses one for the archive, an addition builds its archive
// from a copy of the old one instead, and keeps it whole.
TEST_F(ZipxTest, AddToZipWithoutHardLinksAddsToACopy) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "small.jar", "a small mod");
  const struct {
    int error;
    const char* when;
  } refusals[] = {
      {EPERM, "exFAT, vfat"},
      {EOPNOTSUPP, "a file system without links"},
      {ENOSYS, "a file system without links"},
      {EXDEV, "a file system that answers so"},
      {EMLINK, "the archive with as many links as it may have"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(std::string(std::strerror(refusal.error)) + ": " + refusal.when);
    spit(m_dir.path() / "previous" / "p.jar", "the previous backup");
    ASSERT_EQ(zipx::zip_dir(m_dir.path() / "previous", backup), true);
    const auto said = with_links_refused(refusal.error, [&]() -> std::string {
      auto added = zipx::add_to_zip(mods, std::vector<std::string>{"small.jar"}, backup);
      if (!added) return added.error().to_string();
      return *added ? "added" : "not added";
    });
    if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
    EXPECT_EQ(*said, "added");
    EXPECT_EQ(files_of(backup),
              (std::map<std::string, std::string>{{"p.jar", "the previous backup"}, {"small.jar", "a small mod"}}));
    EXPECT_FALSE(fs::exists(m_dir.path() / "mods_backup.zip.tmp"));
  }
}

// A failed addition keeps the archive as it was, whatever failed.
TEST_F(ZipxTest, AddToZipThatFailsKeepsTheArchive) {
  const fs::path backup = m_dir.path() / "mods_backup.zip";
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  const std::vector<std::string> names = {"a.jar"};
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> undo;
    const char* archive;  // what the archive holds first
  };
  const Case cases[] = {
      {"an archive that can't be read", [] {}, [] {}, "no archive at all"},
      {"the temporary's name taken by a folder",
       [&] { fs::create_directories(m_dir.path() / "mods_backup.zip.tmp" / "x"); },
       [&] { fs::remove_all(m_dir.path() / "mods_backup.zip.tmp"); }, nullptr},
      {"a file listed that is not there", [&] { fs::remove(mods / "a.jar"); }, [&] { spit(mods / "a.jar", "A"); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(backup);
    if (c.archive != nullptr) {
      spit(backup, c.archive);
    } else {
      spit(m_dir.path() / "previous" / "p.jar", "P");
      ASSERT_EQ(zipx::zip_dir(m_dir.path() / "previous", backup), true);
    }
    const std::string before = slurp(backup);
    c.make();
    auto added = zipx::add_to_zip(mods, names, backup);
    c.undo();
    EXPECT_FALSE(added.has_value());
    EXPECT_EQ(slurp(backup), before);
    EXPECT_FALSE(fs::is_regular_file(m_dir.path() / "mods_backup.zip.tmp"));
  }
}

// A home folder reached through a link (moved to another disk, say) takes the backup.
TEST_F(ZipxTest, ZipDirWritesIntoAFolderReachedThroughALink) {
  const fs::path mods = m_dir.path() / "mods";
  spit(mods / "a.jar", "A");
  fs::create_directories(m_dir.path() / "elsewhere");
  fs::create_directory_symlink(m_dir.path() / "elsewhere", m_dir.path() / "home");
  auto done = zipx::zip_dir(mods, m_dir.path() / "home" / "mods_backup.zip");
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  EXPECT_TRUE(*done);
  EXPECT_TRUE(fs::is_regular_file(m_dir.path() / "elsewhere" / "mods_backup.zip"));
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

TEST_F(ZipxTest, AnArchiveBeyondItsBoundsIsRefusedBeforeAnythingIsWritten) {
  write_raw_zip(m_archive, {{"a/", ""}, {"a/one.txt", "1234"}, {"a/two.txt", "5678"}});
  struct {
    const char* name;
    zipx::ExtractLimits limits;
    const char* error;  // empty: unpacked
  } cases[] = {
      {"declared sizes past the bound", {.total_bytes = 7, .entries = 10}, "archive unpacks to more than 7 bytes"},
      {"more entries than the cap (folders count)", {.total_bytes = 100, .entries = 2}, "archive holds 3 entries, more than 2"},
      {"exactly at both bounds", {.total_bytes = 8, .entries = 3}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_target);
    fs::create_directories(m_target);
    auto n = zipx::extract_zip(m_archive, m_target, c.limits);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(n) << n.error().to_string();
      EXPECT_EQ(all_files(m_target), (std::set<std::string>{"a/one.txt", "a/two.txt"}));
      continue;
    }
    ASSERT_FALSE(n);
    EXPECT_TRUE(is_other(n.error()));
    EXPECT_EQ(n.error().to_string(), c.error);
    EXPECT_TRUE(all_files(m_target).empty());
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
