/*
 * Checks how a core starts, hands over its runtime, reacts to a shutdown request and logs failed
 * command tasks. The cores are started from the offline configuration over a scratch folder. A
 * test that takes the runtime out owns it from then on: it waits on futures with block_on, shuts
 * the runtime down and only then releases the clients held by the core's state. Log output is
 * checked from outside, by running the code in a forked child and reading the files that child
 * leaves.
 */
#include <qh_core/core.hpp>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qh_core/version.hpp>
#include <qh_log/init.hpp>
#include <qh_sync/flush.hpp>

#include "core_stand.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_core::ShutdownReason;

qh_core::CoreConfig config_for(const fs::path& root) { return qh_core::test::offline_config(root); }

// Gives each test its own scratch folder, so the home, data and log folders of one test do not
// reach the next.
class CoreTest : public ::testing::Test {
 protected:

  // Runs `body` in a child process with logging set up in m_root/logs; gives
  // the log text after the child ended.
  std::string logged_by(const std::function<void()>& body) {
    // The child gets a copy of any stdio text not yet written; emptying the buffers first keeps
    // that text from coming out twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto guard = qh_log::init(m_root / "logs", m_root);
      body();
      // _exit runs no destructors, so the guard has to be released by hand before it.
      guard.release();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed EXPECT in the child would be recorded only in the child's memory. The exit status
    // is what crosses over: a body calls _exit with a non-zero code to report a failure, and a
    // crash fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::stringstream text;
    // The iteration order of a folder is unspecified, so callers should search for text within one
    // line and not rely on the order of files.
    for (const auto& e : fs::directory_iterator(m_root / "logs")) text << std::ifstream(e.path()).rdbuf();
    return text.str();
  }

  qh_testkit::ScratchDir m_scratch{"qh-core"};
  // Initialised from m_scratch, so it must stay declared after it.
  fs::path m_root = m_scratch.path();
};

TEST(Version, UserAgentCarriesTheVersion) {
  EXPECT_EQ(qh_core::kAppVersion, "2.0.0");
  EXPECT_EQ(qh_core::kUserAgent, "Quendarholm-Launcher/2.0.0");
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(qh_core::default_api_base_url().rfind("https://", 0), 0u);
  EXPECT_NE(qh_core::default_api_base_url().back(), '/');
}

TEST(ShutdownReasonNames, AreTheVariantNames) {
  const std::pair<ShutdownReason, std::string_view> cases[] = {
      {ShutdownReason::WindowClosed, "WindowClosed"}, {ShutdownReason::UpdateStarted, "UpdateStarted"},
      {ShutdownReason::Uninstall, "Uninstall"},       {ShutdownReason::GameFinished, "GameFinished"},
      {ShutdownReason::Relaunch, "Relaunch"},         {ShutdownReason::AppQuit, "AppQuit"},
  };
  for (const auto& [reason, name] : cases) EXPECT_EQ(qh_core::to_string(reason), name);
  // The names alone would not notice a changed number; this pins the last case listed above.
  EXPECT_EQ(static_cast<int>(ShutdownReason::AppQuit), 5);
}

TEST_F(CoreTest, StartsWithItsRuntimeAndStateAndGivesTheRuntimeUpOnce) {
  auto core = qh_core::Core::start(config_for(m_root));
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_EQ((*core)->state()->paths.home_dir, m_root / "home");
  EXPECT_FALSE((*core)->state()->cancel.is_cancelled());
  // The account store: its files in the application folders, the token chain on
  // the client that follows redirects, and that hold released with the others.
  const auto& store = (*core)->state()->account_store;
  EXPECT_EQ(store.file, m_root / "home" / ".microsoft_auth.json");
  EXPECT_EQ(store.key_dir, m_root / "data");
  EXPECT_NE(store.key_protector, nullptr);
  EXPECT_NE(store.http_client, nullptr);
  EXPECT_EQ(store.http_client, (*core)->state()->http);
  EXPECT_NE(store.http_client, (*core)->state()->http_no_redirect);

  auto runtime = (*core)->take_runtime();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
  // The first call moved the runtime out, so a later caller gets null and must be ready for it.
  EXPECT_EQ((*core)->take_runtime(), nullptr);
  runtime->shutdown();
  qh_core::release_clients(*(*core)->state());
  EXPECT_EQ((*core)->state()->account_store.http_client, nullptr);
}

TEST_F(CoreTest, ShutdownRequestCancelsAtOnceEvenWhenTheFutureIsDropped) {
  auto core = *qh_core::Core::start(config_for(m_root));
  // Held here so that it outlives the futures below (their tasks live on it).
  auto runtime = core->take_runtime();
  // Taken before the request, to show that cancelling also reaches tokens already handed out.
  const auto child = core->state()->cancel.child_token();
  { auto dropped = core->request_shutdown(ShutdownReason::AppQuit); }
  // Nothing has waited on the runtime yet, so the cancellation cannot depend on anyone awaiting
  // the future.
  EXPECT_TRUE(core->state()->cancel.is_cancelled());
  EXPECT_TRUE(child.is_cancelled());

  // A second request is harmless and its future completes.
  {
    auto again = core->request_shutdown(ShutdownReason::WindowClosed);
    runtime->block_on(again.get());
  }
  runtime->shutdown();
  qh_core::release_clients(*core->state());
}

