// The whole flow against the demo service, in a network namespace that has only
// the loopback interface: the core driven as the window drives it, the
// walkthrough program, and the launcher binary with the demo configuration.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>

#include "qh_testkit/demo_driver.hpp"
#include "qh_testkit/demo_service.hpp"
#include "qh_testkit/file_text.hpp"
#include "qh_testkit/loopback_namespace.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/skip.hpp"

// POSIX leaves it to the program to declare this variable. Child::start walks it up to its closing
// null pointer, so that a started program inherits what the test itself was given.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Why the tests cannot run in a namespace of their own; empty once they do.
std::string g_not_isolated = "not tried";

// A program started with extra environment entries, its output in a file.
struct Child {
  // Stays -1 when nothing was started. Tests check for a pid above 0 before they wait or send a
  // signal, because -1 means any child to waitpid and every reachable process to kill.
  pid_t pid = -1;
  fs::path output;

  // The extra entries come first, and an inherited entry is added only when no extra one has its
  // name, so each override stands alone. A failed start still returns a Child, with pid -1.
  static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                     const fs::path& output) {
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // The name is kept with its '=', so that one name cannot match the beginning of a longer
      // one. For "XDG_DATA_HOME=/a" the '=' is at index 13 and the name is the first 14
      // characters, which "XDG_DATA_HOME_2=/b" does not start with.
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : extra_env) replaced = replaced || x.starts_with(name);
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers go straight into the strings of env, so env must be complete by now: a later
    // push_back could move the strings and leave envp dangling. The const_cast is there because
    // posix_spawn takes char* arrays.
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added, so descriptor 1 is the file before it is copied
    // to 2. Both then share one file offset, and error lines land between the output lines instead
    // of overwriting them. O_TRUNC lets a name be used again by the next run.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Child child{-1, output};
    // posix_spawn does not search PATH, so the first argument has to be a path. After a failure
    // the content of pid is unspecified, hence the explicit -1.
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // The exit code, or -1 when it did not end within the limit (it is then killed).
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      // A signal's number is added to 128, as shells do: SIGTERM, number 15, gives 143. That keeps
      // a death by signal apart from an exit code of 0 or 1.
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The clock is looked at only after waitpid, so a child that ended during the last sleep
      // still gives its own code. The kill is followed by a blocking waitpid, which collects the
      // child and leaves no zombie.
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Reads the whole file again every 20 ms, so a text that was written in two pieces is still
  // found. It does not watch the child: if that ends without the text, the full limit passes
  // before the answer is false.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (qh_testkit::file_text(output).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// Each test gets a scratch folder of its own with the service's files in "service", the launcher's
// in "profile" and temporary ones in "tmp". A core in this process and a started program are
// pointed at the same places, one through paths(), the other through environment().
class DemoEndToEnd : public ::testing::Test {
 protected:
  // main stores the reason before the tests run. The initial "not tried" counts as a reason too,
  // so a test never runs unless the namespace was entered.
  void SetUp() override {
    if (!g_not_isolated.empty()) QH_SKIP_FOR_ENVIRONMENT() << "no loopback-only network namespace: " << g_not_isolated;
  }
  // The service goes while the scratch folder that holds its files still exists.
  void TearDown() override {
    m_service.reset();
  }

  // Calling it again after m_service.reset() starts a service on the same folder, which is how a
  // test plays a restart.
  void start_service(qh_testkit::DemoOptions options = {}) {
    options.dir = m_root / "service";
    // Only the default length is shortened. A test that sets another one, to have time to act
    // while the game runs, keeps it.
    if (options.game_duration == qh_testkit::DemoOptions{}.game_duration) options.game_duration = 900ms;
    auto service = qh_testkit::DemoService::start(std::move(options));
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
  }

  // The values are positional, so their order has to follow the fields of AppPaths. They lie under
  // the same profile/config and profile/data folders that environment() names in the XDG
  // variables.
  qh_paths::node::AppPaths paths() const {
    const fs::path p = m_root / "profile";
    return {p / "config" / "Quendarholm Launcher", p / "data" / "Quendarholm", p / "data" / "Quendarholm" / "game",
            p / "config" / "Quendarholm Launcher" / "logs", m_root / "tmp"};
  }

