#include "qh_addons/operations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "addons_stand.hpp"
#include "qh_addons/reconcile.hpp"
#include "qh_log/capture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_addons::test;
using qh_addons::service::AddonError;
using qh_addons::state::load_addons_state;

// Every file below a folder with its bytes (links as "-> target").
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so the snapshot stays within the
  // root.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto rel = std::filesystem::relative(it->path(), root).native();
    // Asked first, because is_regular_file follows links and would report a link to a file as the
    // file itself.
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path()).native();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      // Folders get an entry too, so an empty folder that was created or removed shows up in a
      // comparison.
      out[rel] = "<dir>";
    }
  }
  return out;
}

class Install : public AddonsStand {};

// Follows a complete install: both jars land under their prefixed names, the plain iris.jar goes
// away, no .part file remains and the record carries the listed name. "My Mod.jar" is requested as
// My%20Mod.jar but stored with its space.
TEST_F(Install, PlacesJarsRecordsAndReplacesThePlainCopy) {
  serve_list(Json::array({addon_entry("iris", Json::array({file_entry("iris.jar", "IRIS"), file_entry("My Mod.jar", "MY")}))}));
  serve_jar_bytes("iris.jar", "IRIS");
  serve_jar_bytes("My%20Mod.jar", "MY");
  write_file(mods() / "iris.jar", "old plain copy");

  ASSERT_TRUE(install("iris"));
  EXPECT_EQ(read_file(mods() / "qh_addon_iris.jar"), "IRIS");
  EXPECT_EQ(read_file(mods() / "qh_addon_My Mod.jar"), "MY");
  EXPECT_FALSE(std::filesystem::exists(mods() / "iris.jar"));
  EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_iris.jar.part"));
  EXPECT_EQ(requests_to("/api/addons/download/My%20Mod.jar"), 1u);
  const auto state = load_addons_state(m_context.data_dir);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].key, "iris");
  EXPECT_EQ(state[0].addon.name, "iris name");
  const auto p = percents();
  // At least three values, so some progress is reported between the opening 0 and the closing 100.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.front(), 0);
  EXPECT_EQ(p.back(), 100);

  // A second install finds both jars in place and downloads nothing.
  m_server->clear_log();
  ASSERT_TRUE(install("iris"));
  // The log was cleared just before, so this counts the second install alone.
  EXPECT_EQ(download_requests(), 0u);
}

// A slug missing from a verified list ends the install before the first progress report and before
// a write. The snapshot covers the whole scratch folder, state file included.
TEST_F(Install, NotListedTouchesNothing) {
  serve_list(Json::array({addon_entry("iris", Json::array())}));
  write_state(R"({"installed": {}})");
  const auto before = tree(m_dir);
  auto r = install("other");
  ASSERT_FALSE(r);
  EXPECT_EQ(qh_addons::service::to_string(r.error()), "Аддон не найден в подписанном списке");
  EXPECT_TRUE(percents().empty());
  EXPECT_EQ(tree(m_dir), before);
}

// An add-on without a files key is still a valid install: nothing is downloaded, progress goes
// straight from 0 to 100 and the record is written.
TEST_F(Install, NoFilesStillRecorded) {
  serve_list(Json::array({Json{{"slug", "empty"}}}));
  ASSERT_TRUE(install("empty"));
  EXPECT_EQ(percents(), (std::vector<std::uint8_t>{0, 100}));
  ASSERT_EQ(load_addons_state(m_context.data_dir).size(), 1u);
}

// The list is properly signed, but the file has no digest to check a download against. The jar is
// served all the same, so zero requests shows that the refusal comes before the download and not
// from a missing jar.
TEST_F(Install, FileWithoutDigestRefusedBeforeAnyRequest) {
  serve_list(Json::array({addon_entry("x", Json::array({Json{{"fileName", "x.jar"}, {"size", 1}}}))}));
  serve_jar_bytes("x.jar", "X");
  auto r = install("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(qh_addons::service::to_string(r.error()),
            "Отказ в загрузке addon x.jar: отсутствует ожидаемый хеш (требуется проверка целостности)");
  EXPECT_EQ(download_requests(), 0u);
  EXPECT_TRUE(load_addons_state(m_context.data_dir).empty());
}

