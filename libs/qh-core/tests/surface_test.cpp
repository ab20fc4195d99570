#include <qh_core/core_api.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include <qh_core/addons.hpp>
#include <qh_core/core.hpp>
#include <qh_core/startup.hpp>
#include <qh_core/window_state.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_core::CommandError;
using qh_core::CommandFuture;
using qh_core::CommandResult;
using qh_core::Core;
using qh_core::ErrorKind;
using qh_core::test::drain;
using qh_core::test::LogCapture;

qh_core::CoreConfig config_for(const fs::path& root) { return qh_core::test::offline_config(root); }

// Whether the future settles to `expected`, through the callback.
template <class T>
std::future<bool> settles_to(CommandFuture<T> future, typename CommandFuture<T>::Value expected) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  if constexpr (std::is_void_v<T>) {
    std::move(future).then([done] { done->set_value(true); });
  } else {
    std::move(future).then([done, expected = std::move(expected)](auto value) { done->set_value(value == expected); });
  }
  return answer;
}

// Whether the future settles to a value that `pred` accepts.
template <class T, class Pred>
std::future<bool> settles_if(CommandFuture<T> future, Pred pred) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  std::move(future).then([done, pred](T value) { done->set_value(pred(value)); });
  return answer;
}

const CommandResult kInternal{std::unexpect, CommandError::make(ErrorKind::Internal, "Internal error")};

enum class Policy { Reported, Silent };

struct SlotCase {
  const char* name;
  Policy policy;
  std::function<std::future<bool>(Core&)> call;  // calls the slot, settles against its fallback
};