  // Gives null after a failure. ASSERT_TRUE cannot be used in a function that returns a value, so
  // the failure is recorded with EXPECT_TRUE and each caller asserts the pointer before using it.
  std::shared_ptr<qh_core::Core> start_core() {
    auto core = qh_testkit::start_demo_core(*m_service, paths());
    EXPECT_TRUE(core) << (core ? "" : core.error());
    return core ? *core : nullptr;
  }

  // Called once the block holding the DemoDriver has closed, the order in which the walkthrough
  // program ends as well.
  static void stop_core(const std::shared_ptr<qh_core::Core>& core) {
    qh_core::run_exit_sequence(*core);  // it waits until the clients' transfers are gone
  }

  // Returns the very settings it saved, so the launch that follows runs with what settings.json
  // should hold.
  qh_core::settings::Settings demo_settings(qh_testkit::DemoDriver& driver) {
    auto settings = driver.settings();
    settings.username = std::string(qh_testkit::kDemoPlayer);
    // The number is the heap in megabytes: 256 is enough for the demo game, while the 1 in the
    // crash case below is refused by the JVM.
    settings.ram = 256;
    EXPECT_TRUE(driver.save_settings(settings));
    return settings;
  }

  // Entries for Child::start, where they take the place of inherited ones with the same name. The
  // service must be running, as the first entry is the path of its configuration.
  std::vector<std::string> environment() const {
    return {"QH_DEMO_CONFIG=" + m_service->config_path().string(),
            "XDG_CONFIG_HOME=" + (m_root / "profile" / "config").string(),
            "XDG_DATA_HOME=" + (m_root / "profile" / "data").string(), "TMPDIR=" + (m_root / "tmp").string()};
  }

  qh_testkit::ScratchDir m_scratch{"qh-demo-e2e"};
  // Initialised from m_scratch, so it has to be declared after it.
  fs::path m_root = m_scratch.path();
  std::unique_ptr<qh_testkit::DemoService> m_service;
};

// The requests are counted by path and the counts are cleared before each launch, so that each
// launch is judged by its own downloads.
TEST_F(DemoEndToEnd, FirstLaunchFetchesEachFileOnceAndTheSecondOnlyMetadata) {
  start_service();
  // An ofstream creates a file but no folder. The state file must also be complete before the core
  // starts; the temporary stream closes it at the end of its statement.
  fs::create_directories(paths().data_dir);
  // A launcher updated from 1.9.0: the important changelog of 2.0.0 is offered.
  std::ofstream(paths().data_dir / "changelog-state.json") << R"({"lastVersion":"1.9.0","shown":[]})";
  auto core = start_core();
  ASSERT_TRUE(core);
  {
    qh_testkit::DemoDriver driver(core);
    const auto outcome = driver.startup();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(std::holds_alternative<qh_core::startup::StartupOutcome::Online>(outcome->value));

    const auto news = driver.news();
    ASSERT_EQ(news.size(), 2u);
    EXPECT_NE(news[0].title.find("Открытие сезона"), std::string::npos) << news[0].title;
    EXPECT_EQ(news[0].images, std::vector<std::string>{m_service->api_base_url() + "/media/news-banner.png"});
    const auto changelog = driver.pending_changelog();
    ASSERT_TRUE(changelog);
    EXPECT_EQ(changelog->version, "2.0.0");
    const auto status = driver.ping();
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.players_max, 200u);
    // Both numbers are right, as either game server may be the one that answers. The cached
    // address is checked the same way further down.
    EXPECT_TRUE(status.players_online == 42u || status.players_online == 17u) << status.players_online;
    const auto skin = driver.skin(std::string(qh_testkit::kDemoPlayer));
    EXPECT_TRUE(skin);
    if (skin) {
      EXPECT_EQ(*skin->png, m_service->skin_png());
    }
    const auto addons = driver.addons();
    EXPECT_FALSE(addons.from_local_state);
    ASSERT_EQ(addons.entries.size(), 1u);
    EXPECT_EQ(addons.entries[0].addon.slug, "demo-minimap");

    const auto settings = demo_settings(driver);
    // Forgets the requests of the start-up, the news, the skin and the add-ons, which would
    // otherwise be counted as the launch's.
    m_service->clear_counts();
    const auto first = driver.launch(settings);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(driver.wait_for_game_end(90s));
    const auto lines = driver.game_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("DemoPlayer"), std::string::npos) << lines.front();
    EXPECT_EQ(lines.back(), "[Квендархольм] Игра завершена. До встречи!");

    // Each published file was fetched once, and the tree holds what was published.
    // The Java archive only where no system Java 21 or newer was found.
    const bool local_java = fs::exists(paths().home_dir / "java");
    // Built to match the paths in download_list(), so that the loop can single out this one file.
    const std::string java_archive = "/public/" + m_service->game().java_archive;
    for (const auto& [path, target] : m_service->game().download_list()) {
      SCOPED_TRACE(path);
      // With a system Java there is no java folder and the archive must not be requested at all,
      // so 0 is expected for it. For the other files, a 2 would be a repeated download and a 0 a
      // missed one.
      EXPECT_EQ(m_service->requests_to(path), path == java_archive && !local_java ? 0u : 1u);
    }
    for (const auto& [name, bytes] : m_service->game().expected) {
      SCOPED_TRACE(name);
      if (name.starts_with("java/") && !local_java) continue;
      // "game/" is five characters long, so "game/a.jar" is looked for as a.jar in the game
      // folder. A name without that prefix is taken from the home folder.
      const fs::path file = name.starts_with("game/") ? paths().game_dir / name.substr(5) : paths().home_dir / name;
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files; the
      // trace names the file instead.
      EXPECT_TRUE(qh_testkit::file_text(file) == bytes);
    }
    const std::string cached = qh_testkit::file_text(paths().data_dir / "cached-server.json");
    const auto servers = m_service->server_addresses();
    EXPECT_TRUE(cached.find(servers[0]) != std::string::npos || cached.find(servers[1]) != std::string::npos)
        << cached;

    // A second launch downloads nothing: only metadata and API answers.
    m_service->clear_counts();
    const auto second = driver.launch(settings);
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(driver.wait_for_game_end(90s));
    for (const auto& [path, n] : m_service->request_counts()) {
      SCOPED_TRACE(path);
      // A file fetched again would show up here under another prefix, such as "/public/", and the
      // trace would name it.
      EXPECT_TRUE(path.starts_with("/meta/") || path.starts_with("/api/"));
    }
    driver.shutdown(qh_core::ShutdownReason::GameFinished);
  }
  stop_core(core);
  // The settings hold the player's choices, nothing of the service.
  const std::string settings_json = qh_testkit::file_text(paths().data_dir / "settings.json");
  // Also guards the loop below, whose searches would all pass on an empty text.
  EXPECT_NE(settings_json.find("DemoPlayer"), std::string::npos);
  for (const char* secret : {"quendarholm.test", "127.0.0.1", "Pin", "Key", "BEGIN"}) {
    EXPECT_EQ(settings_json.find(secret), std::string::npos) << secret;
  }
}