// Files are handled in list order, and a bad name is met only when its turn comes. a.jar is
// therefore already in place when b.zip is refused, and it stays there without a state file being
// written.
TEST_F(Install, InvalidSecondNameKeepsTheFirstJarAndRecordsNothing) {
  serve_list(Json::array({addon_entry("x", Json::array({file_entry("a.jar", "A"), file_entry("b.zip", "B")}))}));
  serve_jar_bytes("a.jar", "A");
  auto r = install("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(qh_addons::service::to_string(r.error()), "Некорректное имя файла аддона: b.zip");
  EXPECT_EQ(read_file(mods() / "qh_addon_a.jar"), "A");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// A failed download must not cost the player the jar that was there. Each case breaks the transfer
// in another way, and afterwards the older jar is unchanged, the .part file is gone and nothing is
// recorded.
TEST_F(Install, TornDownloadLeavesTheOlderJar) {
  const std::string good(64 * 1024, 'g');
  serve_list(Json::array({addon_entry("x", Json::array({file_entry("x.jar", good)}))}));
  write_file(mods() / "qh_addon_x.jar", "older");

  // Pauses for 50 ms after 1000 of the 65536 bytes and then resets the connection, so the client
  // has part of the body when it breaks.
  Reply reset = Reply::text(200, good);
  reset.stall_after = 1000;
  reset.stall_for = 50ms;
  reset.reset_after = 1000;
  const struct {
    const char* name;
    Reply reply;
    std::string text_part;
  } cases[] = {
      {"reset mid-body", reset, ""},
      {"wrong bytes", Reply::text(200, std::string(64 * 1024, 'w')), "Hash mismatch for "},
      {"status", Reply::text(500, "no"), "status: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_jar("x.jar", c.reply);
    auto r = install("x");
    ASSERT_FALSE(r);
    // The kind is checked besides the text, so the three causes must arrive as the same Download
    // error.
    ASSERT_TRUE(r.error().is<AddonError::Download>());
    EXPECT_NE(qh_addons::service::to_string(r.error()).find(c.text_part), std::string::npos)
        << qh_addons::service::to_string(r.error());
    EXPECT_EQ(read_file(mods() / "qh_addon_x.jar"), "older");
    EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_x.jar.part"));
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }
}

class Listing : public AddonsStand {};

// No list is served, so the stand's 503 makes the listing fall back to the state file. Without a
// verified list nothing may be tidied: the plain and the stale jar both stay, unlike in
// TidiesModsAndRefreshesRecords.
TEST_F(Listing, FallbackShowsTheStateAndTouchesNothing) {
  write_state(R"({"installed": {"a": {"slug": "a", "files": [{"fileName": "a.jar", "size": -5}]}, "b": ["b.jar"]}})");
  write_file(mods() / "a.jar", "plain");
  write_file(mods() / "qh_addon_stale.jar", "stale");
  const auto before = tree(m_dir);
  const auto listing = list();
  EXPECT_TRUE(listing.from_local_state);
  const auto& entries = listing.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].addon.slug, "a");
  // The recorded size of -5 is shown as 0.
  EXPECT_EQ(entries[0].addon.files[0].size, 0);
  // This record is written as an array, and its entry is shown under the key it is recorded by,
  // not under the array's first value.
  EXPECT_EQ(entries[1].addon.slug, "b");
  for (const auto& e : entries) {
    EXPECT_TRUE(e.installed);
    EXPECT_TRUE(e.local_only);
  }
  EXPECT_EQ(tree(m_dir), before);
}

// With nothing installed, an outage and a verified list without add-ons both give no
// entries; only the first is marked as coming from the local state.
TEST_F(Listing, AnEmptyAnswerTellsAnOutageFromAnEmptyList) {
  const struct {
    const char* name;
    std::optional<Reply> list;  // none: the signed empty list
    bool state_file;
    bool from_local_state;
  } cases[] = {
      {"server down, no state file", Reply::text(503, "down"), false, true},
      {"server down, empty state file", Reply::text(503, "down"), true, true},
      {"bad signature", Reply::text(200, R"({"addons": [], "signature": "AAAA"})"), false, true},
      {"unsigned", Reply::text(200, R"({"addons": []})"), false, true},
      {"verified list without add-ons", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so the row alone decides whether a state file exists.
    std::filesystem::remove(state_file());
    if (c.state_file) write_state(R"({"installed": {}})");
    if (c.list) {
      serve_list_reply(*c.list);
    } else {
      serve_list(Json::array());
    }
    const auto listing = list();
    EXPECT_TRUE(listing.entries.empty());
    // A list that fails verification counts like an outage: the answer is marked as local although
    // the server replied with 200.
    EXPECT_EQ(listing.from_local_state, c.from_local_state);
  }
}

// With a verified list and no game running, listing also cleans up. A plain copy takes the
// prefixed name if that is free, prefixed jars that no listed add-on names are deleted, and
// records are brought up to date from the list.
TEST_F(Listing, TidiesModsAndRefreshesRecords) {
  serve_list(Json::array({addon_entry("a", Json::array({file_entry("x.jar", "X")})),
                          addon_entry("b", Json::array({file_entry("y.jar", "Y")}))}));
  write_state(R"({"installed": {"gone": {"slug": "gone"}, "a": {"slug": "a", "name": "old"}}})");
  write_file(mods() / "x.jar", "plain x");           // migrated
  write_file(mods() / "y.jar", "plain y");           // stays: prefixed name taken
  write_file(mods() / "qh_addon_y.jar", "prefixed y");
  write_file(mods() / "qh_addon_old.jar", "stale");  // deleted
  write_file(mods() / "player.jar", "mine");

  const auto listing = list();
  EXPECT_FALSE(listing.from_local_state);
  const auto& entries = listing.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].installed);
  // The jar of b is on disk but has no record, and a jar alone does not make an add-on installed.
  EXPECT_FALSE(entries[1].installed);
  EXPECT_FALSE(entries[0].local_only);
  // The whole folder is compared, so player.jar, which has no prefix and is not listed, is shown
  // to be left alone.
  EXPECT_EQ(tree(mods()), (std::map<std::string, std::string>{{"qh_addon_x.jar", "plain x"},
                                                              {"y.jar", "plain y"},
                                                              {"qh_addon_y.jar", "prefixed y"},
                                                              {"player.jar", "mine"}}));
  const auto state = load_addons_state(m_context.data_dir);
  ASSERT_EQ(state.size(), 1u);  // refreshed "a", and "gone" dropped with it
  EXPECT_EQ(state[0].addon.name, "a name");
}

