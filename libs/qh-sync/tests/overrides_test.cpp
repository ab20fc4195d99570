/*
 * Checks the parts of the overrides step one by one: names and addresses, cleaning, planning and
 * downloading. A plan compares the signed manifest with the files on disk, joined_changes() merges
 * its sections into one list without double targets, and run_downloads() passes each change to
 * download_worker(), which reports progress through a shared context. Mods and resource packs
 * carry a qh_ prefix on disk but not in the manifest, and this is how cleaning and planning tell
 * the launcher's files from the player's.
 */
#include "qh_sync/overrides.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qh_sync/parallel.hpp"
#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::OverrideSection;
using qh_sync::SyncError;
using qh_sync::overrides::OverrideChange;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, so sizes and digests match the manifest on every platform.
// The stream is a temporary and closes at the end of its statement, so the file is complete before
// the next call.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(OverrideNames, LocalNamesAndAddresses) {
  struct Case {
    OverrideSection section;
    std::string base;
    std::string key;
    std::string local;
    std::string url;
  };
  // The prefix goes on the last part of the key, and a key that already starts with qh_ gets a
  // second one, so two keys never share a local name. Addresses drop the slashes that end the base
  // but keep those within the key, even doubled. Other characters are encoded byte by byte: "+"
  // becomes %2B and the two UTF-8 bytes D1 8F become %D1%8F, while ~!'()*-._ stay. Files of the
  // Other section sit directly under /override/.
  const Case cases[] = {
      {OverrideSection::Mods, "https://h", "x.jar", "qh_x.jar", "https://h/override/mods/x.jar"},
      {OverrideSection::Mods, "https://h", "extra/x.jar", "extra/qh_x.jar", "https://h/override/mods/extra/x.jar"},
      {OverrideSection::Mods, "https://h", "qh_x.jar", "qh_qh_x.jar", "https://h/override/mods/qh_x.jar"},
      {OverrideSection::Mods, "https://h//", "Fancy Mod+1.jar", "qh_Fancy Mod+1.jar",
       "https://h/override/mods/Fancy%20Mod%2B1.jar"},
      {OverrideSection::Resourcepacks, "https://h/", "pack.zip", "qh_pack.zip",
       "https://h/override/resourcepacks/pack.zip"},
      {OverrideSection::Config, "https://h", "sodium/opt ions.json", "sodium/opt ions.json",
       "https://h/override/config/sodium/opt%20ions.json"},
      {OverrideSection::Other, "https://h", "options.txt", "options.txt", "https://h/override/options.txt"},
      {OverrideSection::Other, "https://h", "a//b", "a//b", "https://h/override/a//b"},
      {OverrideSection::Config, "https://h", "\xD1\x8F#?%~!'()*-._.txt", "\xD1\x8F#?%~!'()*-._.txt",
       "https://h/override/config/%D1%8F%23%3F%25~!'()*-._.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qh_sync::overrides::local_file_name(c.section, c.key), c.local) << c.key;
    EXPECT_EQ(qh_sync::overrides::override_url(c.base, c.section, c.key), c.url) << c.key;
  }
}

class Overrides : public SessionStand {
 protected:
  fs::path game() const { return m_session->game_dir; }
};