// The outcome of the start-up is ignored on purpose: what counts is that the launch is refused and
// leaves nothing behind, neither a process nor a file.
TEST_F(DemoEndToEnd, AnswersSignedWithAnotherKeyStartNoGame) {
  start_service({.sign_with_other_key = true});
  auto core = start_core();
  ASSERT_TRUE(core);
  {
    qh_testkit::DemoDriver driver(core);
    (void)driver.startup();
    const auto settings = demo_settings(driver);
    const auto launched = driver.launch(settings);
    ASSERT_FALSE(launched);
    // The kind is checked and not just the failure, since an unreachable service would make the
    // launch fail too.
    EXPECT_EQ(launched.error().kind.code, qh_core::ErrorKind::Signature) << launched.error().message;
    // False means that no game ended. The 1.5 s give a game started by mistake time to show itself
    // before its lines and the running flag are looked at.
    EXPECT_FALSE(driver.wait_for_game_end(1500ms));
    EXPECT_TRUE(driver.game_lines().empty());
    EXPECT_FALSE(core->state()->game->running());
    EXPECT_FALSE(fs::exists(paths().home_dir / "client" / "client.jar"));
    EXPECT_FALSE(fs::exists(paths().home_dir / ".start_command"));
    // The add-on list does not verify either, and nothing is installed: no entries,
    // told apart from a list without add-ons.
    const auto addons = driver.addons();
    EXPECT_TRUE(addons.from_local_state);
    EXPECT_TRUE(addons.entries.empty());
    driver.shutdown(qh_core::ShutdownReason::AppQuit);
  }
  stop_core(core);
}

