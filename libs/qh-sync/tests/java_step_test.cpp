#include "qh_sync/java_step.hpp"

#include <gtest/gtest.h>

#include "game_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using qh_testkit::ZipItem;
namespace fs = std::filesystem;

// The install time is handed to the step, so the marker can be compared byte for byte.
constexpr const char* kTime = "2026-01-02T03:04:05.678Z";

class JavaStep : public GameStand {
 protected:
  // Publishes this archive as the Java runtime (signed digest included).
  void publish_java(const std::vector<ZipItem>& items) {
    // The archive's bytes, digest and size come from this one string and must be published
    // together: a manifest that still described the former archive would make the step refuse the
    // new one.
    const std::string archive = qh_testkit::make_zip(items);
    const std::string name(qh_sync::java::archive_name());
    m_game.by_path["/public/" + name] = archive;
    auto manifest = m_game.manifest;
    manifest["java"] = {{name, {{"fileName", name}, {"sha256", qh_testkit::sha256_hex(archive)}, {"size", archive.size()}}}};
    // The content has changed, so the manifest needs a new signature. The dereference expects
    // signing to succeed.
    m_game.manifest = *signer().sign_manifest(manifest);
  }
  // Without system_java the function object stays empty, so the step gets no probe for an
  // installed Java at all; with it, the probe answers yes at once.
  std::expected<void, SyncError> run(bool system_java = false) {
    std::function<asio::awaitable<bool>()> answer;
    if (system_java) answer = []() -> asio::awaitable<bool> { co_return true; };
    return m_rt.block_on(qh_sync::java::ensure_java(m_session, answer, kTime));
  }
  fs::path java() const { return home() / "java"; }
  // directory_iterator gives names in no fixed order, so they are sorted before a test compares
  // them. The home folder must exist, or the iterator throws.
  std::vector<std::string> home_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home())) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
  std::size_t java_requests() const { return requests_to("/public/" + std::string(qh_sync::java::archive_name())); }
};

