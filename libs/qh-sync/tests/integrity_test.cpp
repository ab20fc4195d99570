/*
 * Exercises the scheduled integrity check on real files in temporary folders: when it is due,
 * which manifest entries become targets, and what one run deletes. The first two tests call the
 * schedule and target functions directly. The fixture tests build a context of manifest, folders
 * and hash cache, lay out matching and altered files, and drive the check to its end on a runtime.
 * The time is an argument in milliseconds, so no test waits for a week to pass. The marker file in
 * the home folder carries state from one run to the next, so the order of runs inside a test
 * matters.
 */
#include "qh_sync/integrity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "qh_hash/digest.hpp"
#include "qh_paths/files.hpp"
#include "qh_rt/runtime.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
namespace integrity = qh_sync::integrity;
using qh_sync::FileEntry;
using qh_sync::SyncError;
using qh_sync::testing::slurp;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;

// One day in milliseconds, a double like the times it is added to; 7 * kDay is 604800000.
constexpr double kDay = 86400000.0;
// The fixed present time of the tests. A double holds it exactly, so kT + 7 * kDay - 1 really is
// one millisecond short of the limit.
constexpr double kT = 1.7e12;

TEST(IntegritySchedule, DueRules) {
  TempDir dir;
  const fs::path marker = dir.path() / ".integrity_last_check";
  EXPECT_TRUE(integrity::check_due(dir.path(), kT));  // no marker
  struct Case {
    std::string text;
    double now;
    bool due;
  };
  // The first two rows pin the limit: the check falls due at exactly seven days after the marker,
  // not one millisecond sooner. Text that is not wholly a finite decimal number, such as "inf",
  // "0x10" or "12abc", counts like a missing marker, so the check is due.
  const Case cases[] = {
      {"1700000000000", kT + 7 * kDay - 1, false},
      {"1700000000000", kT + 7 * kDay, true},
      {"1.7e12", kT + 1000, false},          // any floating-point text
      {" 1700000000000\n", kT + 1, false},   // white space trimmed
      {"1700000000000", kT - 30 * kDay, false},  // a marker in the future is not due
      {"abc", kT, true},
      {"", kT, true},
      {"inf", kT, true},
      {"0x10", kT, true},
      {"12abc", kT, true},
  };
  for (const auto& c : cases) {
    spit(marker, c.text);
    EXPECT_EQ(integrity::check_due(dir.path(), c.now), c.due) << "'" << c.text << "' at " << c.now;
  }
  // A folder in place of the marker reads as no marker.
  fs::remove(marker);
  fs::create_directories(marker);
  EXPECT_TRUE(integrity::check_due(dir.path(), kT));
}

TEST(IntegrityTargets, PrefixesSubFoldersAndSkipsUnsafeNames) {
  // Of these six entries only the first two may become targets. An entry with just a SHA-1, one
  // with an empty digest, a climbing name and an absolute path are all passed over without an
  // error.
  qh_sync::FileSection section;
  section.insert_or_assign("x/a.jar", FileEntry{"AA", std::nullopt, 0});
  section.insert_or_assign("qh_b.jar", FileEntry{"BB", std::nullopt, 0});
  section.insert_or_assign("c.jar", FileEntry{std::nullopt, "sha1only", 0});
  section.insert_or_assign("d.jar", FileEntry{std::string(), std::nullopt, 0});
  section.insert_or_assign("../../evil.jar", FileEntry{"EE", std::nullopt, 0});
  section.insert_or_assign("/etc/passwd", FileEntry{"FF", std::nullopt, 0});
  std::vector<integrity::IntegrityTarget> targets;
  integrity::collect_targets(targets, "/g/mods", section, integrity::NamePrefix::Launcher);
  // The prefix goes on the last part of the name, so x/a.jar becomes x/qh_a.jar, and it is added
  // even where the name already has it: qh_b.jar becomes qh_qh_b.jar. The vectors are compared in
  // order, and x/a.jar comes first as it was inserted, not sorted by name.
  EXPECT_EQ(targets, (std::vector<integrity::IntegrityTarget>{{"/g/mods/x/qh_a.jar", "AA"},
                                                              {"/g/mods/qh_qh_b.jar", "BB"}}));
  targets.clear();
  integrity::collect_targets(targets, "/h/libraries", section, integrity::NamePrefix::None);
  EXPECT_EQ(targets, (std::vector<integrity::IntegrityTarget>{{"/h/libraries/x/a.jar", "AA"},
                                                              {"/h/libraries/qh_b.jar", "BB"}}));
}