TEST_F(Overrides, RemovesOnlyObsoleteLauncherFiles) {
  qh_sync::FileSection mods;
  // The entries are left blank because cleaning goes by names alone: the key a.jar protects
  // qh_a.jar, whatever the file holds.
  mods.insert_or_assign("a.jar", qh_sync::FileEntry{});
  qh_sync::FileSection packs;
  packs.insert_or_assign("p.zip", qh_sync::FileEntry{});
  struct Case {
    std::string path;  // under the game folder
    bool removed;
  };
  const Case cases[] = {
      {"mods/qh_a.jar", false},        // still listed
      {"mods/qh_b.jar", true},         // obsolete
      {"mods/qh_addon_c.jar", false},  // an add-on
      {"mods/user.jar", false},        // the player's
      {"mods/a.jar", false},           // the player's, same key
      {"mods/QH_b.jar", false},        // prefix is case-sensitive
      {"resourcepacks/qh_p.zip", false},
      {"resourcepacks/qh_old.zip", true},
      {"resourcepacks/mine.zip", false},
      {"config/qh_b.jar", false},      // config is never cleaned
      {"qh_top.jar", false},           // nor the game folder itself
  };
  for (const auto& c : cases) write(game() / c.path, "x");
  // Both this folder and the link below bear the prefix and are not listed, so by name they would
  // be obsolete. Their kind is what keeps them.
  fs::create_directories(game() / "mods" / "qh_d");
  fs::create_symlink(game() / "mods" / "user.jar", game() / "mods" / "qh_link.jar");
  qh_sync::FileManifest manifest;
  manifest.mods = mods;
  manifest.resourcepacks = packs;
  auto r = qh_sync::overrides::remove_obsolete_files(*m_session, manifest);
  ASSERT_TRUE(r) << r.error().to_string();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(game() / c.path), c.removed) << c.path;
  EXPECT_TRUE(fs::is_directory(game() / "mods" / "qh_d"));
  EXPECT_TRUE(fs::is_symlink(game() / "mods" / "qh_link.jar"));

  // A missing folder is success; a file where the folder should be cannot be listed.
  fs::remove_all(game() / "mods");
  EXPECT_TRUE(qh_sync::overrides::remove_obsolete_in_dir(mods, game() / "mods"));
  write(game() / "mods", "not a folder");
  // The error text has to name the call that failed, so a folder that cannot be listed is not
  // mistaken for a failed removal.
  auto listed = qh_sync::overrides::remove_obsolete_in_dir(mods, game() / "mods");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is<SyncError::Io>());
  EXPECT_NE(listed.error().to_string().find("scandir"), std::string::npos) << listed.error().to_string();
}

