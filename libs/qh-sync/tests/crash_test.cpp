// Kills of a synchronisation run at chosen moments: each killed run of a small
// synthetic game, followed by one clean run, must leave exactly the published files
// and the launcher's known state files, nothing else.
//
// The run goes on in a child process (this program started again with
// "--sync-child"), so that SIGKILL ends it as a crash or a closed laptop would;
// the stand-in serving the game lives in the test and picks the moments by the
// requests it sees.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_security/signature.hpp"
#include "qh_sync/run.hpp"
#include "qh_sync/client.hpp"
#include "qh_sync/steps.hpp"
#include "qh_testkit/game.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/signer.hpp"
#include "qh_testkit/test_certs.hpp"
#include "exact_tree.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildFlag = "--sync-child";

// What the child needs to reach the stand-in, in argument order.
struct Access {
  std::string base;
  std::string ca_file;
  std::string pin;
  std::string public_key;
  std::string asset_host;
};

// Given after the folders, the child runs as a player's account: as the user "nobody"
// when the test runs as root, whom no file's mode keeps out.
constexpr const char* kAsPlayer = "--as-player";
constexpr uid_t kNobody = 65534;

// The child: one synchronisation run of home and game, exit status 0 when it succeeded.
int child_main(int argc, char** argv) {
  if (argc == 10 && std::strcmp(argv[9], kAsPlayer) == 0) {
    --argc;
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 4;
      (void)::prctl(PR_SET_DUMPABLE, 1);  // the change of user cleared it; the leak check needs it
    }
  }
  if (argc != 9) return 2;
  const Access a{argv[2], argv[3], argv[4], argv[5], argv[6]};
  const fs::path home = argv[7];
  const fs::path game = argv[8];
  (void)qh_security::configure_public_key(a.public_key);
  qh_net::NetConfig cfg;
  cfg.api_base_url = a.base;
  cfg.extra_root_files = {a.ca_file};
  cfg.use_system_roots = false;
  cfg.trust = {{"quendarholm.test"}, "127.0.0.1"};
  cfg.pins = {a.pin, {"", "", ""}};
  cfg.publisher_hosts[2] = a.asset_host;
  auto api = qh_net::build_api_context(cfg);
  if (!api) return 3;
  qh_rt::Runtime rt;
  qh_sync::SessionTiming timing;
  timing.first_pause = 1ms;
  timing.max_pause = 2ms;
  auto cache = std::make_shared<qh_hash::cache::HashCache>(home / ".hash_cache.json");
  auto session = std::make_shared<qh_sync::SyncSession>(*api, home, game, cache, nullptr, qh_rt::CancellationToken{},
                                                        timing);
  qh_sync::pipeline::RunInputs in;
  in.game_dir = game;
  in.cancel = session->cancel;
  in.session = session;
  in.install_time = "2026-01-02T03:04:05.678Z";
  auto done = rt.block_on(qh_sync::pipeline::run_sync(std::move(in)));
  if (!done) {
    std::fprintf(stderr, "synchronisation failed: %s\n", done.error().to_string().c_str());
    return 1;
  }
  cache->save();  // as the launch does after the run
  return 0;
}

// A moment of the run: the n-th request that `matches` accepts, and the time after
// its arrival at which the child is killed; or, with `seen`, the first look at the
// folders (every few milliseconds) at which it holds.
struct KillPoint {
  const char* name;
  std::function<bool(const std::string&)> matches;
  int nth;
  std::chrono::milliseconds delay;
  std::function<bool()> seen = {};
};

// Regular files below the folder, recursively.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(it->path());
  }
  return out;
}

// The ZIP writer's own temporaries of the mods backup: "mods_backup.zip.tmp.XXXXXX".
std::vector<fs::path> backup_writer_temps(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("mods_backup.zip.tmp.")) out.push_back(it->path());
  }
  return out;
}

// Distinct bytes that no compression shrinks, so that packing them takes a while.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return out;
}

// The small game the kills are made in.
qh_testkit::GameShape first_version() {
  qh_testkit::GameShape shape;
  shape.native_archives = 2;
  shape.assets = 12;
  shape.mods = 3;
  shape.mod_size = 64 << 10;  // archives large enough to be caught while unpacking
  return shape;
}

// The game published next: another version and content, one library dropped and a
// loader jar added.
qh_testkit::GameShape second_version() {
  qh_testkit::GameShape shape = first_version();
  shape.version = "1.21.4-q2";
  shape.seed = 2;
  shape.libraries = 2;
  shape.extra_libraries = {"net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"};
  return shape;
}

class SyncCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const qh_testkit::GameShape shape = first_version();
    m_access.base = "https://127.0.0.1:" + std::to_string(m_server.port());
    m_access.ca_file = m_ca.write_pem(m_scratch.path() / "ca.pem").string();
    m_access.pin = m_leaf.cert_pin();
    m_access.public_key = m_signer.public_key_text();
    m_game = qh_testkit::SyntheticGame::make(shape, m_signer, m_access.base);
    m_access.asset_host = m_game.base_host();
    m_server.set_handler([this](const qh_testkit::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      bool held = false;
      {
        std::lock_guard lock(m_mutex);
        if (m_point != nullptr && !m_triggered && m_point->matches(path) && ++m_seen == m_point->nth) {
          m_triggered = true;
          m_triggered_at = Clock::now();
          m_changed.notify_all();
        }
        held = m_answered_objects >= 0 && is_asset(path) && ++m_objects_asked > m_answered_objects;
        if (m_gone_at_libraries && path.starts_with("/files/libraries/")) m_gone.store(true);
      }
      if (m_gone.load()) return qh_sync::test::connection_lost();
      auto reply = m_game.serve(r);
      if (held) reply.head_delay = 5s;  // the run stays inside the assets step until it is killed
      return reply;
    });
  }

  // Runs the child over the folders (as a player's account with `as_player`); kills
  // it at `point` when given. Gives the exit status, or -1 when it was killed.
  int run_child(const KillPoint* point, bool as_player = false) {
    {
      std::lock_guard lock(m_mutex);
      m_point = point;
      m_seen = 0;
      m_triggered = false;
      m_objects_asked = 0;
    }
    std::vector<std::string> args = {"/proc/self/exe", kChildFlag, m_access.base, m_access.ca_file, m_access.pin,
                                     m_access.public_key, m_access.asset_host, home().string(), game().string()};
    if (as_player) args.emplace_back(kAsPlayer);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -2;
    int status = 0;
    bool killed = false;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      const bool seen = point != nullptr && point->seen && point->seen();
      std::unique_lock lock(m_mutex);
      if (seen && !m_triggered) {
        m_triggered = true;
        m_triggered_at = Clock::now();
      }
      m_changed.wait_for(lock, 2ms);
      if (m_triggered && !killed && Clock::now() >= m_triggered_at + (point ? point->delay : 0ms)) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    {
      std::lock_guard lock(m_mutex);
      m_point = nullptr;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
  }

  fs::path home() const { return m_scratch.path() / "home"; }
  fs::path game() const { return m_scratch.path() / "game"; }

  // Every file is published with its bytes, is one of the launcher's state files or
  // one of the player's `own` files with its bytes, and every published file is there.
  void expect_exact_tree(const std::map<std::string, std::string>& own = {}) {
    qh_sync::test::expect_exact_tree(m_game, home(), game(), own);
  }

  // An asset object: "/" + two hex digits + "/" + the hash.
  static bool is_asset(const std::string& p) { return p.size() == 44 && p[3] == '/'; }

  qh_testkit::ScratchDir m_scratch{"qh-sync-crash"};
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Crash Root");
  qh_testkit::TestCert m_leaf = m_ca.issue({.ips = {"127.0.0.1"}});
  qh_testkit::HttpsServer m_server{{.cert = m_leaf, .threads = 4}};
  qh_testkit::Signer m_signer = qh_testkit::Signer::generate();
  qh_testkit::SyntheticGame m_game;
  Access m_access;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  const KillPoint* m_point = nullptr;
  int m_seen = 0;
  bool m_triggered = false;
  Clock::time_point m_triggered_at;
  // Asset objects answered at once in a run; those asked for after them wait (-1: none wait).
  int m_answered_objects = -1;
  int m_objects_asked = 0;
  // The server goes away at the first library asked for: every connection is dropped.
  bool m_gone_at_libraries = false;
  std::atomic<bool> m_gone = false;
};

bool starts(const std::string& path, std::string_view prefix) { return path.starts_with(prefix); }