class IntegrityRun : public ::testing::Test {
 protected:
  // Declared first because the members below build their paths from it, and members are
  // initialised in order of declaration.
  TempDir m_dir;
  fs::path m_home = m_dir.path() / "home";
  fs::path m_game = m_dir.path() / "game";
  qh_hash::cache::HashCache m_cache{m_dir.path() / "home/.hash_cache.json"};
  qh_rt::Runtime m_rt;

  // The digest function reads a file, so the content goes through a temporary folder of its own
  // and leaves nothing in the folders under test. The result is dereferenced unchecked: hashing is
  // expected to succeed here.
  static std::string sha256_of(const std::string& content) {
    TempDir dir;
    spit(dir.path() / "f", content);
    return *qh_hash::digest::digest_file_blocking(dir.path() / "f", qh_hash::digest::HashAlgorithm::Sha256);
  }
  // The parameter is unsigned char because std::toupper is undefined for negative values of a
  // plain char.
  static std::string upper(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }

  // Each manifest entry is one case for the run. FileEntry takes the SHA-256 first, then the
  // SHA-1, then the size; a size of 0 does not make a file count as wrong, since good.jar has four
  // bytes and is kept.
  std::shared_ptr<integrity::IntegrityContext> make_context() {
    auto c = std::make_shared<integrity::IntegrityContext>();
    c->home_dir = m_home;
    c->game_dir = m_game;
    // A plain pointer to the fixture's cache: the context must not be used after the fixture is
    // gone.
    c->hash_cache = &m_cache;
    auto& m = c->manifest;
    m.client = qh_sync::ManifestClientEntry{std::nullopt, std::nullopt, sha256_of("client"), 0};
    m.libraries.insert_or_assign("good.jar", FileEntry{sha256_of("good"), std::nullopt, 0});
    m.libraries.insert_or_assign("bad.jar", FileEntry{sha256_of("good"), std::nullopt, 0});
    m.libraries.insert_or_assign("missing.jar", FileEntry{sha256_of("x"), std::nullopt, 0});
    // Seen from the libraries folder this name leads to outside.jar in the home folder, whose
    // bytes do not match the digest. Were the name followed, that file would be deleted.
    m.libraries.insert_or_assign("../outside.jar", FileEntry{sha256_of("other"), std::nullopt, 0});
    m.mods.insert_or_assign("x/a.jar", FileEntry{sha256_of("mod a"), std::nullopt, 0});
    m.mods.insert_or_assign("b.jar", FileEntry{upper(sha256_of("mod b")), std::nullopt, 0});
    m.mods.insert_or_assign("sha1.jar", FileEntry{std::nullopt, "00", 0});
    // The digest does not match the file on disk, yet the file must survive: config entries are
    // not part of the check.
    m.config.insert_or_assign("c.json", FileEntry{sha256_of("other"), std::nullopt, 0});
    return c;
  }

  // Managed mods lie on disk under the qh_ prefix while the manifest names them without it. No
  // file is written for missing.jar, so a run also meets a target that is absent, which must not
  // fail it.
  void lay_out_files() {
    spit(m_home / "client/client.jar", "client");
    spit(m_home / "libraries/good.jar", "good");
    spit(m_home / "libraries/bad.jar", "tampered");
    spit(m_home / "outside.jar", "not ours");
    spit(m_game / "mods/x/qh_a.jar", "tampered");
    spit(m_game / "mods/qh_b.jar", "mod b");
    spit(m_game / "mods/qh_sha1.jar", "unchecked");
    spit(m_game / "mods/user.jar", "player's own");
    spit(m_game / "config/c.json", "unchecked");
  }

  // Blocks until the check has finished, so a test can look at the files and the marker straight
  // after.
  std::expected<void, SyncError> run(std::shared_ptr<integrity::IntegrityContext> c, double now) {
    return m_rt.block_on(integrity::run_scheduled_check(std::move(c), now));
  }
};

