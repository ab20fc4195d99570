// The status and offline stores on the virtual clock: pings at start, every
// 15 s and on activation; the reconnect countdown.
#include <chrono>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Context;
using qh_ui::state::offline::OfflineStore;
using qh_ui::state::status::ServerState;
using qh_ui::state::status::StatusStore;

qh_core::servers::ServerStatus online(std::uint32_t players) {
  qh_core::servers::ServerStatus s;
  s.online = true;
  s.players_online = players;
  return s;
}

class StatusTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) status(F&& f) {
    return with(stores().status, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) offline(F&& f) {
    return with(stores().offline, std::forward<F>(f));
  }
};

TEST_F(StatusTest, PingsAndTheirAnswers) {
  // Counts how often the store tells its observers of a change; take() also resets the count, so
  // each check covers only what happened since the one before.
  qh_ui::testing::NotifyCounter<StatusStore> n(*t, stores().status);
  auto first = status([](StatusStore& s, Context<StatusStore>& c) { return s.refresh(c); });
  auto second = status([](StatusStore& s, Context<StatusStore>& c) { return s.refresh(c); });
  run();
  // The second refresh finishes at once although the first still waits for the core, so
  // overlapping callers share no result and send no second request.
  EXPECT_TRUE(second.is_ready()) << "a ping runs: nothing more";
  EXPECT_EQ(core->ping_server_op.calls(), 1u);
  core->ping_server_op.complete(online(12));
  run();
  EXPECT_TRUE(first.is_ready());
  EXPECT_EQ(stores().status.read().server, ServerState::online(12));
  // Two refreshes, one answer, one notification.
  EXPECT_EQ(n.take(), 1);

  status([](StatusStore& s, Context<StatusStore>& c) { s.start_periodic_refresh(c); });
  struct Tick {
    const char* name;
    qh_core::servers::ServerStatus answer;
    ServerState state;
    int notifies;
  };
  // The order matters, because each row is compared with the state the row before it left. 12
  // after 12 notifies nobody, 13 after 12 does, and a default status counts as offline.
  const Tick ticks[] = {{"same players", online(12), ServerState::online(12), 0},
                        {"more players", online(13), ServerState::online(13), 1},
                        {"unreachable", qh_core::servers::ServerStatus{}, ServerState::offline(), 1}};
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.name);
    advance(15s);
    // Each tick must send exactly one request, which then waits until the test answers it.
    ASSERT_EQ(core->ping_server_op.waiting(), 1u);
    core->ping_server_op.complete(tick.answer);
    run();
    EXPECT_EQ(stores().status.read().server, tick.state);
    EXPECT_EQ(n.take(), tick.notifies);
  }
  // A request the core leaves without an answer is an error, not an offline
  // server; the next answer replaces it, and pings go on.
  advance(15s);
  // Discards the waiting request without an answer, which is different from answering that the
  // server is offline.
  ASSERT_TRUE(core->ping_server_op.drop());
  run();
  EXPECT_EQ(stores().status.read().server, ServerState::error());
  EXPECT_EQ(n.take(), 1);
  advance(15s);
  // The failed request no longer counts as running; if it did, this tick would be skipped.
  ASSERT_EQ(core->ping_server_op.waiting(), 1u);
  core->ping_server_op.complete(online(2));
  run();
  EXPECT_EQ(stores().status.read().server, ServerState::online(2));
}

TEST_F(StatusTest, InactiveWindowPingsNothingAndActivationPingsAtOnce) {
  // Answers each ping by itself, so the number of calls depends on the timer and the activation
  // alone.
  core->ping_server_op.answer_always(online(3));
  status([](StatusStore& s, Context<StatusStore>& c) { s.start_periodic_refresh(c); });
  status([](StatusStore& s, Context<StatusStore>& c) { s.set_active(false, c); });
  // Three intervals, long enough for several pings if the inactive state were ignored.
  advance(45s);
  EXPECT_EQ(core->ping_server_op.calls(), 0u);
  status([](StatusStore& s, Context<StatusStore>& c) { s.set_active(true, c); });
  run();
  // The ping comes without any advance of the clock.
  EXPECT_EQ(core->ping_server_op.calls(), 1u);
  EXPECT_EQ(stores().status.read().server, ServerState::online(3));
  status([](StatusStore& s, Context<StatusStore>& c) { s.set_active(true, c); });  // no change
  run();
  EXPECT_EQ(core->ping_server_op.calls(), 1u);
  advance(15s);
  EXPECT_EQ(core->ping_server_op.calls(), 2u);
}