// The jar's length decides whether a record counts: a jar shorter than its size is not installed,
// a longer one is. The full text has 13 bytes, so the 5-byte cut fails. One bad jar of two is
// enough to make the add-on not installed.
TEST_F(Listing, ARecordCountsOnlyWhileItsJarsAreWhole) {
  const std::string jar = "the whole jar";
  serve_list(Json::array({addon_entry("a", Json::array({file_entry("a.jar", jar), file_entry("b.jar", jar)}))}));
  // The record repeats the listed files exactly, so the jars on disk are the only thing that
  // differs between cases.
  const std::string state = Json{{"installed", Json{{"a", addon_entry("a", Json::array({file_entry("a.jar", jar),
                                                                                     file_entry("b.jar", jar)}))}}}}
                                .dump();
  struct {
    const char* name;
    std::optional<std::string> second;  // mods/qh_addon_b.jar; none: absent
    bool installed;
  } cases[] = {
      {"whole", jar, true},
      {"longer (another version)", jar + " and more", true},
      {"empty, as a power cut can leave it", "", false},
      {"cut short", jar.substr(0, 5), false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty slate; write_file below creates the mods folder again.
    std::filesystem::remove_all(mods());
    write_state(state);
    write_file(mods() / "qh_addon_a.jar", jar);
    // Absent and empty are separate cases: without a value the file is not created at all.
    if (c.second) write_file(mods() / "qh_addon_b.jar", *c.second);
    const auto entries = list().entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].installed, c.installed);
  }
}

// While the game runs the plain jar keeps its name, but the stale prefixed jar is still deleted,
// so the running game holds back the migration and not the cleanup.
TEST_F(Listing, NoMigrationWhileTheGameRuns) {
  serve_list(Json::array({addon_entry("a", Json::array({file_entry("x.jar", "X")}))}));
  write_file(mods() / "x.jar", "plain");
  write_file(mods() / "qh_addon_z.jar", "stale");
  // The context's is_game_running callback reads this flag, so it has to be set before list is
  // called.
  m_game_running = true;
  (void)list();
  EXPECT_EQ(tree(mods()), (std::map<std::string, std::string>{{"x.jar", "plain"}}));
}