TEST_F(SyncCrash, EveryKilledRunIsMadeWholeByOneCleanRun) {
  const std::string java = "/public/" + m_game.java_archive;
  const std::vector<KillPoint> points = {
      {"after the manifest", [](const std::string& p) { return starts(p, "/meta/libraries"); }, 1, 0ms},
      {"among the libraries", [](const std::string& p) { return starts(p, "/files/libraries/"); }, 2, 0ms},
      {"unpacking a native archive", [](const std::string& p) { return starts(p, "/files/natives/"); }, 1, 3ms},
      {"among the assets", is_asset, 5, 0ms},
      {"unpacking mods.zip", [](const std::string& p) { return p == "/public/mods.zip"; }, 1, 4ms},
      {"before config.zip, mods/ made", [](const std::string& p) { return p == "/public/config.zip"; }, 1, 0ms},
      {"unpacking other.zip", [](const std::string& p) { return p == "/public/other.zip"; }, 1, 3ms},
      {"fetching Java", [java](const std::string& p) { return p == java; }, 1, 0ms},
      {"unpacking Java", [java](const std::string& p) { return p == java; }, 1, 6ms},
      {"installing Java", [java](const std::string& p) { return p == java; }, 1, 25ms},
  };
  std::size_t kills = 0;
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    fs::remove_all(home());
    fs::remove_all(game());
    const int killed = run_child(&point);
    // A moment the run passed too quickly is a run that ended: still a valid case.
    EXPECT_TRUE(killed == -1 || killed == 0) << "exit status " << killed;
    kills += killed == -1 ? 1 : 0;
    ASSERT_EQ(run_child(nullptr), 0) << "the clean run failed";
    expect_exact_tree();
  }
  // Most moments are caught even on a slow machine; the rest were clean runs twice.
  EXPECT_GE(kills, points.size() - 3);
}

// A power cut inside the assets step can leave objects at their full length with
// nothing but zeros in them; the clean run after it must not take them for present.
TEST_F(SyncCrash, ObjectsZeroedByAPowerCutInTheAssetsStepAreFetchedAgain) {
  const fs::path objects = home() / "assets" / "objects";
  // Killed once four objects are whole; the others are held back until then.
  m_answered_objects = 4;
  const auto whole_objects = [&] {
    std::vector<fs::path> whole;
    for (const fs::path& file : files_below(objects)) {
      std::error_code ec;
      if (fs::file_size(file, ec) == qh_testkit::GameShape{}.asset_size) whole.push_back(file);
    }
    return whole;
  };
  const KillPoint point{"four objects written", [](const std::string&) { return false; }, 0, 0ms,
                        [&] { return whole_objects().size() >= 4; }};
  ASSERT_EQ(run_child(&point), -1);
  m_answered_objects = -1;
  const std::vector<fs::path> written = whole_objects();
  ASSERT_GE(written.size(), 4u);
  for (const fs::path& file : written) {
    std::ofstream(file, std::ios::binary | std::ios::in) << std::string(fs::file_size(file), '\0');
  }
  ASSERT_EQ(run_child(nullptr), 0) << "the clean run failed";
  expect_exact_tree();
}

// A kill while the mods backup is packed leaves the ZIP writer's own temporary, a
// copy of the whole mods folder: the clean run after it removes it.
TEST_F(SyncCrash, AKillWhileTheModsBackupIsWrittenLeavesNoTemporaryAfterACleanRun) {
  ASSERT_EQ(run_child(nullptr), 0) << "the first run failed";
  std::ofstream(home() / ".start_command") << "{}";  // as the first launch leaves it: the player's mods stay theirs
  // The player's large mod keeps the backup busy long enough to be caught.
  const std::map<std::string, std::string> own = {{"game/mods/player-large.jar", noise(24u << 20)}};
  std::ofstream(game() / "mods" / "player-large.jar", std::ios::binary) << own.begin()->second;
  const KillPoint point{"packing the mods backup", [](const std::string&) { return false; }, 0, 0ms,
                        [&] { return !backup_writer_temps(home()).empty(); }};
  bool caught = false;
  // A loaded machine may let the backup end before the kill lands: then once more.
  for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
    SCOPED_TRACE(attempt);
    // The launcher's mods gone: more than the share that the ZIP method takes, so the run backs the folder up.
    for (const fs::path& file : files_below(game() / "mods")) {
      if (file.filename().string().starts_with("qh_")) fs::remove(file);
    }
    const int killed = run_child(&point);
    EXPECT_TRUE(killed == -1 || killed == 0) << "exit status " << killed;
    caught = killed == -1 && !backup_writer_temps(home()).empty();
    ASSERT_EQ(run_child(nullptr), 0) << "the clean run failed";
    EXPECT_TRUE(backup_writer_temps(home()).empty());
    expect_exact_tree(own);
  }
  EXPECT_TRUE(caught) << "no kill landed while the backup was written";
}

