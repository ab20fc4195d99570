/*
 * Checks the dialogs that tasks show through the core's event channel, the splash events, and the
 * error values commands give back. A dialog takes the next id from a counter in the state and
 * sends an event; if it waits, its task stays suspended until resolve_dialog is called with that
 * id. The tests play the window's part: they read events from a subscription and answer by id.
 */
#include <qh_core/dialogs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <qh_core/command_error.hpp>
#include <qh_core/core_state.hpp>
#include <qh_rt/rt.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::CoreEvent;
using qh_core::DialogWait;

// Takes out whatever has arrived, without waiting, and keeps the dialogs. Other events are dropped
// for good, and a second call sees only what came after the first.
std::vector<qh_core::DialogRequest> dialogs(qh_rt::Receiver<CoreEvent>& rx) {
  std::vector<qh_core::DialogRequest> out;
  while (auto e = rx.try_receive())
    if (auto* d = std::get_if<qh_core::DialogRequest>(&e->value)) out.push_back(*d);
  return out;
}

// Polls about once a millisecond for at least five seconds, then asks one last time, so a
// condition that comes true during the final sleep still counts.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(Dialogs, IdsFromOneAndAnsweringTheSecondLeavesTheFirstWaiting) {
  qh_rt::Runtime rt;
  auto state = std::make_shared<qh_core::CoreState>();
  auto rx = qh_core::subscribe_events(*state);
  auto first = rt.spawn(qh_core::show_dialog(state, "A", "a", std::nullopt, DialogWait::Yes));
  // The counter at 2 means the first task has taken id 1. Spawning the second any earlier would
  // let the two race for their ids.
  ASSERT_TRUE(eventually([&] { return state->next_dialog_id.load() == 2; }));
  auto second = rt.spawn(qh_core::show_dialog(state, "B", "b", std::string("more"), DialogWait::Yes));
  ASSERT_TRUE(eventually([&] { return state->next_dialog_id.load() == 3; }));

  // The id is taken before the event is sent: gather until both have arrived.
  std::vector<qh_core::DialogRequest> shown;
  // Each poll empties the channel, so the events are gathered outside the predicate. The result is
  // ignored because the size is asserted right after.
  eventually([&] {
    for (auto& d : dialogs(rx)) shown.push_back(std::move(d));
    return shown.size() >= 2;
  });
  ASSERT_EQ(shown.size(), 2u);
  // Two tasks send their events on their own: the ids, not the arrival order, say which is which.
  std::ranges::sort(shown, {}, &qh_core::DialogRequest::id);
  EXPECT_EQ(shown[0], (qh_core::DialogRequest{"A", "a", std::nullopt, 1, true}));
  EXPECT_EQ(shown[1], (qh_core::DialogRequest{"B", "b", "more", 2, true}));

  qh_core::resolve_dialog(*state, 2);
  EXPECT_EQ(rt.block_on(second.join()).value(), 2u);
  // Gives a wrongly woken first task time to finish, so that the check below can catch it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(first.is_finished());
  qh_core::resolve_dialog(*state, 2);  // answered already: nothing
  qh_core::resolve_dialog(*state, 7);  // never shown: nothing
  EXPECT_FALSE(first.is_finished());
  qh_core::resolve_dialog(*state, 1);
  EXPECT_EQ(rt.block_on(first.join()).value(), 1u);
  rt.shutdown();
}

TEST(Dialogs, ADialogThatDoesNotWaitStoresNothingAndStillTakesAnId) {
  qh_rt::Runtime rt;
  auto state = std::make_shared<qh_core::CoreState>();
  auto rx = qh_core::subscribe_events(*state);
  EXPECT_EQ(rt.block_on(qh_core::show_dialog(state, "T", "m", std::nullopt, DialogWait::No)), 1u);
  qh_core::resolve_dialog(*state, 1);  // no effect
  {
    // The map of waiting dialogs is shared with tasks on the runtime, so it is read under its
    // mutex.
    std::lock_guard lock(state->pending_dialogs.mutex);
    EXPECT_TRUE(state->pending_dialogs.waiting.empty());
  }
  // Draws from the same counter: the dialog before had 1, this call takes 2 and the next dialog
  // gets 3. It sends no event itself, hence two dialogs at the end.
  EXPECT_EQ(qh_core::next_dialog_id(*state), 2u);  // a command wrapper's error dialog
  EXPECT_EQ(rt.block_on(qh_core::show_dialog(state, "T", "m", std::nullopt, DialogWait::No)), 3u);
  EXPECT_EQ(dialogs(rx).size(), 2u);
  rt.shutdown();
}

