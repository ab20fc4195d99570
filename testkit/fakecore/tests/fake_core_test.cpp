// The fake command surface: held, standing and failed answers, recorded
// arguments and events.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "qh_testkit/fake_core.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_testkit::FakeCore;

// With no standing answer a call waits, and each complete() goes to the oldest waiting call. That
// is why "1.0" is expected ahead of "none".
TEST(FakeCore, HeldAnswersCompleteInCallOrderWithTheirArguments) {
  FakeCore core;
  std::vector<std::string> got;
  core.get_changelog("1.0").then([&](FakeCore::MaybeChangelog c) { got.push_back(c ? c->version : "none"); });
  core.get_changelog("2.0").then([&](FakeCore::MaybeChangelog c) { got.push_back(c ? c->version : "none"); });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(core.get_changelog_op.waiting(), 2u);
  ASSERT_EQ(core.get_changelog_op.args().size(), 2u);
  EXPECT_EQ(std::get<0>(core.get_changelog_op.args()[1]), "2.0");

  qh_core::content::ChangelogResponse one;
  one.version = "1.0";
  EXPECT_TRUE(core.get_changelog_op.complete(one));
  // An empty optional is an answer like any other here and uses up the second call. The third
  // complete() finds nobody waiting and returns false.
  EXPECT_TRUE(core.get_changelog_op.complete(std::nullopt));
  EXPECT_FALSE(core.get_changelog_op.complete(std::nullopt));
  EXPECT_EQ(got, (std::vector<std::string>{"1.0", "none"}));
}

TEST(FakeCore, StandingAnswerAndFailureFallback) {
  FakeCore core;
  // The standing answer is in place before the call, so the callback runs without a complete().
  core.get_system_memory_mb_op.answer_always(16384);
  std::uint64_t mb = 0;
  core.get_system_memory_mb().then([&](std::uint64_t v) { mb = v; });
  EXPECT_EQ(mb, 16384u);

  // A failed command that carries a CommandError gives the core's internal error.
  std::optional<qh_core::CommandResult> saved;
  // Two layers are checked below: the outer optional says that the callback ran, the inner result
  // whether the command succeeded.
  core.save_settings({}).then([&](qh_core::CommandResult r) { saved = r; });
  core.save_settings_op.fail();
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->has_value());
  EXPECT_EQ(saved->error().kind, qh_core::ErrorKind::Internal);

  // ServerStatus is delivered as a plain value with no error beside it, so the fallback is what
  // the caller gets from fail().
  qh_core::servers::ServerStatus fallback;
  fallback.players_online = 7;
  core.ping_server_op.set_fallback(fallback);
  std::uint32_t players = 0;
  core.ping_server().then([&](qh_core::servers::ServerStatus s) { players = s.players_online; });
  core.ping_server_op.fail();
  EXPECT_EQ(players, 7u);
}

TEST(FakeCore, PendingAnswersAreDroppedWithTheFake) {
  // Declared outside the block so that the callback's reference stays valid while the fake is
  // destroyed.
  bool called = false;
  {
    FakeCore core;
    core.logout("anna").then([&] { called = true; });
    EXPECT_EQ(core.logout_op.waiting(), 1u);
  }
  EXPECT_FALSE(called);
}

TEST(FakeCore, CompletesFromAnotherThread) {
  FakeCore core;
  // Atomic because another thread completes the call. After join() there is no further wait, so
  // the callback must have run by then.
  std::atomic<bool> done = false;
  core.get_news().then([&](std::vector<qh_core::content::NewsItem> items) { done = items.size() == 1; });
  std::thread([&] { core.get_news_op.complete({qh_core::content::NewsItem{}}); }).join();
  EXPECT_TRUE(done.load());
}

TEST(FakeCore, EventsReachEverySubscriberUntilItGoes) {
  FakeCore core;
  auto a = core.subscribe_events();
  // The optional lets the test end this subscription with reset() while the first one lives on.
  std::optional<qh_rt::Receiver<qh_core::CoreEvent>> b(core.subscribe_events());
  EXPECT_EQ(core.emit(qh_core::CoreEvent::Online{}), 2u);
  b.reset();
  EXPECT_EQ(core.emit(qh_core::CoreEvent::LogLine{.stream = qh_core::OutputStream::Stderr, .line = "hi"}), 1u);
  EXPECT_EQ(core.subscribers(), 1u);
  // Both events were queued for this receiver and come out in the order they were emitted, Online
  // before LogLine.
  auto first = a.try_receive();
  auto second = a.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tag(), 3);
  EXPECT_EQ(second->tag(), 5);
}

TEST(FakeCore, SynchronousOperationsAreRecorded) {
  FakeCore core;
  core.set_window_state(qh_core::WindowState::Active);
  core.set_window_state(qh_core::WindowState::Hidden);
  core.resolve_dialog(9);
  core.set_core_flag();
  core.set_reconnect_status({.seconds_left = 12, .interval = 30, .active = true});
  EXPECT_EQ(core.window_states(), (std::vector<qh_core::WindowState>{qh_core::WindowState::Active, qh_core::WindowState::Hidden}));
  EXPECT_EQ(core.resolved_dialogs(), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(core.core_flag_calls(), 1u);
  EXPECT_EQ(core.reconnect_status().seconds_left, 12u);
  // Nothing in the test sets a version, so this is the fake's default.
  EXPECT_EQ(core.app_version(), "2.0.0");
}

}  // namespace

}  // namespace QH_TEST_FILE