// A version change cut off after the new version is recorded and before the old
// version's files are all gone: the clean run after it goes through the change again.
TEST_F(SyncCrash, AVersionChangeCutOffBeforeTheOldFilesAreGoneIsMadeWholeByOneCleanRun) {
  const qh_testkit::SyntheticGame first = m_game;
  const qh_testkit::SyntheticGame second = qh_testkit::SyntheticGame::make(second_version(), m_signer, m_access.base);
  // The player's mods (a large one keeps the backup busy, many small ones the removal)
  // go into the backup, and a pass after a cut must not replace it with what is left
  // of them; the rest of the player's files stay where they are.
  std::map<std::string, std::string> mods = {{"player-large.jar", noise(24u << 20)}};
  for (int i = 0; i < 1500; ++i) mods["pack/p" + std::to_string(i) + ".jar"] = "the player's mod " + std::to_string(i);
  const std::map<std::string, std::string> kept = {
      {"game/saves/World/level.dat", "a world"},     {"game/screenshots/2026-01-01.png", "a screenshot"},
      {"game/options.txt", "fov:90"},                {"game/resourcepacks/Mine.zip", "the player's pack"},
      {"game/config/mine.toml", "the player's setting"}};
  const auto recorded = [&] { return qh_sync::test::read_file(home() / ".game_version") == "1.21.4-q2"; };
  const auto pending = [&] { return fs::exists(home() / qh_sync::version_change::kChangePending); };
  const auto never = [](const std::string&) { return false; };
  struct Cut {
    KillPoint point;
    std::function<bool()> caught;  // after the kill: the run stopped inside the window
  };
  const std::vector<Cut> cuts = {
      {{"recorded, before the backup", never, 0, 0ms,
        [&] { return recorded() && !fs::exists(home() / "mods_backup.zip"); }},
       [&] { return pending() && !fs::exists(home() / "mods_backup.zip"); }},
      {{"libraries/ removed", never, 0, 0ms, [&] { return recorded() && !fs::exists(home() / "libraries"); }},
       [&] { return pending() && !fs::exists(home() / "libraries"); }},
      {{"the mods going", never, 0, 0ms,
        [&] { return pending() && !fs::exists(game() / "mods" / "pack" / "p0.jar"); }},
       pending},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.point.name);
    bool caught = false;
    // A loaded machine may let the change end before the kill lands: then once more.
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
      SCOPED_TRACE(attempt);
      fs::remove_all(home());
      fs::remove_all(game());
      m_game = first;
      ASSERT_EQ(run_child(nullptr), 0) << "the first version's run failed";
      std::ofstream(home() / ".start_command") << "{}";  // as the first launch leaves it: the player's mods stay theirs
      for (const auto& [name, bytes] : mods) qh_sync::test::write_file(game() / "mods" / name, bytes);
      for (const auto& [name, bytes] : kept) qh_sync::test::write_file(m_scratch.path() / name, bytes);
      m_game = second;
      const int killed = run_child(&cut.point);
      EXPECT_TRUE(killed == -1 || killed == 0) << "exit status " << killed;
      caught = killed == -1 && cut.caught();
      ASSERT_EQ(run_child(nullptr), 0) << "the clean run failed";
      expect_exact_tree(kept);
      qh_sync::test::expect_backup_holds(home() / "mods_backup.zip", mods);
    }
    EXPECT_TRUE(caught) << "no kill landed inside the version change";
  }
}

// A version change whose backup holds the player's mods, killed in its overrides, once
// the new version's mods are (being) unpacked: the clean run after it finds only the
// launcher's mods in mods/ and must not take them for the player's, so the backup
// still holds the player's mods.
TEST_F(SyncCrash, AVersionChangeKilledInItsOverridesKeepsThePlayersModsInTheBackup) {
  const qh_testkit::SyntheticGame first = m_game;
  const qh_testkit::SyntheticGame second = qh_testkit::SyntheticGame::make(second_version(), m_signer, m_access.base);
  const std::map<std::string, std::string> mods = {{"player.jar", "the player's mod"},
                                                   {"pack/p1.jar", "a mod in a folder"}};
  const std::vector<KillPoint> points = {
      {"unpacking mods.zip", [](const std::string& p) { return p == "/public/mods.zip"; }, 1, 4ms},
      {"before config.zip, mods/ made", [](const std::string& p) { return p == "/public/config.zip"; }, 1, 0ms},
  };
  std::size_t kills = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    fs::remove_all(home());
    fs::remove_all(game());
    m_game = first;
    ASSERT_EQ(run_child(nullptr), 0) << "the first version's run failed";
    std::ofstream(home() / ".start_command") << "{}";  // as the first launch leaves it: the player's mods stay theirs
    for (const auto& [name, bytes] : mods) qh_sync::test::write_file(game() / "mods" / name, bytes);
    m_game = second;
    const int killed = run_child(&point);
    // A moment the run passed too quickly is a run that ended: still a valid case.
    EXPECT_TRUE(killed == -1 || killed == 0) << "exit status " << killed;
    kills += killed == -1 ? 1 : 0;
    ASSERT_EQ(run_child(nullptr), 0) << "the clean run failed";
    expect_exact_tree();
    qh_sync::test::expect_backup_holds(home() / "mods_backup.zip", mods);
  }
  EXPECT_GE(kills, 1u);
}