TEST_F(CoreTest, ShutdownRequestSavesTheHashCacheOfTheHomeFolder) {
  auto core = *qh_core::Core::start(config_for(m_root));
  auto runtime = core->take_runtime();
  const auto& cache = core->state()->hash_cache;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->path(), m_root / "home" / ".hash_cache.json");
  fs::create_directories(m_root / "home");
  // The entry is inserted directly, so no file has to exist at this path. It also gives the cache
  // a change to save, which the shutdown request then writes out.
  cache->insert("/x/a.jar", 3, 1000.0, qh_hash::digest::HashAlgorithm::Sha1, "0123");
  {
    auto done = core->request_shutdown(ShutdownReason::WindowClosed);
    runtime->block_on(done.get());
  }
  std::stringstream text;
  text << std::ifstream(cache->path()).rdbuf();
  EXPECT_NE(text.str().find("\"/x/a.jar\""), std::string::npos) << text.str();

  // The exit sequence saves again; with nothing changed it leaves the file alone.
  fs::remove(cache->path());
  // The file was removed just above so that any new write would show: an unchanged cache must not
  // bring it back.
  qh_core::save_hash_cache(*core->state());
  EXPECT_FALSE(fs::exists(cache->path()));
  runtime->shutdown();
  qh_core::release_clients(*core->state());
}

// A power cut must not leave an entry standing for a file whose bytes never
// reached the disk: the cache is written only after a flush that followed the file.
TEST_F(CoreTest, TheHashCacheIsWrittenOnlyAfterTheFilesItVouchesForReachTheDisk) {
  auto core = *qh_core::Core::start(config_for(m_root));
  auto runtime = core->take_runtime();
  const auto& cache = core->state()->hash_cache;
  fs::create_directories(m_root / "home");
  const fs::path file = m_root / "home" / "a.jar";
  std::ofstream(file) << "abc";

  struct Seen {
    int flushes = 0;
    bool cache_written_before_a_flush = false;
  } seen;
  // The watcher runs at each flush event and looks whether the cache file is already there.
  // Finding it during a flush would mean the cache came first. It captures locals by reference, so
  // it is cleared again before the test returns.
  qh_sync::flush::set_watcher([&](qh_sync::flush::Event event, const fs::path&) {
    if (event != qh_sync::flush::Event::Flushed) return;
    ++seen.flushes;
    if (fs::exists(cache->path())) seen.cache_written_before_a_flush = true;
  });
  cache->record_file(file, qh_hash::digest::HashAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
  qh_sync::flush::file(file);
  {
    auto done = core->request_shutdown(ShutdownReason::WindowClosed);
    runtime->block_on(done.get());
  }
  qh_sync::flush::set_watcher({});
  // Without at least one flush seen, the flag checked next would be false for no good reason and
  // prove nothing.
  EXPECT_GE(seen.flushes, 1);
  EXPECT_FALSE(seen.cache_written_before_a_flush);
  EXPECT_TRUE(fs::exists(cache->path()));
  runtime->shutdown();
  qh_core::release_clients(*core->state());
}

TEST_F(CoreTest, ShutdownRequestIsLoggedWithTheReasonName) {
  // The core is started inside the body because fork copies only the calling thread: worker
  // threads started before the fork would not exist in the child.
  const std::string text = logged_by([&] {
    auto core = *qh_core::Core::start(config_for(m_root));
    auto runtime = core->take_runtime();
    {
      auto done = core->request_shutdown(ShutdownReason::AppQuit);
      runtime->block_on(done.get());
    }
    runtime->shutdown();
    qh_core::release_clients(*core->state());
  });
  // The match begins at the closing bracket, so the text in front of it is left open, while the
  // newline proves that nothing follows the reason name.
  EXPECT_NE(text.find("] [INFO] [App] Shutdown requested: AppQuit\n"), std::string::npos) << text;
}

TEST_F(CoreTest, AFailedCommandTaskIsLoggedAndGivesTheFallback) {
  const std::string text = logged_by([&] {
    qh_rt::Runtime runtime;
    // The co_return is never reached, but it makes the lambda a coroutine. Without it the
    // exception would leave the call failing() itself instead of the spawned task.
    auto failing = []() -> asio::awaitable<int> {
      throw std::runtime_error("disk on fire");
      co_return 1;
    };
    {
      auto state = std::make_shared<qh_core::CoreState>();
      auto future = qh_core::run_command_or(qh_core::spawn_command(runtime.executor(), failing()), -1);
      // The task would have returned 1, so -1 can only be the fallback. Codes 3 and 4 tell the two
      // checks apart, and either one fails the status check in logged_by.
      if (runtime.block_on(future.get()) != -1) ::_exit(3);
      auto reported = qh_core::run_command(qh_core::spawn_command(runtime.executor(), failing()), state);
      // This form takes no fallback from the caller: a failed int command gives 0.
      if (runtime.block_on(reported.get()) != 0) ::_exit(4);
    }
    runtime.shutdown();
  });
  EXPECT_NE(text.find("] [ERROR] [App] Async task failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("disk on fire"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(CoreTest, StartAcceptsAnApiBaseOfItsOwn) {
  auto config = config_for(m_root);
  config.api_base_url = "https://launcher.example.test";
  auto core = qh_core::Core::start(config);
  ASSERT_TRUE(core.has_value()) << core.error();
}

TEST_F(CoreTest, AnUnreadableExtraRootIsATlsConfigurationError) {
  auto config = config_for(m_root);
  config.extra_root_certificates.push_back(m_root / "missing-root.pem");
  auto core = qh_core::Core::start(config);
  ASSERT_FALSE(core.has_value());
  // The failure comes back as an error value with a fixed prefix, not as an exception; only the
  // prefix is compared, as the rest depends on the cause.
  EXPECT_EQ(core.error().rfind("TLS configuration error: ", 0), 0u) << core.error();
}

}  // namespace

}  // namespace QH_TEST_FILE