// A record that is no longer listed is dropped from the file only together with a refresh of
// another record. Here there is nothing to refresh, so "gone" is not shown but stays in the file
// byte for byte.
TEST_F(Listing, UnrefreshedStateIsNotWritten) {
  serve_list(Json::array());
  const std::string text = R"({"installed": {"gone": {"slug": "gone"}}})";
  write_state(text);
  const auto listing = list();
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_FALSE(listing.from_local_state);
  EXPECT_EQ(read_file(state_file()), text);
}

class Removal : public AddonsStand {};

TEST_F(Removal, KeepsSharedJarsAndDropsTheRecord) {
  write_state(R"({"installed": {
      "a": {"slug": "a", "files": [{"fileName": "shared.jar"}, {"fileName": "own.jar"}]},
      "b": {"slug": "b", "files": [{"fileName": "shared.jar"}]}}})");
  write_file(mods() / "qh_addon_shared.jar", "s");
  write_file(mods() / "qh_addon_own.jar", "o");
  write_file(mods() / "own.jar", "old plain");
  ASSERT_TRUE(remove("a"));
  EXPECT_EQ(tree(mods()), (std::map<std::string, std::string>{{"qh_addon_shared.jar", "s"}}));
  const auto state = load_addons_state(m_context.data_dir);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].key, "b");
  // The record already names the files, so removal works without asking the server for the list.
  EXPECT_EQ(requests_to("/api/addons"), 0u);
}

// The record of a has no files, so the names come from the server's list instead, and both copies
// of x.jar are deleted. The record of c stays, which leaves one.
TEST_F(Removal, NamesFromTheListWhenTheStateHasNone) {
  serve_list(Json::array({addon_entry("a", Json::array({file_entry("x.jar", "X")}))}));
  write_state(R"({"installed": {"a": {"slug": "a", "files": []}, "c": {"slug": "c"}}})");
  write_file(mods() / "qh_addon_x.jar", "x");
  write_file(mods() / "x.jar", "x");
  ASSERT_TRUE(remove("a"));
  EXPECT_TRUE(tree(mods()).empty());
  EXPECT_EQ(load_addons_state(m_context.data_dir).size(), 1u);

  // Neither installed nor listed: nothing deleted, still a success.
  write_file(mods() / "qh_addon_x.jar", "x");
  ASSERT_TRUE(remove("unknown"));
  // The jar belongs to the listed add-on a, but the slug asked for was another one, so it stays.
  EXPECT_EQ(tree(mods()).size(), 1u);
}

// The record must outlive a removal that stops halfway, so that it still names the files left
// behind. The first jar is already deleted when the second fails, and it is not put back.
TEST_F(Removal, FailedUnlinkKeepsTheState) {
  const std::string text = R"({"installed": {"a": {"slug": "a", "files": [{"fileName": "one.jar"}, {"fileName": "two.jar"}]}}})";
  write_state(text);
  write_file(mods() / "qh_addon_one.jar", "1");
  // A folder with something inside cannot be unlinked, which forces the failure without relying on
  // file permissions.
  std::filesystem::create_directories(mods() / "qh_addon_two.jar" / "inside");
  auto r = remove("a");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<AddonError::Io>());
  const std::string shown = qh_addons::service::to_string(r.error());
  EXPECT_NE(shown.find(", unlink '" + (mods() / "qh_addon_two.jar").string() + "'"), std::string::npos) << shown;
  EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_one.jar"));
  EXPECT_TRUE(std::filesystem::exists(mods() / "qh_addon_two.jar" / "inside"));
  EXPECT_EQ(read_file(state_file()), text);
}

