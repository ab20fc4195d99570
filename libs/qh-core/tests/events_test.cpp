/*
 * Pins the numeric values of core events and the rules of their delivery. The first two tests
 * compare tags, enumerators and a few defaults with literal numbers, so a reordered enumerator
 * fails here. The other two subscribe to a CoreState, publish with emit_event and read the
 * receivers back through drain. Order matters: a receiver gets what is emitted after its
 * subscription, and drain comes once the emitting is over.
 */
#include <qh_core/events.hpp>
#include <qh_core/uninstall_mode.hpp>

#include <thread>
#include <utility>
#include <vector>

#include <qh_core/core_state.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_core::CoreEvent;
using qh_core::WindowCommand;

// Takes what is queued now and stops at the first empty result instead of waiting, so callers
// finish emitting first. Events are moved out: a second drain of the same receiver yields just the
// newer ones.
std::vector<CoreEvent> drain(qh_rt::Receiver<CoreEvent>& rx) {
  std::vector<CoreEvent> out;
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

TEST(CoreEventKinds, KeepTheirTagsAndWindowCommandBytes) {
  const std::pair<CoreEvent, int> cases[] = {
      {CoreEvent::SplashProgress{100, "x"}, 0},
      {CoreEvent::SplashStatus{0, "x"}, 1},
      {CoreEvent::Offline{}, 2},
      {CoreEvent::Online{}, 3},
      {CoreEvent::Progress{}, 4},
      {CoreEvent::LogLine{qh_core::OutputStream::Stderr, "line"}, 5},
      {CoreEvent::LauncherHidden{}, 6},
      {CoreEvent::LauncherShown{}, 7},
      {CoreEvent::AddonProgress{50, 1.5, "slug"}, 8},
      {CoreEvent::AccountChanged{"Anna", {.id = "1", .name = "Anna"}}, 9},
      {CoreEvent::Window{WindowCommand::Quit}, 10},
      {qh_core::DialogRequest{.title = "t", .message = "m", .id = 1}, 11},
  };
  for (const auto& [event, tag] : cases) EXPECT_EQ(event.tag(), tag);
  EXPECT_EQ(static_cast<int>(WindowCommand::Hide), 0);
  EXPECT_EQ(static_cast<int>(WindowCommand::Show), 1);
  EXPECT_EQ(static_cast<int>(WindowCommand::Quit), 2);
  const CoreEvent::Offline offline{};
  EXPECT_EQ(offline.seconds_left, 30u);
  EXPECT_EQ(offline.interval, 30u);
}

// The named values of the interface keep the bytes that events and the window
// state carry.
TEST(CoreEventKinds, NamedValuesKeepTheirBytes) {
  using qh_core::LaunchStage;
  using qh_core::OutputStream;
  using qh_core::UninstallMode;
  using qh_core::WindowState;
  // Widening to int lets values of four different enums share one table.
  const std::pair<int, int> cases[] = {
      {std::to_underlying(WindowState::Active), 0},          {std::to_underlying(WindowState::Inactive), 1},
      {std::to_underlying(WindowState::Hidden), 2},          {std::to_underlying(WindowState::EventsOff), 3},
      {std::to_underlying(LaunchStage::DownloadingMods), 0}, {std::to_underlying(LaunchStage::LoadingResources), 1},
      {std::to_underlying(LaunchStage::InstallingMods), 2},  {std::to_underlying(LaunchStage::InstallingJava), 3},
      {std::to_underlying(LaunchStage::Failed), 4},          {std::to_underlying(LaunchStage::CheckingFiles), 5},
      {std::to_underlying(LaunchStage::Launching), 6},       {std::to_underlying(OutputStream::Stdout), 0},
      {std::to_underlying(OutputStream::Stderr), 1},         {std::to_underlying(UninstallMode::KeepSettings), 0},
      {std::to_underlying(UninstallMode::All), 1},
  };
  for (const auto& [value, byte] : cases) EXPECT_EQ(value, byte);
  EXPECT_EQ(CoreEvent::LogLine{}.stream, OutputStream::Stdout);
}

TEST(EmitEvent, EveryoneGetsACopyInOrderAndAGoneSubscriberIsDropped) {
  qh_core::CoreState state;
  qh_core::emit_event(state, CoreEvent::Online{});  // nobody listens: lost, no error

  auto first = qh_core::subscribe_events(state);
  // Held by pointer so this receiver can be destroyed mid-test, between two others that live on.
  auto second = std::make_unique<qh_rt::Receiver<CoreEvent>>(qh_core::subscribe_events(state));
  auto third = qh_core::subscribe_events(state);
  qh_core::emit_event(state, CoreEvent::SplashStatus{0, "Загрузка"});
  qh_core::emit_event(state, CoreEvent::Window{WindowCommand::Quit});

  const std::vector<CoreEvent> expected{CoreEvent::SplashStatus{0, "Загрузка"}, CoreEvent::Window{WindowCommand::Quit}};
  EXPECT_EQ(drain(*second), expected);

  second.reset();  // removed at the next event; the others keep their order
  qh_core::emit_event(state, CoreEvent::LauncherShown{});
  {
    // The list is shared with emit_event, hence the lock; three subscribed minus one destroyed
    // leaves 2.
    std::lock_guard lock(state.subscribers.mutex);
    EXPECT_EQ(state.subscribers.senders.size(), 2u);
  }
  // first and third were not drained yet, so they hold the two earlier events plus the new one.
  auto tail = expected;
  tail.emplace_back(CoreEvent::LauncherShown{});
  EXPECT_EQ(drain(first), tail);
  EXPECT_EQ(drain(third), tail);
}

TEST(EmitEvent, EventsFromManyThreadsReachEverySubscriberInOneOrder) {
  qh_core::CoreState state;
  auto a = qh_core::subscribe_events(state);
  auto b = qh_core::subscribe_events(state);
  std::vector<std::thread> threads;
  for (std::uint8_t t = 0; t < 4; ++t)
    threads.emplace_back([&state, t] {
      // Thread 2 at i = 7 sends progress 7 with slug "c": all 200 events differ, so two swapped
      // ones would break the comparison below.
      for (std::uint8_t i = 0; i < 50; ++i) qh_core::emit_event(state, CoreEvent::AddonProgress{i, 0.0, std::string(1, char('a' + t))});
    });
  for (auto& t : threads) t.join();
  const auto seen_a = drain(a);
  EXPECT_EQ(seen_a.size(), 200u);
  // How the threads interleave can change from run to run, so the receivers are compared with each
  // other, not with a fixed list.
  EXPECT_EQ(seen_a, drain(b));
}

}  // namespace

}  // namespace QH_TEST_FILE