// Every spawned slot with the fallback of a failed task.
std::vector<SlotCase> spawned_slots() {
  using Outcome = std::expected<qh_core::startup::StartupOutcome, std::string>;
  return {
      {"0 check_and_update_launcher", Policy::Silent,
       [](Core& c) {
         return settles_to(c.check_and_update_launcher(),
                           Outcome(qh_core::startup::StartupOutcome{qh_core::startup::StartupOutcome::Online{}}));
       }},
      {"5 request_shutdown", Policy::Reported,
       [](Core& c) { return settles_to(c.request_shutdown(qh_core::ShutdownReason::AppQuit), {}); }},
      {"6 get_settings", Policy::Silent, [](Core& c) { return settles_to(c.get_settings(), {}); }},
      {"7 save_settings", Policy::Reported, [](Core& c) { return settles_to(c.save_settings({}), kInternal); }},
      {"8 get_system_memory_mb", Policy::Silent, [](Core& c) { return settles_to(c.get_system_memory_mb(), 0); }},
      {"9 pick_java_path", Policy::Silent,
       [](Core& c) { return settles_to(c.pick_java_path(), qh_core::FileDialogRequest{.title = "Выберите java"}); }},
      {"10 pick_game_dir", Policy::Silent,
       [](Core& c) {
         return settles_to(c.pick_game_dir(),
                           qh_core::FileDialogRequest{.title = "Выберите папку для игры", .pick_folder = true});
       }},
      {"11 change_game_dir", Policy::Reported,
       [](Core& c) {
         return settles_to(c.change_game_dir("/tmp/elsewhere", false),
                           std::expected<std::string, CommandError>(std::unexpect, kInternal.error()));
       }},
      {"12 reset_game_dir", Policy::Silent,
       [](Core& c) {
         return settles_to(c.reset_game_dir(),
                           std::expected<std::optional<std::string>, CommandError>(std::optional<std::string>{}));
       }},
      {"13 uninstall", Policy::Reported, [](Core& c) { return settles_to(c.uninstall(qh_core::UninstallMode::All), kInternal); }},
      {"14 open_external", Policy::Reported,
       [](Core& c) { return settles_to(c.open_external("https://quendarholm.test"), {}); }},
      {"15 open_mods_folder", Policy::Silent,
       [](Core& c) { return settles_to(c.open_mods_folder(std::nullopt), std::unexpected(std::string())); }},
      {"16 open_logs_folder", Policy::Silent,
       [](Core& c) { return settles_to(c.open_logs_folder(), std::unexpected(std::string())); }},
      {"17 open_game_logs_folder", Policy::Silent,
       [](Core& c) { return settles_to(c.open_game_logs_folder(), std::unexpected(std::string())); }},
      {"19 get_installed_game_version", Policy::Reported,
       [](Core& c) { return settles_to(c.get_installed_game_version(), std::nullopt); }},
      {"20 get_pending_changelog", Policy::Reported,
       [](Core& c) { return settles_if(c.get_pending_changelog(), [](const auto& v) { return !v; }); }},
      {"21 get_current_changelog", Policy::Reported,
       [](Core& c) { return settles_if(c.get_current_changelog(), [](const auto& v) { return !v; }); }},
      {"22 list_changelogs", Policy::Reported,
       [](Core& c) { return settles_if(c.list_changelogs(), [](const auto& v) { return v.empty(); }); }},
      {"23 get_changelog", Policy::Reported,
       [](Core& c) { return settles_if(c.get_changelog("2.1.0"), [](const auto& v) { return !v; }); }},
      {"24 get_news", Policy::Reported,
       [](Core& c) { return settles_if(c.get_news(), [](const auto& v) { return v.empty(); }); }},
      {"25 fetch_bytes", Policy::Reported,
       [](Core& c) { return settles_if(c.fetch_bytes("https://x.test/a.png"), [](const auto& v) { return !v; }); }},
      {"26 get_skin", Policy::Reported,
       [](Core& c) { return settles_if(c.get_skin("Steve", std::nullopt), [](const auto& v) { return !v; }); }},
      {"27 ping_server", Policy::Silent, [](Core& c) { return settles_to(c.ping_server(), {}); }},
      {"28 take_last_crash", Policy::Reported, [](Core& c) { return settles_to(c.take_last_crash(), std::nullopt); }},
      {"29 launch_game", Policy::Reported, [](Core& c) { return settles_to(c.launch_game({}), kInternal); }},
      {"30 list_addons", Policy::Reported, [](Core& c) { return settles_to(c.list_addons(), {}); }},
      {"31 install_addon", Policy::Reported, [](Core& c) { return settles_to(c.install_addon("iris"), kInternal); }},
      {"32 remove_addon", Policy::Reported, [](Core& c) { return settles_to(c.remove_addon("iris"), kInternal); }},
      {"33 sign_in_microsoft", Policy::Reported,
       [](Core& c) {
         return settles_to(c.sign_in_microsoft(),
                           std::expected<qh_core::MinecraftProfile, CommandError>(std::unexpect, kInternal.error()));
       }},
      {"35 get_profile", Policy::Reported, [](Core& c) { return settles_to(c.get_profile(), std::nullopt); }},
      {"36 logout", Policy::Reported, [](Core& c) { return settles_to(c.logout("Steve"), {}); }},
  };
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The failure dialogs among the events: title, wait flag and message.
std::vector<qh_core::DialogRequest> failure_dialogs(const std::vector<qh_core::CoreEvent>& events) {
  std::vector<qh_core::DialogRequest> out;
  for (const auto& e : events) {
    if (const auto* d = std::get_if<qh_core::DialogRequest>(&e.value)) out.push_back(*d);
  }
  return out;
}

class SurfaceTest : public ::testing::Test {
 protected:

  std::shared_ptr<Core> start() {
    auto core = Core::start(config_for(m_root));
    EXPECT_TRUE(core) << (core ? "" : core.error());
    return *core;
  }

  // Ends the core's runtime the way the exit sequence does.
  static void end_runtime(Core& core) {
    if (auto runtime = core.take_runtime()) {
      runtime->shutdown();
      qh_core::release_clients(*core.state());
    }
  }

  // What one failed slot left behind on the two subscribers and in the log.
  static void expect_report(Policy policy, const std::string& why, qh_rt::Receiver<qh_core::CoreEvent>& first,
                            qh_rt::Receiver<qh_core::CoreEvent>& second, LogCapture& log) {
    const auto text = log.text();
    const auto a = failure_dialogs(drain(first));
    const auto b = failure_dialogs(drain(second));
    if (policy == Policy::Silent) {
      EXPECT_TRUE(a.empty());
      EXPECT_TRUE(b.empty());
      EXPECT_EQ(count(text, "Async task failed"), 0u) << text;
      return;
    }
    EXPECT_EQ(count(text, "[ERROR] [App] Async task failed: " + why + "\n"), 1u) << text;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[0].title, "Асинхронная ошибка");
    EXPECT_EQ(a[0].message, why);
    EXPECT_FALSE(a[0].wait);
  }

  qh_testkit::ScratchDir m_scratch{"qh-surface"};
  fs::path m_root = m_scratch.path();
};

