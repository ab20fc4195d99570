#include <qh_core/uninstall.hpp>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/events.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_log/init.hpp>
#include <qh_platform/uninstall.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_rt/time.hpp>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_core::UninstallMode;

// The deferred delete of the core's own options starts the running program
// again in the helper's mode, as the launcher's entry takes it first: this
// program does the same, before any test.
[[maybe_unused]] const bool g_ran_as_helper = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() < 2 || args[1] != qh_platform::uninstall::kDeferredDeleteMode) return false;
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const auto code = qh_platform::uninstall::run_deferred_delete_if_requested(static_cast<int>(argv.size()), argv.data());
  std::fflush(nullptr);
  ::_exit(code.value_or(2));
}();

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The command, then at once, on the thread it returned on, whether an event
// came before its return, and when it returned (nothing when one came).
asio::awaitable<std::optional<std::chrono::steady_clock::time_point>> returned_before_any_event(
    std::shared_ptr<qh_core::CoreState> state, UninstallMode mode, qh_core::UninstallOptions opts,
    qh_rt::Receiver<qh_core::CoreEvent>* events) {
  co_await qh_core::uninstall_command(std::move(state), mode, std::move(opts));
  const auto returned = std::chrono::steady_clock::now();
  if (events->try_receive()) co_return std::nullopt;
  co_return returned;
}

struct Outcome {
  std::string result;  // what the child reported
  std::string log;     // the log's text
};

// One uninstall in a child process (the log is set up once per process),
// with HOME pointing at m_root/user and no XDG folders set.
class UninstallCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_paths = {m_root / "user/.config/Quendarholm Launcher", m_root / "user/.local/share/Quendarholm",
               m_root / "user/.local/share/Quendarholm/game", m_root / "user/.config/Quendarholm Launcher/logs",
               m_root / "tmp"};
    fs::create_directories(m_paths.temp_dir);
    fs::create_directories(m_root / "bin");
    write(m_paths.data_dir / "settings.json", "{}");
    write(m_paths.home_dir / ".hash_cache.json", "{}");
    write(m_paths.game_dir / "mods" / "qh_a.jar");
    // The stand-in deferred-delete helper records its arguments.
    write(m_root / "helper.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_root / "helper-args.tmp").native() +
                                    "\"\nmv \"" + (m_root / "helper-args.tmp").native() + "\" \"" +
                                    (m_root / "helper-args").native() + "\"\n");
    fs::permissions(m_root / "helper.sh", fs::perms::owner_all);
  }

  // The quit delay leaves room for a slow (sanitised, loaded) run to return from
  // the command before the Quit event is due.
  qh_core::UninstallOptions options(std::chrono::milliseconds quit_delay = 100ms) const {
    qh_core::UninstallOptions o;
    o.quit_delay = quit_delay;
    o.schedule.helper_program = m_root / "helper.sh";
    o.uninstaller_dir = m_root / "bin";
    return o;
  }

  // Runs the command; the child reports "quit after <ms>" once the Quit
  // event arrived, or what went wrong.
  Outcome uninstall(UninstallMode mode, std::optional<fs::path> custom, qh_core::UninstallOptions opts,
                    const fs::path& home_env = {}) {
    return in_child(home_env, [&] {
      qh_rt::Runtime runtime;
      auto state = std::make_shared<qh_core::CoreState>();
      state->paths = m_paths;
      qh_core::set_game_dir_override(*state, custom);
      auto events = qh_core::subscribe_events(*state);
      // Looked at where the command returns: a test thread woken after it
      // could come later than the Quit on a busy machine.
      const auto returned = runtime.block_on(returned_before_any_event(state, mode, std::move(opts), &events));
      std::string result;
      if (!returned) {
        result = "event before the delay";
      } else {
        const bool quit = quit_arrives(runtime, events);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *returned);
        result = quit ? "quit after " + std::to_string(waited.count()) : "no quit event";
      }
      runtime.shutdown();
      return result;
    });
  }

  // The command as the window gives it: through the core's interface, with
  // the core's own options. The child reports "quit" once the Quit event
  // arrived after a successful command.
  Outcome uninstall_through_core(UninstallMode mode) {
    return in_child({}, [&] {
      auto config = qh_core::test::offline_config(m_root);
      config.paths = m_paths;
      auto core = qh_core::Core::start(config);
      if (!core) return "no core: " + core.error();
      auto runtime = (*core)->take_runtime();
      auto events = (*core)->subscribe_events();
      auto state = (*core)->state();
      // A cache with something to save, as after any synchronisation.
      state->hash_cache->insert("game/mods/qh_a.jar", 1, 1.0, qh_hash::digest::HashAlgorithm::Sha256, std::string(64, 'a'));
      const qh_core::CommandResult result = runtime->block_on((*core)->uninstall(mode).get());
      std::string said = !result ? "failed: " + result.error().display : quit_arrives(*runtime, events) ? "quit" : "no quit event";
      // What the shutdown that follows the Quit saves.
      qh_core::save_hash_cache(*state);
      qh_core::test::stop_held_core(*core, state, runtime);
      return said;
    });
  }

  // Whether the next event is the Quit (within a minute).
  static bool quit_arrives(qh_rt::Runtime& runtime, qh_rt::Receiver<qh_core::CoreEvent>& events) {
    auto quit = runtime.block_on(qh_rt::with_timeout(events.receive(), 60s));
    const qh_core::CoreEvent expected = qh_core::CoreEvent::Window{qh_core::WindowCommand::Quit};
    return quit && *quit && **quit == expected;
  }

  // Runs body in a child process (the log is set up once per process) with
  // HOME pointing at home_env, else m_root/user, and no XDG folders set; the
  // child must end normally.
  Outcome in_child(const fs::path& home_env, const std::function<std::string()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", (home_env.empty() ? m_root / "user" : home_env).c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      std::string result;
      {
        auto guard = qh_log::init(m_root / "logs", m_root / "tmp");
        result = body();
      }
      std::ofstream(m_root / "result", std::ios::binary) << result;
      std::fflush(nullptr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
    Outcome out{slurp(m_root / "result"), {}};
    for (const auto& e : fs::directory_iterator(m_root / "logs")) out.log += slurp(e.path());
    fs::remove(m_root / "result");
    fs::remove_all(m_root / "logs");
    return out;
  }

  bool helper_started() const {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(m_root / "helper-args")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static bool has_line(const std::string& log, const std::string& line) {
    return log.find(line + "\n") != std::string::npos || log.find(line + "\r\n") != std::string::npos;
  }

  qh_testkit::ScratchDir m_scratch{"qh-core-uninstall"};
  fs::path m_root = m_scratch.path();
  qh_paths::node::AppPaths m_paths;
};

TEST_F(UninstallCommandTest, KeepSettingsRemovesTheHomeFolderAndKeepsTheSettings) {
  const auto out = uninstall(UninstallMode::KeepSettings, std::nullopt, options());
  EXPECT_EQ(out.result.rfind("quit after ", 0), 0u) << out.result;
  EXPECT_FALSE(fs::exists(m_paths.home_dir));
  EXPECT_EQ(slurp(m_paths.data_dir / "settings.json"), "{}");
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall requested, mode=keep-settings")) << out.log;
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstaller exe not found in " + (m_root / "bin").native())) << out.log;
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: game-home), quitting")) << out.log;
  EXPECT_EQ(out.log.find("deferred delete"), std::string::npos) << out.log;
  EXPECT_FALSE(fs::exists(m_root / "helper-args"));
}

