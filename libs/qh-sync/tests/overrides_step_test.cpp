/*
 * Runs the step that brings mods, resource packs, configuration and other files in the game folder
 * to their published state. Each test prepares the folder, runs the step and reads the route from
 * the request log: addresses under /override/ mean single files, those under /public/ mean whole
 * ZIP archives. Two files on disk carry state between runs: .manifest_timestamp in the home folder
 * and the kInstallPending mark in the game folder. Across both routes the tests check that the
 * player's own files and the qh_addon_ mods survive, and that edited configuration is replaced
 * only when the version changed or an installation was left unfinished.
 */
#include "qh_sync/overrides_step.hpp"

#include <gtest/gtest.h>

#include "game_stand.hpp"
#include "qh_sync/integrity.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
namespace fs = std::filesystem;

class OverridesStep : public GameStand {
 protected:
  // version_changed stays false unless a test is about it, because true is what allows
  // configuration to be replaced.
  std::expected<void, SyncError> run(bool version_changed = false) {
    return m_rt.block_on(qh_sync::overrides::sync_overrides(m_session, std::nullopt, version_changed));
  }
  // Puts every published override file in place, as a synchronised game folder holds them.
  void install_published() {
    // The names are paths from m_dir, so the prefix picks the game folder's files and leaves out
    // those published elsewhere, such as natives/.
    for (const auto& [name, bytes] : m_game.expected)
      if (name.starts_with("game/")) write_file(m_dir / name, bytes);
  }
  // Counts a whole route by its prefix, whereas requests_to() takes one exact address.
  std::size_t requests_under(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }
  fs::path mods() const { return game_dir() / "mods"; }
};

TEST_F(OverridesStep, ChoosesTheMethodByTheShareOfChangedFiles) {
  struct Case {
    int changed;  // of 10 counted (5 mods, 5 resource packs)
    bool zip;
  };
  // The two cases sit on either side of the limit: 3 of 10 changed files are fetched one by one, 4
  // of 10 switch to archives.
  for (const Case c : {Case{3, false}, Case{4, true}}) {
    SCOPED_TRACE(c.changed);
    qh_testkit::GameShape shape;
    shape.mods = 5;
    use_game(shape);
    // The previous round left a full folder and a timestamp. Without removing both, the timestamp
    // check below could pass on the old file.
    fs::remove_all(game_dir());
    fs::remove(home() / ".manifest_timestamp");
    install_published();
    for (int i = 0; i < c.changed; ++i) write_file(mods() / ("qh_mods" + std::to_string(i) + ".jar"), "changed");
    m_server->clear_log();
    ASSERT_TRUE(run());
    expect_published("game/");
    // Two archives are enough while the version is unchanged; the test below, which starts without
    // a mods folder, takes four.
    EXPECT_EQ(requests_under("/public/"), c.zip ? 2u : 0u);
    EXPECT_EQ(requests_under("/override/"), c.zip ? 0u : static_cast<std::size_t>(c.changed));
    EXPECT_EQ(read_file(home() / ".manifest_timestamp"), "1700000000");
    // The downloaded archive must not stay in the home folder after unpacking.
    EXPECT_FALSE(fs::exists(home() / "mods.zip"));
  }
}

TEST_F(OverridesStep, MissingModsFolderTakesEveryArchive) {
  // Nothing is installed beforehand, and version_changed is false. The absence of the mods folder
  // alone makes the step take configuration and the other files too.
  ASSERT_TRUE(run());
  expect_published("game/");
  for (const char* zip : {"/public/mods.zip", "/public/resourcepacks.zip", "/public/config.zip", "/public/other.zip"}) {
    EXPECT_EQ(requests_to(zip), 1u) << zip;
  }
  // The key with a subfolder: the file name gets the prefix, and the integrity check finds it.
  EXPECT_TRUE(fs::exists(mods() / "extra" / "qh_mods1.jar"));
  auto manifest = m_rt.block_on(m_session->manifest());
  std::vector<qh_sync::integrity::IntegrityTarget> targets;
  qh_sync::integrity::collect_targets(targets, mods(), manifest->mods, qh_sync::integrity::NamePrefix::Launcher);
  ASSERT_EQ(targets.size(), 2u);
  // Index 1 follows the manifest's order. Sorted by name, "extra/mods1.jar" would come before
  // "mods0.jar".
  EXPECT_EQ(targets[1].path, mods() / "extra" / "qh_mods1.jar");
}