TEST_F(SurfaceTest, ABodyThatThrowsGivesTheSlotsFallback) {
  auto core = start();
  auto first = core->subscribe_events();
  auto second = core->subscribe_events();
  core->set_body_fault(Core::BodyFault::Throw);
  for (const auto& slot : spawned_slots()) {
    SCOPED_TRACE(slot.name);
    LogCapture log;
    auto settled = slot.call(*core);
    ASSERT_EQ(settled.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(settled.get());
    expect_report(slot.policy, "task failed: injected command failure", first, second, log);
  }
  end_runtime(*core);
}

TEST_F(SurfaceTest, ABodyTheRuntimeDropsGivesTheSlotsFallback) {
  for (const auto& slot : spawned_slots()) {
    SCOPED_TRACE(slot.name);
    auto core = start();
    auto first = core->subscribe_events();
    auto second = core->subscribe_events();
    core->set_body_fault(Core::BodyFault::Hang);
    LogCapture log;
    auto settled = slot.call(*core);
    EXPECT_EQ(settled.wait_for(20ms), std::future_status::timeout);
    end_runtime(*core);  // the waiting body goes with the runtime
    ASSERT_EQ(settled.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(settled.get());
    expect_report(slot.policy, "task was cancelled", first, second, log);
  }
}

TEST_F(SurfaceTest, ASecondLaunchWhileOneIsBusyIsRefusedAtOnce) {
  auto core = start();
  core->set_body_fault(Core::BodyFault::Hang);  // the accepted launch stays busy
  auto first = settles_to(core->launch_game({.username = "Anna"}), kInternal);
  EXPECT_TRUE(core->state()->launch_busy.load());

  const CommandResult busy{std::unexpect, CommandError::make(ErrorKind::AlreadyRunning, "Игра уже запущена")};
  auto second = settles_to(core->launch_game({.username = "Anna"}), busy);
  ASSERT_EQ(second.wait_for(0s), std::future_status::ready);  // nothing was spawned
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(core->state()->launch_busy.load());
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);

  end_runtime(*core);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(core->state()->launch_busy.load());  // the dropped launch gave the flag back
}

TEST_F(SurfaceTest, TheCallbackRunsExactlyOnceAlsoWithTheFallback) {
  auto core = start();
  ASSERT_TRUE(settles_to(core->get_settings(), {}).get());  // read before saved, as the interface does
  for (const auto fault : {Core::BodyFault::None, Core::BodyFault::Throw}) {
    core->set_body_fault(fault);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<CommandResult>>();
    core->save_settings({}).then([calls, done](CommandResult r) {
      if (calls->fetch_add(1) == 0) done->set_value(std::move(r));
    });
    auto result = done->get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get().has_value(), fault == Core::BodyFault::None);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls->load(), 1);
  }
  end_runtime(*core);
}

TEST_F(SurfaceTest, ASaveWhoseFutureIsDroppedStillWritesTheSettings) {
  auto core = start();
  qh_core::settings::Settings s;
  s.username = "Anna";
  s.ram = 6144;
  ASSERT_TRUE(settles_to(core->get_settings(), {}).get());  // read before saved, as the interface does
  { auto dropped = core->save_settings(s); }
  const fs::path file = m_root / "data" / "settings.json";
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(fs::exists(file));
  auto runtime = core->take_runtime();
  EXPECT_EQ(runtime->block_on(core->get_settings().get()), s);
  runtime->shutdown();
  qh_core::release_clients(*core->state());
}