TEST_F(JavaStep, InstallsTheRuntimeWithItsMarkerAndRunnablePrograms) {
  // A staging folder from an earlier run. The install has to remove it, which the check that the
  // home folder holds only "java" proves.
  write_file(home() / ".java-staging-old" / "x", "left by a crash");
  ASSERT_TRUE(run());
  expect_published("java/");
  EXPECT_EQ(read_file(java() / ".launcher-installed"),
            "{\n  \"installedBy\": \"Quendarholm Launcher\",\n  \"installedAt\": \"2026-01-02T03:04:05.678Z\",\n"
            "  \"version\": 21\n}");
  // The archive records no Unix modes; the programs are made runnable anyway.
  EXPECT_EQ(fs::status(java() / "bin" / "java").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // The mask perms::all keeps the nine read, write and execute bits and drops the special ones, so
  // the comparison with 0755 is exact.
  EXPECT_EQ(fs::status(java() / "lib" / "jspawnhelper").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // A plain data file gets no execute bit, so the step does not simply mark the whole tree as
  // runnable.
  EXPECT_EQ(fs::status(java() / "release").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(home_names(), (std::vector<std::string>{"java"}));
  auto reports = progress();
  // One report each for the check, the download and the unpacking, in that order.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].stage, "Java Runtime");
  EXPECT_EQ(reports[0].detail, "Проверка Java...");
  EXPECT_EQ(reports[1].stage, "jdk-21_linux-x64_bin.zip");
  EXPECT_EQ(reports[1].phase, qh_sync::SyncPhase::InstallingJava);
  EXPECT_EQ(reports[2].stage, "Распаковка Java...");

  // Present: nothing is fetched again, even with the rest of the runtime gone.
  fs::remove(java() / "release");
  // Emptied so that the counts below cover the second run alone.
  m_server->clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(java_requests(), 0u);
  EXPECT_EQ(requests_to("/meta/manifest"), 0u);
}

TEST_F(JavaStep, SystemJavaMeansNothingToDo) {
  ASSERT_TRUE(run(true));
  // No request of any kind: the probe is asked before the manifest is fetched.
  EXPECT_EQ(m_server->request_count(), 0u);
  EXPECT_FALSE(fs::exists(java()));
  // The report that Java is being checked is sent even when there is nothing to do.
  ASSERT_EQ(progress().size(), 1u);
}

// Ownership is decided by the marker being there, not by what it says: "{}" is enough for the old
// folder to be replaced without a backup.
TEST_F(JavaStep, OldFolderKeptAsBackupUnlessTheLauncherInstalledIt) {
  struct Case {
    const char* name;
    bool marker;
    bool backup;
  };
  for (const Case c : {Case{"someone else's folder", false, true}, Case{"the launcher's own folder", true, false}}) {
    SCOPED_TRACE(c.name);
    // Also removes the backup made by the case before, which would otherwise be counted again.
    fs::remove_all(home());
    write_file(java() / "lib" / "old.jar", "old");
    if (c.marker) write_file(java() / ".launcher-installed", "{}");
    fresh();
    ASSERT_TRUE(run());
    expect_published("java/");
    EXPECT_FALSE(fs::exists(java() / "lib" / "old.jar"));
    std::size_t backups = 0;
    for (const auto& name : home_names()) {
      // The backup's name goes on after this prefix, so it is found by prefix. Its content must be
      // the old folder, whole.
      if (!name.starts_with("java_backup_")) continue;
      ++backups;
      EXPECT_EQ(read_file(home() / name / "lib" / "old.jar"), "old");
    }
    EXPECT_EQ(backups, c.backup ? 1u : 0u);
  }
}

TEST_F(JavaStep, FirstJdkFolderInNameOrderBecomesJava) {
  // The archive lists 21.0.2 before 21.0.1, so getting "one" shows that the name decides and not
  // the order in the archive. The archive's own java folder is neither chosen nor in the way of
  // the target of the same name.
  publish_java({{"jdk-21.0.2/bin/java", "two"}, {"jdk-21.0.1/bin/java", "one"}, {"java/bin/java", "archive's own"}});
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(java() / "bin" / "java"), "one");
  EXPECT_EQ(home_names(), (std::vector<std::string>{"java"}));
}

// The signed size bounds the download: a longer body is refused before it is kept,
// whatever its digest. The session's bound refuses an archive that unpacks to more.
TEST_F(JavaStep, TheSignedSizeAndTheUnpackBoundAreKept) {
  const std::string name(qh_sync::java::archive_name());
  publish_java({{"jdk-21.0.5/bin/java", "0123456789"}});
  auto manifest = m_game.manifest;
  const std::uint64_t size = manifest["java"][name]["size"].get<std::uint64_t>();
  // The signed size is one byte less than the body while the digest still fits the body, so the
  // size alone causes the refusal.
  manifest["java"][name]["size"] = size - 1;
  m_game.manifest = *signer().sign_manifest(manifest);
  fresh();
  auto longer = run();
  ASSERT_FALSE(longer);
  EXPECT_NE(longer.error().to_string().find("Downloaded file size mismatch: expected " + std::to_string(size - 1)),
            std::string::npos)
      << longer.error().to_string();
  EXPECT_FALSE(fs::exists(home() / "java.zip"));
  EXPECT_FALSE(fs::exists(java()));

  publish_java({{"jdk-21.0.5/bin/java", "0123456789"}});
  fresh();
  // The program's text has ten bytes: a bound of 9 refuses it and a bound of 10, set further down,
  // lets it through, so the bound itself is allowed. It is set after fresh(), because a new
  // session starts with its default limits.
  m_session->limits.java.total_bytes = 9;
  auto unpacked = run();
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().to_string(), "archive unpacks to more than 9 bytes");
  EXPECT_FALSE(fs::exists(java()));

  fresh();
  m_session->limits.java.total_bytes = 10;
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(java() / "bin" / "java"), "0123456789");
}