TEST_F(UninstallCommandTest, AllRemovesTheCustomFolderTooAndHandsTheDataFolderToTheHelper) {
  const fs::path custom = m_root / "user" / "Games" / "QH";
  write(custom / "mods" / "mine.jar");
  const auto out = uninstall(UninstallMode::All, custom, options());
  EXPECT_EQ(out.result.rfind("quit after ", 0), 0u) << out.result;
  EXPECT_FALSE(fs::exists(m_paths.home_dir));
  EXPECT_FALSE(fs::exists(custom));
  EXPECT_TRUE(fs::exists(m_root / "user" / "Games"));
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall requested, mode=all")) << out.log;
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: game-home, custom-game-dir), quitting"))
      << out.log;
  EXPECT_NE(out.log.find("[INFO] [IPC] Scheduled deferred delete (wait pid "), std::string::npos) << out.log;

  ASSERT_TRUE(helper_started());
  const std::string args = slurp(m_root / "helper-args");
  EXPECT_EQ(args.rfind("--qh-deferred-delete\n", 0), 0u) << args;
  EXPECT_NE(args.find("\n" + m_paths.data_dir.native() + "\n"), std::string::npos) << args;
  EXPECT_TRUE(fs::exists(m_paths.data_dir / "settings.json"));  // the helper's job, after the launcher ended
}