// Gives the folder and everything below it to the user, links included.
void give_to(const fs::path& folder, uid_t user) {
  ASSERT_EQ(::lchown(folder.c_str(), user, user), 0) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// A version change whose mods backup fails, because one of the player's mods can't be
// read by the player's account (as one that a game once run as root leaves), keeps
// the player's mods and removes only the launcher's. Cut off after that, before its
// overrides, by a kill or by the server going away in the libraries step: one clean
// run gives the new version's every section, configuration and other files included,
// and keeps the player's mods in mods/.
TEST_F(SyncCrash, AVersionChangeWithAFailedBackupCutOffBeforeItsOverridesIsMadeWholeByOneCleanRun) {
  const qh_testkit::SyntheticGame first = m_game;
  const qh_testkit::SyntheticGame second = qh_testkit::SyntheticGame::make(second_version(), m_signer, m_access.base);
  const std::string unreadable = "game/mods/made-as-root.jar";
  const std::map<std::string, std::string> kept = {
      {"game/mods/player.jar", "the player's mod"},  {"game/mods/pack/p1.jar", "a mod in a folder"},
      {unreadable, "the player's mod that root made"}, {"game/saves/World/level.dat", "a world"},
      {"game/options.txt", "fov:90"},                {"game/config/mine.toml", "the player's setting"}};
  const bool root = ::geteuid() == 0;
  // The launcher's mods directly in mods/, those that a change removes after a failed backup.
  const auto launcher_mods = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(game() / "mods")) {
      n += entry.is_regular_file() && entry.path().filename().string().starts_with("qh_") ? 1 : 0;
    }
    return n;
  };
  struct Cut {
    const char* name;
    KillPoint point;
    bool server_goes;
  };
  const auto library = [](const std::string& p) { return starts(p, "/files/libraries/"); };
  const std::vector<Cut> cuts = {{"killed at the libraries", {"the first library", library, 1, 0ms}, false},
                                 {"the server gone at the libraries", {}, true}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    bool caught = false;
    // A loaded machine may let the run reach its overrides before the kill lands: then once more.
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
      SCOPED_TRACE(attempt);
      fs::remove_all(home());
      fs::remove_all(game());
      m_game = first;
      ASSERT_EQ(run_child(nullptr), 0) << "the first version's run failed";
      std::ofstream(home() / ".start_command") << "{}";  // as the first launch leaves it: the player's mods stay theirs
      for (const auto& [name, bytes] : kept) qh_sync::test::write_file(m_scratch.path() / name, bytes);
      // The player's account owns the folders; the one mod is root's alone.
      if (root) {
        ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0755), 0);
        give_to(home(), kNobody);
        give_to(game(), kNobody);
        ASSERT_EQ(::lchown((m_scratch.path() / unreadable).c_str(), 0, 0), 0);
      }
      ASSERT_EQ(::chmod((m_scratch.path() / unreadable).c_str(), root ? 0600 : 0), 0);

      m_game = second;
      m_gone_at_libraries = cut.server_goes;
      const int status = run_child(cut.server_goes ? nullptr : &cut.point, true);
      m_gone_at_libraries = false;
      m_gone.store(false);
      // Cut off after the change's clear (no launcher's mod left) and before its overrides.
      const bool cleared = launcher_mods() == 0 && fs::exists(game() / "mods" / "player.jar");
      if (cut.server_goes) {
        EXPECT_EQ(status, 1) << "the run did not fail when the server went away";
        caught = status == 1 && cleared;
      } else {
        EXPECT_TRUE(status == -1 || status == 0) << "exit status " << status;
        caught = status == -1 && cleared;
      }
      ASSERT_EQ(run_child(nullptr, true), 0) << "the clean run failed";
      ASSERT_EQ(::chmod((m_scratch.path() / unreadable).c_str(), 0644), 0);
      expect_exact_tree(kept);
      EXPECT_FALSE(fs::exists(game() / qh_sync::version_change::kModsSetAside));
    }
    EXPECT_TRUE(caught) << "the run was not cut off between the clear and the overrides";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return child_main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
