/*
 * Covers the way of native libraries from downloaded archives into one flat folder. The first
 * tests call the unpacking and cleaning functions directly on temporary folders, with archives
 * built by the test itself. The NativesStep tests run the whole step against the stand's server,
 * then judge it by the files left, the request log and the progress reports. What links one run to
 * the next is the .natives-manifest file: a run that finds it matching the published set downloads
 * nothing, so the tests alter it, delete libraries beside it or cut runs short to see when the set
 * is rebuilt.
 */
#include "qh_sync/natives_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "game_stand.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using qh_testkit::ZipItem;
namespace fs = std::filesystem;

// Sorts because a directory iterator gives no promised order. Subfolders and temporaries show up
// too, so comparing the whole list also proves that nothing extra was left. It looks at one level
// only.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(NativeArchive, TakesOnlyNativeFilesFlat) {
  struct Case {
    const char* name;
    std::vector<ZipItem> entries;
    std::vector<std::string> written;
    // Entries unpacked, not files left: in the last case two entries share the base name x.so, so
    // the count is 2 while one file remains.
    std::uint64_t count;
  };
  // The end of the name decides, in any letter case: "libfoo.so.1" is passed over, but a file
  // called just ".so" is taken, for which std::filesystem would report no extension. A backslash
  // parts folders as a slash does. The expected names stand in byte order, as listing() returns
  // them, so "LWJGL.DLL" comes before "libq.JnIlIb".
  const std::vector<Case> cases = {
      {"a jar of one library",
       {{"META-INF/MANIFEST.MF", "m"}, {"org/lwjgl/", ""}, {"windows/x64/org/lwjgl/lwjgl.dll", "dll"}},
       {"lwjgl.dll"},
       1},
      {"letter case kept", {{"LWJGL.DLL", "x"}, {"a\\b\\libq.JnIlIb", "y"}}, {"LWJGL.DLL", "libq.JnIlIb"}, 2},
      {"no native extension", {{"libfoo.so.1", "x"}, {"libfoo", "y"}, {"x.", "z"}, {"dir/.so", "w"}}, {".so"}, 1},
      {"climbing name lands inside", {{"../../evil.dll", "x"}}, {"evil.dll"}, 1},
      {"no native library", {{"README", "x"}}, {}, 0},
      {"later entry of one base name wins", {{"a/x.so", "first"}, {"b/x.so", "second"}}, {"x.so"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_sync::testing::TempDir dir;
    // The archive lies beside the target folder, not in it, so that listing() sees only what was
    // unpacked.
    const fs::path archive = dir.path() / "n.jar";
    qh_sync::testing::spit(archive, qh_testkit::make_zip(c.entries));
    fs::create_directories(dir.path() / "natives");
    auto n = qh_sync::natives::extract_native_archive(archive, dir.path() / "natives");
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, c.count);
    EXPECT_EQ(listing(dir.path() / "natives"), c.written);
  }
  // The table compares names only. This part checks the bytes: a library already in the folder is
  // replaced by the one from the archive.
  qh_sync::testing::TempDir dir;
  qh_sync::testing::spit(dir.path() / "natives" / "x.so", "old");
  qh_sync::testing::spit(dir.path() / "n.jar", qh_testkit::make_zip({{"b/x.so", "second"}}));
  ASSERT_TRUE(qh_sync::natives::extract_native_archive(dir.path() / "n.jar", dir.path() / "natives"));
  EXPECT_EQ(qh_sync::testing::slurp(dir.path() / "natives" / "x.so"), "second");
}

TEST(NativeArchive, FailuresLeaveNothingUnderTheFinalName) {
  qh_sync::testing::TempDir dir;
  fs::create_directories(dir.path() / "natives");
  // Not an archive: the reader's text, nothing written.
  qh_sync::testing::spit(dir.path() / "bad.jar", "not a zip at all, just some bytes");
  // The two failures must stay distinguishable: unreadable content gives Other, while a file that
  // cannot be opened gives Io.
  auto bad = qh_sync::natives::extract_native_archive(dir.path() / "bad.jar", dir.path() / "natives");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<SyncError::Other>());
  auto missing = qh_sync::natives::extract_native_archive(dir.path() / "absent.jar", dir.path() / "natives");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<SyncError::Io>());
  // A damaged entry (wrong CRC-32): the copy fails, no file and no temporary stays.
  qh_sync::testing::write_raw_zip(dir.path() / "crc.jar", {{"lib/ok.so", "fine"}, {"lib/broken.so", "data", std::nullopt, 1u}});
  auto broken = qh_sync::natives::extract_native_archive(dir.path() / "crc.jar", dir.path() / "natives");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<SyncError::Other>());
  // The good entry comes first and stays: a later failure does not undo what was already unpacked.
  // Neither broken.so nor a temporary for it may appear here.
  EXPECT_EQ(listing(dir.path() / "natives"), (std::vector<std::string>{"ok.so"}));
}