TEST_F(OverridesStep, NothingChangedMeansNoRequestAndNoTimestamp) {
  install_published();
  write_file(mods() / "qh_addon_x.jar", "add-on");
  write_file(mods() / "my.jar", "player's");
  // A folder with the launcher's prefix that the manifest does not list; cleaning must pass over
  // it because it is not a file.
  fs::create_directories(mods() / "qh_old");
  // This one has to go even though the run downloads nothing, so cleaning must not depend on there
  // being changes.
  write_file(mods() / "qh_obsolete.jar", "no longer listed");
  write_file(game_dir() / "config" / "config0.txt", "edited by the player");
  m_server->clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(requests_under("/override/") + requests_under("/public/"), 0u);
  // The timestamp belongs to runs that installed something. A run without changes leaves it
  // unwritten.
  EXPECT_FALSE(fs::exists(home() / ".manifest_timestamp"));
  EXPECT_TRUE(fs::exists(mods() / "qh_addon_x.jar"));
  EXPECT_TRUE(fs::exists(mods() / "my.jar"));
  EXPECT_TRUE(fs::is_directory(mods() / "qh_old"));
  EXPECT_FALSE(fs::exists(mods() / "qh_obsolete.jar"));
  // Configuration is replaced only after a version change.
  EXPECT_EQ(read_file(game_dir() / "config" / "config0.txt"), "edited by the player");
}

TEST_F(OverridesStep, ExtraKeyByTheManifestMethodAndVersionChangeReplacesConfig) {
  qh_testkit::GameShape shape;
  shape.mods = 4;
  use_game(shape);
  install_published();
  fs::remove(mods() / "extra" / "qh_mods3.jar");
  write_file(mods() / "qh_addon_x.jar", "add-on");
  write_file(game_dir() / "config" / "config0.txt", "edited");
  // The changed version brings configuration into the comparison. Two of 16 is 12.5 percent, well
  // below the 3 of 10 that still went file by file above.
  ASSERT_TRUE(run(true));
  // 2 changes of 16 counted: file by file.
  EXPECT_EQ(requests_under("/public/"), 0u);
  // The address uses the manifest key as it stands; only the file on disk is called
  // extra/qh_mods3.jar.
  EXPECT_EQ(requests_to("/override/mods/extra/mods3.jar"), 1u);
  EXPECT_EQ(requests_to("/override/config/config0.txt"), 1u);
  expect_published("game/");
  EXPECT_TRUE(fs::exists(mods() / "qh_addon_x.jar"));
  bool keyed = false;
  // Progress names a file by its key, folder included and without the prefix. All reports are
  // searched, as their order is not part of the check.
  for (const auto& p : progress()) keyed = keyed || (p.stage == "extra/mods3.jar" && p.phase == qh_sync::SyncPhase::InstallingMods);
  EXPECT_TRUE(keyed);
}

TEST_F(OverridesStep, NetworkFailureFallsBackOnceCancellationNever) {
  install_published();
  write_file(mods() / "qh_mods0.jar", "changed");
  // One failing file is enough to leave the single-file route. The archive then brings the right
  // content, so the run as a whole succeeds.
  answer("/override/mods/mods0.jar", [](const Request&) { return Reply::text(503, "down"); });
  ASSERT_TRUE(run());
  EXPECT_EQ(requests_to("/public/mods.zip"), 1u);
  expect_published("game/mods/");
  // Fallback success writes no timestamp.
  EXPECT_FALSE(fs::exists(home() / ".manifest_timestamp"));

  write_file(mods() / "qh_mods0.jar", "changed again");
  // Cancels from inside the answer, so that the step meets the 503 and the cancellation together.
  // Cancellation must win; otherwise the step would start on the archives as it did above.
  answer("/override/mods/mods0.jar", [this](const Request&) {
    m_cancel.cancel();
    return Reply::text(503, "down");
  });
  m_server->clear_log();
  fresh();
  auto cancelled = run();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().to_string();
  EXPECT_EQ(requests_under("/public/"), 0u);
}

