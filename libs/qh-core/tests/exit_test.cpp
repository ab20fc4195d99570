#include <qh_core/core.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <qh_core/settings.hpp>
#include <qh_core/startup.hpp>
#include <qh_net/api.hpp>
#include <qh_rt/rt.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qh_testkit::Reply;

class ExitTest : public qh_core::test::CoreStand {};

TEST_F(ExitTest, StartReadsTheGameFolderOverrideOnlyWhenItsPathExists) {
  struct Case {
    const char* name;
    std::string game_dir;  // written to settings.json
    bool make_folder, make_file;
    bool override_set;
  };
  const Case cases[] = {
      {"no setting", "", false, false, false},
      {"a folder that is gone", (m_root / "gone").string(), false, false, false},
      {"an existing folder", (m_root / "games").string(), true, false, true},
      {"an existing file", (m_root / "file").string(), false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make_folder) fs::create_directories(c.game_dir);
    if (c.make_file) qh_core::test::write_file(c.game_dir, "x");
    const std::string settings = R"({"gameDir":")" + c.game_dir + R"(","theme":1})";
    qh_core::test::write_file(m_root / "data" / "settings.json", settings);
    auto core = start_core();
    ASSERT_NE(core, nullptr);
    const auto& state = *core->state();
    EXPECT_EQ(qh_core::game_dir_override(state).has_value(), c.override_set);
    if (c.override_set) {
      EXPECT_EQ(*qh_core::game_dir_override(state), fs::path(c.game_dir));
    }
    EXPECT_EQ(state.settings_path, m_root / "data" / "settings.json");
    EXPECT_EQ(state.paths.game_dir, m_root / "home" / "game");
    EXPECT_EQ(qh_core::test::read_all(m_root / "data" / "settings.json"), settings);  // untouched
    EXPECT_EQ(state.next_dialog_id.load(), 1u);
    EXPECT_FALSE(state.offline.load());
    EXPECT_NE(state.http, nullptr);
    EXPECT_EQ(state.http, state.api.client);
    EXPECT_EQ(state.http_no_redirect, state.api.no_redirect_client);
    EXPECT_EQ(state.api.base_url, base_url());
  }
}

TEST_F(ExitTest, ABadExtraRootStopsTheStart) {
  auto config = this->config();
  qh_core::test::write_file(m_root / "bad.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  config.extra_root_certificates = {m_root / "bad.pem"};
  auto core = qh_core::Core::start(config);
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().rfind("TLS configuration error: ", 0), 0u) << core.error();
}

TEST_F(ExitTest, ARequestThenTheExitSequenceWithTheStateDroppedLast) {
  m_server->set_handler([](const qh_testkit::Request&) { return Reply::text(200, "{}"); });
  std::shared_ptr<qh_core::CoreState> state;
  {
    auto core = start_core();
    ASSERT_NE(core, nullptr);
    state = core->state();
    // A request through the kept clients.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    qh_rt::spawn(core->runtime_handle(), [](std::shared_ptr<qh_core::CoreState> s,
                                             std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
      *done = co_await qh_core::startup::fetch_launcher_version_cached(s, false);
    }(state, answered)).detach();
    for (int i = 0; i < 5000 && !*answered; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*answered);
    qh_core::run_exit_sequence(*core);
    EXPECT_TRUE(state->cancel.is_cancelled());
    EXPECT_EQ(state->http, nullptr);
    EXPECT_EQ(state->api.client, nullptr);
    EXPECT_EQ(core->take_runtime(), nullptr);
  }
  state.reset();  // the last holder: nothing of the runtime is touched (ASan)
}

TEST_F(ExitTest, ANeverEndingBlockingJobDoesNotKeepTheProcessFromExiting) {
  // The test binary runs this case again as a fresh process (a fork of this
  // threaded process could stop on a lock some other thread held); in that
  // process the exit sequence returns after its limit and the process ends.
  if (const char* child = std::getenv("QH_EXIT_TEST_CHILD"); child && *child == '1') {
    // The process ends without the fixture's tear-down: it removes its scratch
    // folder itself.
    const auto leave = [this](int code) {
      std::error_code ignored;
      fs::remove_all(m_root, ignored);
      ::_exit(code);
    };
    auto core = qh_core::Core::start(config());
    if (!core) leave(3);
    qh_rt::spawn((*core)->runtime_handle(), []() -> asio::awaitable<void> {
      co_await qh_rt::run_blocking([] {
        for (;;) std::this_thread::sleep_for(1h);
      });
    }()).detach();
    std::this_thread::sleep_for(50ms);
    const auto started = std::chrono::steady_clock::now();
    qh_core::run_exit_sequence(**core, 200ms);
    core->reset();
    const auto took = std::chrono::steady_clock::now() - started;
    // Abandoned work is left to the process's end; what it still holds is not
    // a leak to report, so the process ends without the leak check's exit hook.
    leave(took < 20s ? 0 : 4);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=ExitTest.ANeverEndingBlockingJobDoesNotKeepTheProcessFromExiting";
  // Everything the new process needs is made before the fork: between fork
  // and exec only async-signal-safe calls are allowed.
  std::vector<std::string> env_text{"QH_EXIT_TEST_CHILD=1"};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("QH_EXIT_TEST_CHILD=", 0) != 0) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {self.c_str(), filter.c_str(), nullptr};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self.c_str(), const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the process did not exit";
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace QH_TEST_FILE