TEST(NativeArchive, AnArchiveBeyondItsBoundsWritesNothing) {
  struct Case {
    const char* name;
    qh_sync::zipx::ExtractLimits limits;
    const char* error;  // empty: unpacked
  };
  // Each archive has 3 entries and 6 + 6 = 12 bytes. A bound of 11 is one byte short and a cap of
  // 2 is one entry short, while 12 and 3 are accepted, so both bounds are inclusive.
  const std::vector<Case> cases = {
      {"declared sizes add up past the bound", {.total_bytes = 11, .entries = 10}, "archive unpacks to more than 11 bytes"},
      {"more entries than the cap", {.total_bytes = 100, .entries = 2}, "archive holds 3 entries, more than 2"},
      {"exactly at both bounds", {.total_bytes = 12, .entries = 3}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_sync::testing::TempDir dir;
    fs::create_directories(dir.path() / "natives");
    // The folder entry counts as an entry; the two libraries make 12 bytes.
    qh_sync::testing::spit(dir.path() / "n.jar", qh_testkit::make_zip({{"lib/", ""}, {"lib/a.so", "aaaaaa"}, {"lib/b.so", "bbbbbb"}}));
    auto n = qh_sync::natives::extract_native_archive(dir.path() / "n.jar", dir.path() / "natives", c.limits);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(n) << n.error().to_string();
      // The folder entry counts towards the cap but not towards the result: 3 entries, 2
      // libraries.
      EXPECT_EQ(*n, 2u);
      continue;
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().to_string(), c.error);
    // The first library alone, 6 bytes, would fit under either bound, so an empty folder shows
    // that the bounds are checked before the first write.
    EXPECT_TRUE(listing(dir.path() / "natives").empty());
  }
}

TEST(NativeArchive, TwoArchivesWithOneBaseNameAtOnceNeverMixAFile) {
  qh_sync::testing::TempDir dir;
  fs::create_directories(dir.path() / "natives");
  // Each content repeats a single letter, so any blend of the two differs from both strings. The
  // size gives the two writers time to overlap.
  const std::string a(512 * 1024, 'a');
  const std::string b(512 * 1024, 'b');
  qh_sync::testing::spit(dir.path() / "a.jar", qh_testkit::make_zip({{"x/libsame.so", a}}));
  qh_sync::testing::spit(dir.path() / "b.jar", qh_testkit::make_zip({{"y/libsame.so", b}}));
  // The overlap depends on thread timing, hence several rounds. From the second round on, the
  // library already exists, so replacing it is exercised as well.
  for (int round = 0; round < 10; ++round) {
    // The results are dropped because either thread may finish last; the test judges only the file
    // that remains.
    std::thread first([&] { (void)qh_sync::natives::extract_native_archive(dir.path() / "a.jar", dir.path() / "natives"); });
    std::thread second([&] { (void)qh_sync::natives::extract_native_archive(dir.path() / "b.jar", dir.path() / "natives"); });
    first.join();
    second.join();
    const std::string got = qh_sync::testing::slurp(dir.path() / "natives" / "libsame.so");
    EXPECT_TRUE(got == a || got == b) << "mixed content in round " << round;
    EXPECT_EQ(listing(dir.path() / "natives"), (std::vector<std::string>{"libsame.so"}));
  }
}