TEST_F(OverridesStep, ZipMethodArchivesAndAddresses) {
  install_published();
  write_file(mods() / "qh_addon_x.jar", "add-on");
  write_file(mods() / "my.jar", "player's");
  fs::create_directories(mods() / "qh_old");
  // mods.zip under another published name; resource packs only 10 bytes.
  auto manifest = m_game.manifest;
  manifest["zips"]["mods.zip"]["url"] = "/public/mods-v2.zip";
  const std::string tiny = "0123456789";
  // The address names another host, yet the request is expected at the test server: the host given
  // in the manifest is not followed.
  manifest["zips"]["resourcepacks.zip"] = {{"sha256", qh_testkit::sha256_hex(tiny)}, {"size", 10},
                                           {"url", "https://elsewhere.example/resourcepacks.zip"}};
  // The same bytes under a new path, so the digest and size already in the manifest still hold for
  // them.
  m_game.by_path["/public/mods-v2.zip"] = m_game.by_path["/public/mods.zip"];
  m_game.by_path["/public/resourcepacks.zip"] = tiny;
  m_game.manifest = *signer().sign_manifest(manifest);
  fresh();
  write_file(game_dir() / "resourcepacks" / "qh_pack.zip", "kept");
  // Called directly, so that the share of changed files has no say in the choice of route.
  ASSERT_TRUE(m_rt.block_on(qh_sync::overrides::apply_zip_overrides(m_session, false)));
  EXPECT_EQ(requests_to("/public/mods-v2.zip"), 1u);
  EXPECT_EQ(requests_to("/public/resourcepacks.zip"), 1u);
  EXPECT_EQ(requests_under("/public/config"), 0u);
  // Ten bytes are fewer than the 22 of the smallest ZIP. Such an archive is fetched but treated as
  // having nothing to install, so even a file with the launcher's prefix stays.
  EXPECT_TRUE(fs::exists(game_dir() / "resourcepacks" / "qh_pack.zip"));
  EXPECT_TRUE(fs::exists(mods() / "qh_addon_x.jar"));
  EXPECT_TRUE(fs::exists(mods() / "my.jar"));
  EXPECT_TRUE(fs::is_directory(mods() / "qh_old"));
  EXPECT_FALSE(fs::exists(home() / "mods.zip"));
  EXPECT_FALSE(fs::exists(home() / "resourcepacks.zip"));

  // An empty archive (22 bytes) removes the launcher's files and writes nothing.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');  // end record only
  ASSERT_EQ(empty.size(), 22u);
  // This entry has no url, so the archive is served from the default path, /public/mods.zip.
  manifest["zips"]["mods.zip"] = {{"sha256", qh_testkit::sha256_hex(empty)}, {"size", 22}};
  m_game.by_path["/public/mods.zip"] = empty;
  m_game.manifest = *signer().sign_manifest(manifest);
  fresh();
  ASSERT_TRUE(m_rt.block_on(qh_sync::overrides::apply_zip_overrides(m_session, false)));
  EXPECT_FALSE(fs::exists(mods() / "qh_mods0.jar"));
  EXPECT_TRUE(fs::exists(mods() / "qh_addon_x.jar"));

  // No signed digest: refused before any request, named.
  manifest["zips"].erase("mods.zip");
  m_game.manifest = *signer().sign_manifest(manifest);
  fresh();
  // Cleared after fresh() so that the zero below speaks only of the refused call.
  m_server->clear_log();
  auto refused = m_rt.block_on(qh_sync::overrides::apply_zip_overrides(m_session, false));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<SyncError::FetchOrUnpack>());
  EXPECT_TRUE(refused.error().to_string().starts_with("Не удалось скачать/распаковать mods.zip: ")) << refused.error().to_string();
  EXPECT_EQ(requests_under("/public/"), 0u);
}