TEST_F(StatusTest, SlowPingMakesTheNextTickSkip) {
  status([](StatusStore& s, Context<StatusStore>& c) { s.start_periodic_refresh(c); });
  advance(15s);
  // The second tick finds the first ping unanswered and sends nothing.
  advance(15s);
  EXPECT_EQ(core->ping_server_op.calls(), 1u);
  core->ping_server_op.complete(online(1));
  run();
  advance(15s);
  // Skipped ticks are not made up for: after the answer there is one new ping, at the next tick.
  EXPECT_EQ(core->ping_server_op.calls(), 2u);
}

TEST_F(StatusTest, CountdownStarts) {
  struct Case {
    const char* name;
    std::uint32_t seconds;
    std::uint32_t interval;
    std::uint32_t start;
    std::uint32_t shown_interval;
  };
  // The start is capped at the interval, so 45 of 30 begins at 30. An interval of 0 is replaced by
  // 30, which also keeps the ratio from dividing by zero, while the 10 seconds stay as given.
  const Case cases[] = {{"45 of 30", 45, 30, 30, 30}, {"10 of 0", 10, 0, 10, 30}, {"0", 0, 30, 0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offline([&](OfflineStore& s, Context<OfflineStore>& cx) { s.start_countdown(c.seconds, c.interval, cx); });
    EXPECT_EQ(stores().offline.read().seconds_left, c.start);
    EXPECT_EQ(stores().offline.read().interval, c.shown_interval);
    EXPECT_TRUE(stores().offline.read().countdown_started);
    // With zero seconds the countdown is marked as started, but there is nothing to count and no
    // task is created.
    EXPECT_EQ(stores().offline.read().countdown_task.valid(), c.seconds != 0);
  }
}

TEST_F(StatusTest, CountdownRunsToZeroRestartsAndStopsOnline) {
  offline([](OfflineStore& s, Context<OfflineStore>& c) {
    s.mark_offline_at_startup({.next_attempt_in = std::nullopt, .seconds_left = 3, .interval = 30, .active = true}, c);
  });
  EXPECT_TRUE(stores().offline.read().offline);
  // The fourth second stays at 0: the counter is unsigned, and one more step down would wrap to a
  // huge number.
  for (std::uint32_t left : {2u, 1u, 0u, 0u}) {
    advance(1s);
    EXPECT_EQ(stores().offline.read().seconds_left, left);
  }
  // Offline again 10 s later: one countdown from the new numbers.
  offline([](OfflineStore& s, Context<OfflineStore>& c) { s.start_countdown(30, 30, c); });
  advance(10s);
  EXPECT_EQ(stores().offline.read().seconds_left, 20u);
  offline([](OfflineStore& s, Context<OfflineStore>& c) { s.start_countdown(25, 30, c); });
  advance(1s);
  // A restart replaces the running countdown. If the old one went on beside it, two steps would be
  // taken in this second and 23 would be left.
  EXPECT_EQ(stores().offline.read().seconds_left, 24u);
  offline([](OfflineStore& s, Context<OfflineStore>& c) { s.go_online(c); });
  advance(5s);
  EXPECT_FALSE(stores().offline.read().offline);
  // Going online stops the countdown but keeps its last number, so five more seconds change
  // nothing.
  EXPECT_EQ(stores().offline.read().seconds_left, 24u);
  // The ratio is the share of the interval still left, here 0.8.
  EXPECT_FLOAT_EQ(stores().offline.read().ratio(), 24.0f / 30.0f);

  // Start-up without polling changes nothing.
  offline([](OfflineStore& s, Context<OfflineStore>& c) {
    s.mark_offline_at_startup({.next_attempt_in = std::nullopt, .seconds_left = 0, .interval = 30, .active = false}, c);
  });
  EXPECT_FALSE(stores().offline.read().offline);
}

}  // namespace

}  // namespace QH_TEST_FILE