// Judges the program from outside, by its exit code and its log. The profile stays in place
// between the two runs, so the second one starts with the files and the cached server of the
// first.
TEST_F(DemoEndToEnd, WalkthroughProgramRunsTheFlowInOrder) {
  start_service();
  auto child = Child::start({QH_DEMO_WALKTHROUGH}, environment(), m_root / "walkthrough.out");
  ASSERT_GT(child.pid, 0);
  const int code = child.wait(180s);
  const std::string out = qh_testkit::file_text(child.output);
  EXPECT_EQ(code, 0) << out;
  std::size_t at = 0;
  for (const char* line : {"[Demo] Start-up: Online", "[Demo] News: ", "[Demo] Server: online", "[Demo] Skin of DemoPlayer",
                           "[Demo] Add-on: ", "[Demo] Launching as DemoPlayer", "[Demo] Game out: ",
                           "[Demo] The game has ended", "[Demo] Walkthrough finished"}) {
    SCOPED_TRACE(line);
    // The search goes on from the previous match, so the lines must come in this order. A line
    // that is only found earlier in the log fails the test.
    const auto found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found;
  }
  EXPECT_EQ(out.find("[ERROR]"), std::string::npos) << out;

  // A second run against the service started again: the game servers keep
  // the addresses that the launcher cached in the first run.
  m_service.reset();
  // The same folder as before, hence the same stored ports.
  start_service();
  auto again = Child::start({QH_DEMO_WALKTHROUGH}, environment(), m_root / "again.out");
  ASSERT_GT(again.pid, 0);
  EXPECT_EQ(again.wait(180s), 0) << qh_testkit::file_text(again.output);
  const std::string second = qh_testkit::file_text(again.output);
  EXPECT_NE(second.find("[Demo] Server: online, players "), std::string::npos) << second;
  EXPECT_EQ(second.find("[ERROR]"), std::string::npos) << second;
}