TEST_F(OverridesStep, AFirstInstallCutOffAfterModsGetsItsConfigurationLater) {
  // The first installation stops at one of the later archives, mods/ already made.
  for (const char* cut : {"/public/resourcepacks.zip", "/public/config.zip", "/public/other.zip"}) {
    SCOPED_TRACE(cut);
    fs::remove_all(game_dir());
    answer(cut, [](const Request&) { return Reply::text(500, "cut"); });
    fresh();
    // After this failure mods/ exists, so its absence can no longer tell the next run that the
    // installation is unfinished. The kInstallPending mark has to carry that.
    ASSERT_FALSE(run());
    ASSERT_TRUE(fs::is_directory(mods()));
    {
      std::lock_guard lock(m_answers_mutex);
      m_answers.clear();
    }
    fresh();
    // Runs with version_changed false, yet the configuration must arrive: an unfinished
    // installation counts as a first one until it succeeds.
    ASSERT_TRUE(run());
    expect_published("game/");
    EXPECT_FALSE(fs::exists(game_dir() / qh_sync::overrides::kInstallPending));

    // Installed: the player's configuration is theirs from now on.
    write_file(game_dir() / "config" / "config0.txt", "edited by the player");
    // A changed mod gives the run real work, so the edited configuration is kept by rule and not
    // because the run had nothing to do.
    write_file(mods() / "qh_mods0.jar", "changed");
    fresh();
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(game_dir() / "config" / "config0.txt"), "edited by the player");
    expect_published("game/mods/");
  }
}

TEST_F(OverridesStep, AnInstallationWithoutTheMarkKeepsThePlayersConfiguration) {
  // A game folder synchronised before the mark existed, or by a finished installation.
  install_published();
  write_file(game_dir() / "config" / "config0.txt", "edited by the player");
  write_file(mods() / "qh_mods0.jar", "changed");
  // With no mark in the folder, the installation counts as finished. The changed mod is fetched
  // and the edited configuration is not.
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(game_dir() / "config" / "config0.txt"), "edited by the player");
  EXPECT_EQ(requests_under("/override/config/"), 0u);
}

TEST_F(OverridesStep, StartsByRemovingWhatACutOffStepLeft) {
  // Everything is already in place, so the leftovers must go even though no download is needed.
  install_published();
  const std::vector<fs::path> leftovers = {
      home() / "mods.zip", home() / "config.zip", home() / "other.zip", home() / "resourcepacks.zip",
      home() / "mods_backup.zip.tmp",
      home() / "mods_backup.zip.tmp.k3x9qz",  // the ZIP writer's own temporary
      mods() / ".qh-part.qh_mods0.jar.Ab12Cd",
      game_dir() / "config" / "sub" / ".qh-part.x.toml.Zz99Yy",
      game_dir() / ".qh-part.other0.txt.q1w2e3",
  };
  for (const auto& path : leftovers) write_file(path, "left by a cut-off run");
  // Not of the step's making: kept.
  const std::vector<fs::path> kept = {
      home() / "mods_backup.zip", game_dir() / "config" / ".hidden.toml.abcdef", mods() / "my.jar",
      game_dir() / "saves" / ".qh-part.level.dat.abcdef", game_dir() / "config" / ".qh-part.",
      home() / "mods_backup.zip.tmp.k3x9q", home() / "mods_backup.zip.tmp.k3x9qz7", home() / "mods_backup.zip.tmp.k3-9qz",
      home() / "mods_backup.zip.tmpk3x9qz",
  };
  for (const auto& path : kept) write_file(path, "the player's");
  // A link under the writer's pattern is not of its making: neither it nor what it leads to goes.
  fs::create_symlink(m_dir / "outside" / "x", home() / "mods_backup.zip.tmp.l1nk00");
  write_file(m_dir / "outside" / "x", "outside");
  fs::create_directory_symlink(m_dir / "outside", game_dir() / "config" / "linked");
  write_file(m_dir / "outside" / ".qh-part.y.toml.abcdef", "outside");
  fs::create_symlink(m_dir / "outside" / "x", game_dir() / "config" / ".qh-part.link.abcdef");

  ASSERT_TRUE(run());
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(read_file(path), "the player's") << path;
  EXPECT_TRUE(fs::exists(m_dir / "outside" / ".qh-part.y.toml.abcdef")) << "a linked folder is not entered";
  // is_symlink() asks about the link itself, whereas exists() would follow it and answer for the
  // target.
  EXPECT_TRUE(fs::is_symlink(game_dir() / "config" / ".qh-part.link.abcdef")) << "a link is not ours";
  EXPECT_TRUE(fs::is_symlink(home() / "mods_backup.zip.tmp.l1nk00"));
  EXPECT_EQ(read_file(m_dir / "outside" / "x"), "outside");
  expect_published("game/");
}

}  // namespace

}  // namespace QH_TEST_FILE