TEST_F(SurfaceTest, AShutdownRequestHasLoggedAndCancelledWhenItReturns) {
  auto core = start();
  LogCapture log;
  { auto dropped = core->request_shutdown(qh_core::ShutdownReason::AppQuit); }
  EXPECT_TRUE(core->state()->cancel.is_cancelled());
  EXPECT_NE(log.text().find("[INFO] [App] Shutdown requested: AppQuit\n"), std::string::npos);
  end_runtime(*core);
}

TEST_F(SurfaceTest, TheSynchronousSlotsAnswerOnTheCallersThread) {
  auto core = start();
  auto runtime = core->take_runtime();
  runtime->shutdown();  // nothing below may need it
  EXPECT_EQ(core->app_version(), "2.0.0");
  EXPECT_EQ(core->reconnect_status(), qh_core::ReconnectStatus{});
  core->resolve_dialog(12345);  // nobody waits for it: nothing happens
  core->set_window_state(qh_core::WindowState::Hidden);
  EXPECT_EQ(core->state()->window_state.get(), qh_core::WindowState::Hidden);
  EXPECT_FALSE(core->state()->account_store.cancel_flag->load());
  core->set_core_flag();
  core->set_core_flag();
  EXPECT_TRUE(core->state()->account_store.cancel_flag->load());
  qh_core::release_clients(*core->state());
}

TEST_F(SurfaceTest, TheFirstActiveWindowStartsTheMigrationOnce) {
  struct Case {
    const char* name;
    std::vector<qh_core::WindowState> reports;
    std::vector<bool> started;
  };
  using enum qh_core::WindowState;
  const Case cases[] = {
      {"active", {Active}, {true}},
      {"active twice", {Active, Active}, {true, false}},
      {"inactive and hidden only", {Inactive, Hidden}, {false, false}},
      {"hidden then active", {Hidden, Active}, {false, true}},
      {"active inactive hidden active", {Active, Inactive, Hidden, Active}, {true, false, false, false}},
  };
  auto core = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> flag{false};
    std::vector<bool> started;
    for (const auto value : c.reports)
      started.push_back(qh_core::report_window_state(*core->state(), core->runtime_handle(), value, flag));
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(core->state()->window_state.get(), c.reports.back());
  }
  end_runtime(*core);
}