TEST_F(JavaStep, FailuresLeaveTheOldRuntimeAndNoStaging) {
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;
    bool fetched;
  };
  // The first archive has a folder of another version and a plain file called jdk-21, and a file
  // does not count as the folder. An empty error text means that only the failure itself is
  // checked, not its wording.
  const std::vector<Case> cases = {
      {"no jdk-21 folder", [this] { publish_java({{"jdk-17/bin/java", "x"}, {"jdk-21", "a file"}}); },
       "В архиве Java не найден каталог jdk-21", true},
      {"a climbing entry", [this] { publish_java({{"jdk-21.0.5/bin/java", "x"}, {"../evil", "x"}}); }, "",
       true},
      {"no signed digest",
       [this] {
         // An empty java section, properly signed: the step finds no digest for the archive and
         // refuses before it sends a request.
         auto manifest = m_game.manifest;
         manifest["java"] = nlohmann::ordered_json::object();
         m_game.manifest = *signer().sign_manifest(manifest);
       },
       "Отказ в загрузке jdk-21_linux-x64_bin.zip: отсутствует ожидаемый хеш (требуется проверка целостности)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the game anew, so the archive and manifest of the case before do not carry over.
    use_game(qh_testkit::GameShape{});
    fs::remove_all(home());
    write_file(java() / "lib" / "kept.jar", "kept");
    fresh();
    // The new session has fetched nothing yet and the server reads m_game when it answers, so a
    // change made now is still seen by the run.
    c.publish();
    m_server->clear_log();
    auto failed = run();
    ASSERT_FALSE(failed);
    if (!c.error.empty()) {
      EXPECT_EQ(failed.error().to_string(), c.error);
    }
    EXPECT_EQ(java_requests(), c.fetched ? 1u : 0u);
    EXPECT_EQ(read_file(java() / "lib" / "kept.jar"), "kept");
    // The step stages inside the home folder, so "../evil" taken from the staging folder would
    // land here.
    EXPECT_FALSE(fs::exists(home() / "evil"));
    for (const auto& name : home_names()) EXPECT_FALSE(name.starts_with(".java-staging-")) << name;
    // An archive that arrived in full but could not be installed stays as java.zip; after a
    // refusal before the request there is none.
    EXPECT_EQ(fs::exists(home() / "java.zip"), c.fetched);
  }
}

TEST_F(JavaStep, OnlyAMarkedRuntimeWithItsFilesCountsAsInstalled) {
  struct Case {
    const char* name;
    std::string program;  // bin/java
    // No value means no marker file; an empty string means a marker file with nothing in it.
    std::optional<std::string> marker;
    bool backup;  // the old folder is not the launcher's: kept aside
  };
  // Counting as installed takes both a marker with content and a bin/java that is not empty.
  // Whether the old folder is kept aside depends only on the marker file existing, so the first
  // case alone makes a backup.
  const std::vector<Case> cases = {
      {"an unpacking cut off before the marker", "#!/bin/sh\n", std::nullopt, true},
      {"an empty marker (the launcher's folder all the same)", "#!/bin/sh\n", "", false},
      {"an empty program under the marker", "", qh_sync::java::marker_text(kTime), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    write_file(java() / "bin" / "java", c.program);
    if (c.marker) write_file(java() / ".launcher-installed", *c.marker);
    fresh();
    m_server->clear_log();
    ASSERT_TRUE(run());
    // Each case ends in one download, since none of the three folders passes as installed.
    EXPECT_EQ(java_requests(), 1u);
    expect_published("java/");
    EXPECT_EQ(read_file(java() / ".launcher-installed"), qh_sync::java::marker_text(kTime));
    std::size_t backups = 0;
    for (const auto& name : home_names()) backups += name.starts_with("java_backup_") ? 1 : 0;
    EXPECT_EQ(backups, c.backup ? 1u : 0u);
  }
}

TEST_F(JavaStep, AnInstalledRuntimeTakesAwayTheLeftoversOfACutOffInstall) {
  ASSERT_TRUE(run());
  // Cut off between the marker and the archive's removal, and an older staging folder.
  write_file(home() / "java.zip", "the archive");
  write_file(home() / ".java-staging-Ab12Cd" / "jdk-21" / "bin" / "java", "half");
  m_server->clear_log();
  fresh();
  // The leftovers are cleared on the path that finds Java present, with no download. A later start
  // therefore completes what the cut-off install did not.
  ASSERT_TRUE(run());
  EXPECT_EQ(java_requests(), 0u);
  EXPECT_EQ(home_names(), (std::vector<std::string>{"java"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