// Names from the signed list and from a hand-edited state file that are not bare jar
// names touch nothing on disk. ("../x.jar" and "/tmp/x.jar" stand for the add-on name
// x.jar, whose jars are only ever mods/qh_addon_x.jar and mods/x.jar.)
TEST_F(Removal, HostileNamesTouchNothingOutsideAddonNames) {
  // A signed list never carries a control character (its text would not verify); a
  // hand-edited state file may.
  const std::vector<std::string> hostile = {"..", ".", "../x.jar", "/tmp/x.jar", "x.txt", "sub/.."};
  Json files = Json::array();
  for (const auto& n : hostile) files.push_back(Json{{"fileName", n}, {"size", 1}, {"sha256", std::string(64, '0')}});
  serve_list(Json::array({addon_entry("evil", files)}));
  Json state_files = Json::array();
  for (const auto& n : hostile) state_files.push_back(Json{{"fileName", n}});
  // The length is given because a plain C string would end at the zero byte and leave just "a";
  // the six are a, the zero byte, the dot and jar.
  state_files.push_back(Json{{"fileName", std::string("a\0.jar", 6)}});
  write_state(Json{{"installed", Json{{"evil", Json{{"slug", "evil"}, {"files", state_files}}}}}}.dump());

  // The file that "../x.jar" would reach if it were resolved from mods.
  write_file(m_dir / "game" / "x.jar", "outside");
  write_file(mods() / "x.txt", "player text");
  write_file(mods() / "player.jar", "player jar");
  std::filesystem::create_directories(mods() / "sub");
  const auto state_before = read_file(state_file());
  // The state file is kept out of the snapshot, since removal is expected to change it. It is put
  // back for the operations and deleted again before the final comparison.
  std::filesystem::remove(state_file());
  const auto before = tree(m_dir);
  write_file(state_file(), state_before);

  (void)list();
  auto installed = install("evil");
  ASSERT_FALSE(installed);
  // Installing stops with an error at a bad name, while the removal below passes such names over
  // and succeeds.
  EXPECT_TRUE(installed.error().is<AddonError::InvalidFileName>());
  ASSERT_TRUE(remove("evil"));
  EXPECT_EQ(download_requests(), 0u);

  std::filesystem::remove(state_file());
  EXPECT_EQ(tree(m_dir), before);
}

// A listed or recorded name that is not a plain jar name is never reduced to its
// last component: listing, removing and reconciling pass it over with a WARN line,
// and the player's own mods/x.jar is neither renamed nor deleted.
TEST_F(Removal, EveryOperationPassesOverANameThatIsNotAPlainJarName) {
  // Cut down to their last component, these would all come out as x.jar, by way of a subfolder, a
  // parent folder, an absolute path, a backslash or a drive letter. That is the player's own file,
  // so such a cut would show up as a renamed or deleted jar.
  const std::vector<std::string> hostile = {"sub/x.jar", "../x.jar", (mods() / "x.jar").string(), "dir\\x.jar",
                                            "C:x.jar"};
  const std::vector<std::string> operations = {"list", "remove", "reconcile"};
  for (const auto& name : hostile) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(name + " / " + operation);
      // Rebuilt for each of the 15 pairs of name and operation, so what one operation did cannot
      // hide the effect of the next.
      std::filesystem::remove_all(mods());
      write_file(mods() / "x.jar", "mine");
      serve_list(Json::array({addon_entry("evil", Json::array({file_entry(name, "X")}))}));
      write_state(Json{{"installed", Json{{"evil", Json{{"slug", "evil"}, {"files", Json::array({Json{{"fileName", name}}})}}}}}}.dump());
      // Created after the setup and just before the operation, so the warning found below comes
      // from that operation.
      qh_log::LogCapture log;
      if (operation == "list") {
        (void)list();
      } else if (operation == "remove") {
        ASSERT_TRUE(remove("evil"));
      } else {
        auto done = m_rt.block_on(qh_addons::service::reconcile_addons(
            m_context, m_dir / "game", [](const qh_addons::service::ReconcileProgress&) {}, qh_rt::CancellationToken()));
        ASSERT_TRUE(done) << qh_addons::service::to_string(done.error());
      }
      EXPECT_EQ(tree(mods()), (std::map<std::string, std::string>{{"x.jar", "mine"}}));
      EXPECT_TRUE(log.contains("[WARN] [IPC] Refused addon file name")) << operation;
      // The server has no jar for these names, but the count would include a request answered with
      // 404, so not even an attempt is made.
      EXPECT_EQ(download_requests(), 0u);
    }
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