TEST_F(Overrides, PlansDownloadsRunsThemAndReportsProgress) {
  const std::string kept = "kept mod";
  const std::string fresh = "fresh content";
  auto manifest = sample_manifest();
  // The digest of kept.jar is given in upper case while its file is up to date. It must not be
  // planned, so digests are compared without regard to letter case.
  manifest["mods"] = {{"kept.jar", {{"sha256", upper(qh_testkit::sha256_hex(kept))}, {"size", 8}}},
                      {"new mod.jar", {{"sha256", qh_testkit::sha256_hex(fresh)}, {"size", 13}}},
                      {"stale.jar", {{"sha256", qh_testkit::sha256_hex(fresh)}, {"size", 13}}}};
  manifest["config"] = {{"sub/c.toml", {{"sha256", qh_testkit::sha256_hex(fresh)}, {"size", 13}}},
                        {"unsigned.txt", {{"sha256", ""}, {"size", 3}}}};
  manifest["other"] = {{"mods/qh_stale.jar", {{"sha256", qh_testkit::sha256_hex(fresh)}, {"size", 13}}},
                       {"../escape.txt", {{"sha256", qh_testkit::sha256_hex(fresh)}, {"size", 13}}}};
  const std::string body = signed_body(manifest);
  m_server->set_handler([&](const Request& r) {
    if (r.target == "/meta/manifest") return Reply::text(200, body);
    return Reply::text(200, fresh);
  });
  write(game() / "mods" / "qh_kept.jar", kept);
  write(game() / "mods" / "qh_stale.jar", "old");
  // The player's file bears the very name of a key. Planning must look for "qh_new mod.jar"
  // instead and leave this one alone.
  write(game() / "mods" / "new mod.jar", "the player's own");
  // On disk 0 bytes, in the manifest 3, yet this file is not planned: an entry without a digest is
  // left out, which is why one configuration change remains below.
  write(game() / "config" / "unsigned.txt", "");

  auto plan = m_rt.block_on(qh_sync::overrides::plan_overrides(m_session));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_FALSE(plan->mods_missing);
  std::vector<std::string> mods;
  for (const auto& c : plan->mods) mods.push_back(c.local_name);
  EXPECT_EQ(mods, (std::vector<std::string>{"qh_new mod.jar", "qh_stale.jar"}));
  ASSERT_EQ(plan->config.size(), 1u);
  EXPECT_EQ(plan->config[0].url, base_url() + "/override/config/sub/c.toml");
  ASSERT_EQ(plan->other.size(), 2u);  // the escaping name is planned and refused later

  // mods/qh_stale.jar of "other" is the same file as the mods entry: downloaded once.
  auto changes = qh_sync::overrides::joined_changes(*plan, game());
  // 2 mods, 1 configuration file and 2 others make 5; the shared target is counted once, which
  // leaves 4.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes.back().name, "../escape.txt");

  // The context takes its total from the joined list, so it is made after joining. From the plan's
  // sections the total would be 5 and the progress could not reach it.
  auto context = qh_sync::overrides::make_download_context(m_session, changes.size());
  auto worker = [context](const OverrideChange& c) { return qh_sync::overrides::download_worker(context, c); };
  // CollectAll lets the other three downloads finish although one is refused; up to four run at
  // once.
  auto batch = m_rt.block_on(qh_sync::parallel::run_downloads(changes, 4,
                                                              qh_sync::parallel::FailureMode::CollectAll, worker));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->completed.size(), 3u);
  ASSERT_EQ(batch->failed.size(), 1u);
  EXPECT_TRUE(batch->failed[0].second.is<SyncError::UnsafePath>());
  // The key "../escape.txt" would land one level above the game folder, so that is where to look.
  EXPECT_FALSE(fs::exists(game().parent_path() / "escape.txt"));
  EXPECT_EQ(read_file(game() / "mods" / "qh_new mod.jar"), fresh);
  EXPECT_EQ(read_file(game() / "mods" / "new mod.jar"), "the player's own");
  EXPECT_EQ(read_file(game() / "config" / "sub" / "c.toml"), fresh);
  std::set<std::uint64_t> counts;
  {
    std::lock_guard lock(m_progress_mutex);
    // The refused file sends no report, so the counts stop at 3 of 4. They are gathered in a set
    // because parallel downloads may finish in any order.
    ASSERT_EQ(m_progress.size(), 3u);
    for (const auto& p : m_progress) {
      EXPECT_EQ(p.phase, qh_sync::SyncPhase::InstallingMods);
      EXPECT_EQ(p.total, 4u);
      counts.insert(p.done);
    }
  }
  EXPECT_EQ(counts, (std::set<std::uint64_t>{1, 2, 3}));
  std::size_t encoded = 0;
  for (const auto& r : m_server->requests()) encoded += r.target == "/override/mods/new%20mod.jar" ? 1 : 0;
  EXPECT_EQ(encoded, 1u);

  // Planned again: everything is up to date (the refused name stays planned).
  auto again = m_rt.block_on(qh_sync::overrides::plan_overrides(m_session));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->mods.empty());
  EXPECT_TRUE(again->config.empty());
  // mods/qh_stale.jar now matches its digest. The refused file was never written, so it still
  // differs from the manifest.
  EXPECT_EQ(again->other.size(), 1u);
}

TEST_F(Overrides, MissingModsFolderAndFailedFetch) {
  m_server->set_handler([](const Request&) { return Reply::text(503, "down"); });
  auto failed = m_rt.block_on(qh_sync::overrides::plan_overrides(m_session));
  ASSERT_FALSE(failed);
  // Without a manifest there is nothing to compare, so the failed request becomes the plan's own
  // error.
  EXPECT_TRUE(failed.error().is<SyncError::Api>());

  const std::string body = signed_body(sample_manifest());
  m_server->set_handler([&](const Request&) { return Reply::text(200, body); });
  auto plan = m_rt.block_on(qh_sync::overrides::plan_overrides(m_session));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_TRUE(plan->mods_missing);
  // The missing folder sets the flag but does not empty the list: each mod is still planned, here
  // the one of the sample manifest.
  ASSERT_EQ(plan->mods.size(), 1u);
  EXPECT_EQ(plan->mods[0].local_name, "qh_sodium.jar");
}

}  // namespace

}  // namespace QH_TEST_FILE