TEST(NativesCleaning, RemovesNativeFilesAndMarkersOnly) {
  qh_sync::testing::TempDir dir;
  // "libx.SO" must go, as the extension is matched in any letter case, and both dot files are
  // markers. The text file and the jar must stay.
  for (const char* name : {"lwjgl.dll", "README.TXT", "libx.SO", ".natives-manifest", ".macos-signed", "old.jar"}) {
    qh_sync::testing::spit(dir.path() / name, "x");
  }
  // The name contains ".so" but does not end in it, and it is a folder.
  fs::create_directories(dir.path() / "sub.so.d");
  qh_sync::natives::remove_stale_natives(dir.path());
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"README.TXT", "old.jar", "sub.so.d"}));
  qh_sync::natives::remove_stale_natives(dir.path() / "absent");  // nothing to list: nothing happens
}

// Fixture for the whole step. run() waits for it to end and hands the error back instead of
// failing, so a test can expect either outcome.
class NativesStep : public GameStand {
 protected:
  std::expected<void, SyncError> run() {
    return m_rt.block_on(qh_sync::natives::sync_natives(m_session, std::nullopt));
  }
  fs::path natives() const { return home() / "natives"; }
};

TEST_F(NativesStep, InstallsTheSetThenDoesNothingWhileItHolds) {
  qh_testkit::GameShape shape;
  shape.native_archives = 6;
  use_game(shape);
  qh_sync::testing::spit(natives() / "stale.so", "old");
  ASSERT_TRUE(run());
  expect_published("natives/");
  EXPECT_FALSE(fs::exists(natives() / "stale.so"));
  // Archives are gone, the marker holds the set.
  EXPECT_FALSE(fs::exists(natives() / "org/lwjgl/lwjgl0-natives-linux.jar"));
  // The expected marker is computed from the published list with the step's own selection and text
  // functions. A change of the text format therefore does not break this check, but a marker made
  // from another selection does.
  auto list = qh_sync::libraries::parse_libraries_response(m_game.libraries.dump());
  EXPECT_EQ(read_file(natives() / ".natives-manifest"),
            qh_sync::natives::natives_manifest_text(
                qh_sync::natives::select_natives(list->libraries, qh_sync::natives::kOsName, qh_sync::natives::kArchName)));
  auto reports = progress();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].stage, "Нативные библиотеки");
  EXPECT_EQ(reports[0].detail, "Проверка библиотек...");
  // The first report announces the check and is skipped here. The rest are sorted because their
  // order is not demanded, only that each count from 1 to 6 comes exactly once.
  std::vector<std::uint64_t> done;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, 6u);
    EXPECT_EQ(reports[i].phase, qh_sync::SyncPhase::DownloadingMods);
    done.push_back(reports[i].done);
  }
  std::ranges::sort(done);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));

  // Unchanged (a final line end aside): no manifest, no archive, files not touched.
  write_file(natives() / ".natives-manifest", read_file(natives() / ".natives-manifest") + "\n");
  // The deleted library is a probe: had the run unpacked anything, it would be back. A missing
  // file does not unsettle a matching marker, whereas an empty one does, as the last test shows.
  fs::remove(natives() / "liblwjgl0.so");
  m_server->clear_log();
  fresh();
  ASSERT_TRUE(run());
  EXPECT_EQ(requests_to("/meta/manifest"), 0u);
  EXPECT_FALSE(fs::exists(natives() / "liblwjgl0.so"));
}

TEST_F(NativesStep, FailedDownloadWritesNoMarkerAndTheNextRunRebuilds) {
  qh_testkit::GameShape shape;
  shape.native_archives = 2;
  use_game(shape);
  // This marker must not outlive the failed run. The folder no longer holds the set it describes,
  // and if a later list matched it, the rebuild would be skipped.
  qh_sync::testing::spit(natives() / ".natives-manifest", "old set");
  answer("/files/natives/org/lwjgl/lwjgl1-natives-linux.jar", [](const Request&) { return Reply::text(500, "no"); });
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<SyncError::VerifiedDownload>()) << failed.error().to_string();
  EXPECT_FALSE(fs::exists(natives() / ".natives-manifest"));

  {
    // The answers are shared with the server's handler, so they are changed under the mutex.
    // Clearing them brings the published archive back.
    std::lock_guard lock(m_answers_mutex);
    m_answers.clear();
  }
  fresh();
  ASSERT_TRUE(run());
  expect_published("natives/");
  EXPECT_TRUE(fs::exists(natives() / ".natives-manifest"));
}