TEST_F(UninstallCommandTest, AForbiddenCustomFolderIsLeftAloneWithoutALogLine) {
  const fs::path custom = m_root / "user" / "Games" / "QH";
  write(custom / "mods" / "mine.jar");
  const struct {
    const char* name;
    fs::path home_env;  // makes the custom folder forbidden
  } cases[] = {
      {"the home folder itself", custom},
      {"contains the home folder", custom / "anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(m_paths.home_dir / "x");
    const auto out = uninstall(UninstallMode::KeepSettings, custom, options(), c.home_env);
    EXPECT_TRUE(fs::exists(custom / "mods" / "mine.jar"));
    EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: game-home), quitting")) << out.log;
    EXPECT_EQ(out.log.find(custom.native()), std::string::npos) << out.log;
  }
}

TEST_F(UninstallCommandTest, ACustomFolderInsideTheHomeFolderIsListedOnce) {
  const auto out = uninstall(UninstallMode::KeepSettings, m_paths.game_dir, options());
  EXPECT_FALSE(fs::exists(m_paths.home_dir));
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: game-home), quitting")) << out.log;
}

TEST_F(UninstallCommandTest, NothingToRemoveSaysNothingAndAFailedScheduleStillQuits) {
  fs::remove_all(m_paths.home_dir);
  auto opts = options();
  opts.schedule.helper_program = m_root / "no-such-helper";
  const auto out = uninstall(UninstallMode::All, m_root / "user" / "missing", std::move(opts));
  EXPECT_EQ(out.result.rfind("quit after ", 0), 0u) << out.result;
  EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: nothing), quitting")) << out.log;
  EXPECT_NE(out.log.find("[ERROR] [IPC] Failed to schedule deferred delete: "), std::string::npos) << out.log;
  EXPECT_TRUE(fs::exists(m_paths.data_dir / "settings.json"));
}

TEST_F(UninstallCommandTest, QuitArrivesAfterTheDelayOnceTheCommandHasReturned) {
  const auto out = uninstall(UninstallMode::KeepSettings, std::nullopt, options(150ms));
  ASSERT_EQ(out.result.rfind("quit after ", 0), 0u) << out.result;
  EXPECT_GE(std::stoi(out.result.substr(11)), 140);
}

// The window's call (Settings, then a choice in the uninstall dialog) leaves
// the options to the core. The deferred delete of the data folder waits for
// the child, the launcher here, to end.
TEST_F(UninstallCommandTest, TheWindowsCallThroughTheCoreQuitsAndRemovesWhatItsModeRemoves) {
  const struct {
    UninstallMode mode;
    const char* requested;
    bool data_deleted;
  } cases[] = {
      {UninstallMode::KeepSettings, "[WARN] [IPC] Uninstall requested, mode=keep-settings", false},
      {UninstallMode::All, "[WARN] [IPC] Uninstall requested, mode=all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qh_core::to_string(c.mode));
    write(m_paths.data_dir / "settings.json", "{}");
    write(m_paths.game_dir / "mods" / "qh_a.jar");
    const auto out = uninstall_through_core(c.mode);
    EXPECT_EQ(out.result, "quit") << out.log;
    EXPECT_FALSE(fs::exists(m_paths.home_dir));
    EXPECT_TRUE(has_line(out.log, c.requested)) << out.log;
    EXPECT_TRUE(has_line(out.log, "[WARN] [IPC] Uninstall done (removed: game-home), quitting")) << out.log;
    if (c.data_deleted) {
      EXPECT_NE(out.log.find("[INFO] [IPC] Scheduled deferred delete (wait pid "), std::string::npos) << out.log;
      EXPECT_TRUE(qh_core::test::wait_until([&] { return !fs::exists(m_paths.data_dir); }, 120s));
    } else {
      EXPECT_EQ(out.log.find("deferred delete"), std::string::npos) << out.log;
      EXPECT_EQ(slurp(m_paths.data_dir / "settings.json"), "{}");
    }
  }
}

TEST(RemoveUninstallTarget, RecordsOnlyWhatItRemovedAndNeverFollowsLinks) {
  const qh_testkit::ScratchDir scratch("qh-core-target");
  const fs::path root = scratch.path();
  write(root / "outside" / "keep.txt");
  write(root / "target" / "a" / "b.txt");
  fs::create_directory_symlink(root / "outside", root / "target" / "link");

  std::vector<std::string> removed;
  qh_core::remove_uninstall_target(root / "missing", "game-home", removed);
  EXPECT_TRUE(removed.empty());
  qh_core::remove_uninstall_target(root / "target", "custom-game-dir", removed);
  EXPECT_EQ(removed, std::vector<std::string>{"custom-game-dir"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "target")));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
}

TEST(UninstallModes, Names) {
  EXPECT_EQ(qh_core::to_string(UninstallMode::KeepSettings), "keep-settings");
  EXPECT_EQ(qh_core::to_string(UninstallMode::All), "all");
}

}  // namespace

}  // namespace QH_TEST_FILE