TEST_F(IntegrityRun, DeletesOnlyMismatchingSignedFilesInsideTheirFolders) {
  lay_out_files();
  auto c = make_context();
  // A mismatch is handled by deleting the file, not by an error: the run succeeds although two
  // files are wrong.
  ASSERT_TRUE(run(c, kT).has_value());

  EXPECT_TRUE(fs::exists(m_home / "client/client.jar"));
  EXPECT_TRUE(fs::exists(m_home / "libraries/good.jar"));
  EXPECT_FALSE(fs::exists(m_home / "libraries/bad.jar"));
  EXPECT_FALSE(fs::exists(m_game / "mods/x/qh_a.jar"));
  EXPECT_TRUE(fs::exists(m_game / "mods/qh_b.jar"));  // digest differs only in letter case
  EXPECT_TRUE(fs::exists(m_game / "mods/qh_sha1.jar"));
  EXPECT_TRUE(fs::exists(m_game / "mods/user.jar"));
  EXPECT_TRUE(fs::exists(m_game / "config/c.json"));
  EXPECT_EQ(slurp(m_home / "outside.jar"), "not ours");  // the climbing name is skipped
  // The time is written out as whole milliseconds, not in the exponent form that check_due would
  // also accept.
  EXPECT_EQ(slurp(m_home / ".integrity_last_check"), "1700000000000");
  // The fresh digests went to the cache.
  EXPECT_TRUE(m_cache.get(qh_hash::cache::cache_key(m_home / "libraries/good.jar"), 4,
                          qh_paths::node::stat(m_home / "libraries/good.jar")->mtime_ms,
                          qh_hash::digest::HashAlgorithm::Sha256)
                  .has_value());
}

TEST_F(IntegrityRun, RunsOncePerSevenDays) {
  lay_out_files();
  auto c = make_context();
  ASSERT_TRUE(run(c, kT).has_value());
  // The first run deleted this file. It is put back so that each later run has something to delete
  // if it does check.
  spit(m_home / "libraries/bad.jar", "tampered");

  ASSERT_TRUE(run(c, kT + 7 * kDay - 1).has_value());  // not due: nothing checked
  EXPECT_TRUE(fs::exists(m_home / "libraries/bad.jar"));
  // A run that is not due leaves the marker as it was. Moving it forward would postpone the weekly
  // check with every call.
  EXPECT_EQ(slurp(m_home / ".integrity_last_check"), "1700000000000");

  ASSERT_TRUE(run(c, kT + 7 * kDay).has_value());
  EXPECT_FALSE(fs::exists(m_home / "libraries/bad.jar"));
  // 1700000000000 + 604800000: the marker takes the time of the run that did the check.
  EXPECT_EQ(slurp(m_home / ".integrity_last_check"), "1700604800000");

  // A marker in the future (a clock set back) is not due.
  spit(m_home / "libraries/bad.jar", "tampered");
  spit(m_home / ".integrity_last_check", "1800000000000");
  ASSERT_TRUE(run(c, kT + 30 * kDay).has_value());
  EXPECT_TRUE(fs::exists(m_home / "libraries/bad.jar"));
}

TEST_F(IntegrityRun, CancelledCheckWritesNoMarkerAndDeletesNothing) {
  lay_out_files();
  auto c = make_context();
  // Cancelled before the start, so the outcome does not depend on timing. Without a marker the
  // next run is still due and makes up for this one.
  c->cancel.cancel();
  auto r = run(c, kT);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<SyncError::Cancelled>());
  EXPECT_FALSE(fs::exists(m_home / ".integrity_last_check"));
  EXPECT_TRUE(fs::exists(m_home / "libraries/bad.jar"));
}

TEST_F(IntegrityRun, AHomeThatDoesNotExistYetGetsItsMarker) {
  // A first run: nothing installed, the home folder not made yet.
  auto c = make_context();
  // None of the manifest's files exists here, and the marker's folder has to be created before the
  // marker can be written.
  c->home_dir = m_home / "not-yet";
  ASSERT_TRUE(run(c, kT).has_value());
  EXPECT_EQ(slurp(c->home_dir / ".integrity_last_check"), "1700000000000");
  ASSERT_TRUE(run(c, kT + kDay).has_value());
  EXPECT_EQ(slurp(c->home_dir / ".integrity_last_check"), "1700000000000") << "the next run is not due";
}

}  // namespace

}  // namespace QH_TEST_FILE