TEST_F(NativesStep, ArchiveMissingFromTheSignedManifestIsRefusedOnlyWhenNeeded) {
  auto manifest = m_game.manifest;
  // The library list still names the archives, only the manifest loses them. It is signed again so
  // that the refusal comes from the absent entry and not from a bad signature.
  manifest["natives"] = nlohmann::ordered_json::object();
  m_game.manifest = *signer().sign_manifest(manifest);
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Нативная библиотека org/lwjgl/lwjgl0-natives-linux.jar отсутствует в подписанном манифесте — отказ "
            "(fail-closed)");
  for (const auto& r : m_server->requests()) EXPECT_FALSE(r.target.starts_with("/files/natives/")) << r.target;

  // No native of this platform: nothing removed, nothing written.
  qh_testkit::GameShape none;
  none.native_archives = 0;
  use_game(none);
  qh_sync::testing::spit(natives() / "old.so", "x");
  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::exists(natives() / "old.so"));
  EXPECT_FALSE(fs::exists(natives() / ".natives-manifest"));
}

TEST_F(NativesStep, LeavesNoArchiveFolderAndRemovesWhatACutOffRunLeft) {
  qh_testkit::GameShape shape;
  shape.native_archives = 2;
  use_game(shape);
  // A run cut off during its downloads and unpacking.
  write_file(natives() / ".native-Ab12Cd", "half a library");
  // Half an archive under its final name: its mere presence must not be taken for a finished
  // download.
  write_file(natives() / "org/lwjgl/lwjgl1-natives-linux.jar", "half an archive");
  write_file(natives() / ".native-notours", "the player's");
  write_file(natives() / "org/keep/my.txt", "the player's");
  ASSERT_TRUE(run());
  expect_published("natives/");
  EXPECT_FALSE(fs::exists(natives() / ".native-Ab12Cd"));
  // Only folders left empty go: org/lwjgl disappears, while org stays because it holds
  // keep/my.txt.
  EXPECT_FALSE(fs::exists(natives() / "org/lwjgl")) << "the archives' folders go with them";
  EXPECT_EQ(read_file(natives() / ".native-notours"), "the player's");
  EXPECT_EQ(read_file(natives() / "org/keep/my.txt"), "the player's");

  // Left while the marker holds: removed too, without any download.
  write_file(natives() / ".native-Zz99Yy", "half a library");
  m_server->clear_log();
  fresh();
  ASSERT_TRUE(run());
  // Equal counts mean that the library list was all the run asked for: no manifest and no archive.
  EXPECT_EQ(m_server->request_count(), requests_to("/meta/libraries"));
  EXPECT_FALSE(fs::exists(natives() / ".native-Zz99Yy"));
}

TEST_F(NativesStep, AFinishedArchiveNeverTakesTheFolderOfOneStillOnItsWay) {
  qh_testkit::GameShape shape;
  // Both archives belong in org/lwjgl. Removing that folder once the first is done would pull it
  // from under the second.
  shape.native_archives = 2;
  use_game(shape);
  // The second archive's answer comes late: the first is fetched, unpacked and
  // removed meanwhile, while the second's folder waits for its bytes.
  const std::string late = "/files/natives/org/lwjgl/lwjgl1-natives-linux.jar";
  answer(late, [this](const Request& r) {
    Reply reply = m_game.serve(r);
    reply.head_delay = std::chrono::milliseconds(400);
    return reply;
  });
  ASSERT_TRUE(run());
  expect_published("natives/");
  // The final files alone would not reveal the trouble, since a second attempt would repair them.
  // The request count does.
  EXPECT_EQ(requests_to(late), 1u) << "the second archive had to be fetched again";
  EXPECT_FALSE(fs::exists(natives() / "org"));
}

TEST_F(NativesStep, AnEmptyLibraryUnderTheMarkerMeansTheSetIsInstalledAgain) {
  ASSERT_TRUE(run());
  // As a power cut leaves a file whose data never reached the disk.
  write_file(natives() / "liblwjgl0.so", "");
  m_server->clear_log();
  fresh();
  ASSERT_TRUE(run());
  expect_published("natives/");
  EXPECT_GT(m_server->request_count(), requests_to("/meta/libraries"));
}

}  // namespace

}  // namespace QH_TEST_FILE