// Each case breaks the flow in one place and expects exit code 1 and a last line that names the
// step.
TEST_F(DemoEndToEnd, WalkthroughProgramFailsAndNamesTheStepWhenTheFlowBreaks) {
  start_service();
  // No folder can be made below a regular file, whoever runs the test. Taking away permissions
  // instead would not stop root.
  const fs::path data_file = m_root / "data-is-a-file";
  std::ofstream(data_file) << "x";
  const struct {
    const char* name;
    std::vector<std::string> extra_env;  // replaces the profile's entries
    std::string settings;                // settings.json before the run, when not empty
    std::vector<std::string> expected;   // in this order
  } cases[] = {
      // The JVM refuses a 1 MB heap at once: an early crash, after which the
      // walkthrough is not started again.
      {"the game crashes at its start",
       {},
       R"({"username":"DemoPlayer","ram":1})",
       {"[Demo] Game started", "[Demo] Crash summary: ", "[ERROR] [Demo] Walkthrough failed at the game: it crashed"}},
      // The home folder cannot be made: the core waits for its error dialog to
      // be closed, and the cause reaches the log.
      {"the start-up fails behind a dialog",
       {"XDG_DATA_HOME=" + data_file.string()},
       "",
       {"[Demo] Dialog: Критическая ошибка: ", "[ERROR] [Demo] Walkthrough failed at start-up: ", "mkdir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path settings_file = m_root / "profile" / "config" / "Quendarholm Launcher" / "settings.json";
    fs::create_directories(settings_file.parent_path());
    // The previous case's settings must not reach the next one: a ram of 1 left behind would add a
    // crash to it.
    fs::remove(settings_file);
    if (!c.settings.empty()) std::ofstream(settings_file) << c.settings;
    auto env = c.extra_env;
    // The case's entries win over the profile's, by the same rule as in Child::start. In the
    // second case XDG_DATA_HOME therefore names the regular file, while XDG_CONFIG_HOME still
    // names the profile.
    for (const auto& e : environment()) {
      const auto name = e.substr(0, e.find('=') + 1);
      bool replaced = false;
      for (const auto& x : c.extra_env) replaced = replaced || x.starts_with(name);
      if (!replaced) env.push_back(e);
    }
    auto child = Child::start({QH_DEMO_WALKTHROUGH}, env, m_root / "walkthrough.out");
    ASSERT_GT(child.pid, 0);
    const int code = child.wait(120s);
    const std::string out = qh_testkit::file_text(child.output);
    EXPECT_EQ(code, 1) << out;
    std::size_t at = 0;
    for (const auto& line : c.expected) {
      SCOPED_TRACE(line);
      const auto found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << out;
      at = found;
    }
    EXPECT_EQ(out.find("[Demo] Walkthrough finished"), std::string::npos) << out;
    // The walkthrough sets relaunch_after_early_crash to false, so the log may not even show a
    // failed attempt.
    EXPECT_EQ(out.find("Failed to relaunch"), std::string::npos) << out;
  }
}

TEST_F(DemoEndToEnd, WalkthroughProgramInterruptedWhileTheGameRunsSaysSoAndExitsWith130) {
  // The game has to be still running when the signal arrives, which the usual 900 ms would not
  // ensure.
  start_service({.game_duration = 20s});
  auto child = Child::start({QH_DEMO_WALKTHROUGH}, environment(), m_root / "walkthrough.out");
  ASSERT_GT(child.pid, 0);
  // The program logs this line right before it starts waiting for the game, so a signal sent now
  // is reported against the step "the game".
  ASSERT_TRUE(child.wait_for_output("[Demo] Game started", 120s)) << qh_testkit::file_text(child.output);
  ::kill(child.pid, SIGINT);
  EXPECT_EQ(child.wait(30s), 130) << qh_testkit::file_text(child.output);
  const std::string out = qh_testkit::file_text(child.output);
  // The code alone proves too little, because wait() also gives 128 + 2 = 130 for a program that
  // SIGINT simply killed. This line shows that the walkthrough caught the signal and ended by
  // itself.
  EXPECT_NE(out.find("[ERROR] [Demo] Walkthrough interrupted at the game"), std::string::npos) << out;
  EXPECT_EQ(out.find("[Demo] Walkthrough finished"), std::string::npos) << out;
}

#if defined(QH_LAUNCHER_EXE)
TEST_F(DemoEndToEnd, LauncherTakesTheDemoConfigurationAndQuitsOnSigterm) {
  start_service();
  auto env = environment();
  // Keeps the launcher running until a signal comes; the test waits for the matching log line
  // before it sends one.
  env.push_back("QH_UI_PLACEHOLDER=wait");
  auto child = Child::start({QH_LAUNCHER_EXE}, env, m_root / "launcher.out");
  ASSERT_GT(child.pid, 0);
#if defined(QH_DEMO_CONFIG_ALLOWED)
  // A build that allows the demo configuration names the service's address. Any other build starts
  // as usual and, as the last check of this test demands, does not mention the configuration.
  EXPECT_TRUE(child.wait_for_output("[App] Demo configuration: " + m_service->api_base_url(), 20s))
      << qh_testkit::file_text(child.output);
#else
  EXPECT_TRUE(child.wait_for_output("[App] App version: ", 20s)) << qh_testkit::file_text(child.output);
#endif
  // SIGTERM is the launcher's to handle once it says it waits for it.
  EXPECT_TRUE(child.wait_for_output("[UI] No window yet: waiting for SIGINT or SIGTERM", 20s)) << qh_testkit::file_text(child.output);
  ::kill(child.pid, SIGTERM);
  // A 0 means that the launcher handled the signal. Had SIGTERM killed it, wait() would give 143.
  EXPECT_EQ(child.wait(20s), 0);
  const std::string out = qh_testkit::file_text(child.output);
  EXPECT_EQ(out.find("[ERROR]"), std::string::npos) << out;
#if !defined(QH_DEMO_CONFIG_ALLOWED)
  EXPECT_EQ(out.find("Demo configuration"), std::string::npos) << out;
#endif
}

#if defined(QH_DEMO_CONFIG_ALLOWED)
TEST_F(DemoEndToEnd, LauncherRefusesADemoConfigurationOthersCouldChange) {
  start_service();
  // Adds one bit and leaves the others, so a file of mode 0600 becomes 0620. Nothing else about
  // the configuration changes, which ties the refusal to this bit.
  fs::permissions(m_service->config_path(), fs::perms::group_write, fs::perm_options::add);
  auto child = Child::start({QH_LAUNCHER_EXE}, environment(), m_root / "launcher.out");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.wait(20s), 1);
  const std::string out = qh_testkit::file_text(child.output);
  EXPECT_NE(out.find("[ERROR] [App] Demo configuration refused: "), std::string::npos) << out;
  EXPECT_NE(out.find("writable by the group or others"), std::string::npos) << out;
}
#endif
#endif

}  // namespace

// A namespace that cannot be entered does not end the program here: the reason is kept and SetUp
// reports it for each test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any thread: the namespace is the calling thread's, and threads
  // and programs started later inherit it.
  g_not_isolated = qh_testkit::enter_loopback_namespace();
  return RUN_ALL_TESTS();
}