TEST(Dialogs, AWaitingDialogThatReachedNobodyReturnsAtOnce) {
  qh_rt::Runtime rt;
  auto state = std::make_shared<qh_core::CoreState>();
  // With no subscriber there is nobody to answer, so waiting would hang here. The id is used up
  // all the same, and the next call gets 2.
  EXPECT_EQ(rt.block_on(qh_core::show_dialog(state, "T", "m", std::nullopt, DialogWait::Yes)), 1u);
  // A subscriber that has gone away counts as nobody.
  { auto gone = qh_core::subscribe_events(*state); }
  EXPECT_EQ(rt.block_on(qh_core::show_dialog(state, "T", "m", std::nullopt, DialogWait::Yes)), 2u);
  std::lock_guard lock(state->pending_dialogs.mutex);
  EXPECT_TRUE(state->pending_dialogs.waiting.empty());
  rt.shutdown();
}

TEST(Splash, ProgressAndStatusPassThroughUnchanged) {
  qh_core::CoreState state;
  auto rx = qh_core::subscribe_events(state);
  qh_core::emit_splash_progress(state, 0, "");
  qh_core::emit_splash_progress(state, 100, "Готово");
  qh_core::emit_splash_status(state, "Проверка");
  std::vector<CoreEvent> seen;
  while (auto e = rx.try_receive()) seen.push_back(*e);
  // An empty text is still sent as an event, and a status, which is given no number, arrives with
  // 0 in that place.
  const std::vector<CoreEvent> expected = {CoreEvent::SplashProgress{0, ""}, CoreEvent::SplashProgress{100, "Готово"},
                                           CoreEvent::SplashStatus{0, "Проверка"}};
  EXPECT_EQ(seen, expected);
}

TEST(CommandErrors, KindsKeepTheirPlacesAndTextsFollowTheRules) {
  using K = qh_core::ErrorKind;
  // The numbers are compared, not just the names, so moving one of these kinds to another place
  // fails here.
  EXPECT_EQ(K::NoSpace, 0);
  EXPECT_EQ(K::AccessDenied, 1);
  EXPECT_EQ(K::Network, 7);
  EXPECT_EQ(K::HttpStatus, 8);
  EXPECT_EQ(K::InvalidRequest, 13);
  EXPECT_EQ(K::AlreadyRunning, 14);
  EXPECT_EQ(K::SignIn, 15);
  EXPECT_EQ(K::Cancelled, 16);
  EXPECT_EQ(K::Internal, 17);

  const auto cancelled = qh_core::CommandError::make(K::Cancelled, "Cancelled");
  EXPECT_EQ(cancelled.message, "Cancelled");
  EXPECT_EQ(cancelled.display, "Cancelled");
  EXPECT_EQ(cancelled.kind.code, K::Cancelled);

  struct Case {
    const char* name;
    qh_core::CommandError error;
    std::string message, display;
  };
  // An error has a message and a text for display. When given an empty text, make leaves both
  // empty, while error_text fills in only the display and keeps the message empty.
  const Case cases[] = {
      {"make keeps an empty text", qh_core::CommandError::make(K::Internal, ""), "", ""},
      {"error_text fills an empty text", qh_core::error_text(K::AccessDenied, ""), "", "Неизвестная ошибка"},
      {"error_text keeps a text", qh_core::error_text(K::Network, "нет сети"), "нет сети", "нет сети"},
      {"error_from_str", qh_core::error_from_str(K::AlreadyRunning, "Игра уже запущена"), "Игра уже запущена",
       "Игра уже запущена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_EQ(c.error.display, c.display);
  }

  // The kind carries the details of its case: not_found brings the path, http_status the number. A
  // kind made from a bare code has an empty path.
  const auto missing = qh_core::error_text(K::not_found("/x/client.jar"), "ENOENT: ...");
  EXPECT_EQ(missing.kind.code, K::NotFound);
  EXPECT_EQ(missing.kind.path, "/x/client.jar");
  const auto status = K::http_status(500);
  EXPECT_EQ(status.code, K::HttpStatus);
  EXPECT_EQ(status.status, 500);
  EXPECT_TRUE(status.path.empty());
  EXPECT_TRUE(qh_core::ErrorKind(K::AccessDenied).path.empty());
}

}  // namespace

}  // namespace QH_TEST_FILE