TEST(ReconnectCountdown, CountsDownFromTheLastFailedAttempt) {
  using Clock = std::chrono::steady_clock;
  using qh_core::ReconnectStatus;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* name;
    bool active;
    Clock::duration since;
    ReconnectStatus expected;
  };
  const Case cases[] = {
      {"0.4 s after", true, 400ms, {29600ms, 30, 30, true}},
      {"12.7 s after", true, 12700ms, {17300ms, 18, 30, true}},
      {"45 s after: late", true, 45s, {std::nullopt, 0, 30, true}},
      {"online", false, 5s, {std::nullopt, 0, 30, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_core::CoreState state;
    state.reconnect.set({.last_attempt = t0, .active = c.active, .polling = c.active});
    EXPECT_EQ(qh_core::startup::reconnect_status(state, t0 + c.since), c.expected);
  }
}

// Sets or clears the immutable attribute: even root cannot delete such a file.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(SurfaceTest, TheLastCrashIsHandedOverOnce) {
  auto core = start();
  auto runtime = core->take_runtime();
  const fs::path file = m_root / "data" / "last_crash.txt";
  auto take = [&] { return runtime->block_on(core->take_last_crash().get()); };

  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"a summary", std::string("boom\n\nRuntime: 3s, Exit code: 1"), std::string("boom\n\nRuntime: 3s, Exit code: 1")},
      {"empty file", std::string(), std::string()},
      {"invalid UTF-8", std::string("a\xff" "b"), std::string("a\xef\xbf\xbd" "b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) qh_core::test::write_file(file, *c.content);
    EXPECT_EQ(take(), c.expected);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(take(), std::nullopt);
  }

  // Two calls at once: at most one of them gets the text.
  for (int round = 0; round < 20; ++round) {
    qh_core::test::write_file(file, "crash");
    auto a = core->take_last_crash();
    auto b = core->take_last_crash();
    const int got = (runtime->block_on(a.get()) ? 1 : 0) + (runtime->block_on(b.get()) ? 1 : 0);
    EXPECT_EQ(got, 1);
  }

  // A file that cannot be deleted gives none every time and stays.
  qh_core::test::write_file(file, "kept");
  if (::geteuid() != 0) {
    fs::permissions(m_root / "data", fs::perms::owner_write, fs::perm_options::remove);
  } else if (!set_immutable(file, true)) {
    runtime->shutdown();
    qh_core::release_clients(*core->state());
    GTEST_SKIP() << "the file system cannot make a file undeletable here";
  }
  EXPECT_EQ(take(), std::nullopt);
  EXPECT_EQ(take(), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  if (::geteuid() != 0) {
    fs::permissions(m_root / "data", fs::perms::owner_write, fs::perm_options::add);
  } else {
    set_immutable(file, false);
  }
  runtime->shutdown();
  qh_core::release_clients(*core->state());
}

TEST_F(SurfaceTest, TheCoreFlagEndsASignInThatWaitsForTheBrowser) {
  ::setenv("BROWSER", "/bin/true", 1);  // the page is "opened" and nobody comes back
  auto core = start();
  auto runtime = core->take_runtime();
  auto future = core->sign_in_microsoft();
  std::this_thread::sleep_for(300ms);  // the listener waits for the callback now
  const auto asked = std::chrono::steady_clock::now();
  core->set_core_flag();
  const auto result = runtime->block_on(future.get());
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CommandError::make(ErrorKind::Cancelled, "Cancelled"));
  // The flag ends the wait at once; far below its 30 s limit.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  runtime->shutdown();
  qh_core::release_clients(*core->state());
  ::unsetenv("BROWSER");
}

// The core's own token ends a sign-in's wait for the browser as well: a
// shutdown request (the player quits) while the sign-in waits, or before it began.
TEST_F(SurfaceTest, AShutdownRequestEndsASignInThatWaitsForTheBrowser) {
  ::setenv("BROWSER", "/bin/true", 1);  // the page is "opened" and nobody comes back
  auto core = start();
  auto runtime = core->take_runtime();
  auto future = core->sign_in_microsoft();
  const auto asked = std::chrono::steady_clock::now();
  { auto dropped = core->request_shutdown(qh_core::ShutdownReason::AppQuit); }
  const auto result = runtime->block_on(future.get());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CommandError::make(ErrorKind::Cancelled, "Cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);  // not the 30 s limit
  EXPECT_FALSE(core->state()->account_store.cancel_flag->load());  // the player's flag stays as it was
  runtime->shutdown();
  qh_core::release_clients(*core->state());
  ::unsetenv("BROWSER");
}

TEST(AddonFileNames, AreTheBaseNamesOfTheRecords) {
  std::unordered_set<std::string> names{"kept.jar"};
  qh_core::collect_addon_file_names(
      {{.file_name = "mods/iris.jar"}, {.file_name = "C:\\x\\sodium.jar\\"}, {.file_name = "plain.jar"}}, names);
  EXPECT_EQ(names, (std::unordered_set<std::string>{"kept.jar", "iris.jar", "sodium.jar", "plain.jar"}));
}

TEST(AddonProgress, EmitsTheSlugWithEachStep) {
  auto state = std::make_shared<qh_core::CoreState>();
  auto events = qh_core::subscribe_events(*state);
  auto progress = qh_core::emit_addon_progress(state, "iris");
  progress(40, 2.5);
  progress(100, 0);
  const auto got = drain(events);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], qh_core::CoreEvent(qh_core::CoreEvent::AddonProgress{40, 2.5, "iris"}));
  EXPECT_EQ(got[1], qh_core::CoreEvent(qh_core::CoreEvent::AddonProgress{100, 0, "iris"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
