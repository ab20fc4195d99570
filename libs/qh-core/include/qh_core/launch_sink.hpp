// The core's game-event sink: game events become core events for the
// interface, the window state is kept, and a crash right after the start
// replaces this launcher with a fresh one.
//
//   auto sink = std::make_shared<qh_core::launch::CoreGameEventSink>(state);
//   sink->on_game_event({GameEvent::State{GameState::Running}});   // WindowState::Hidden, Window Hide
//   qh_core::launch::set_window_state(*state, WindowState::Active);  // from the interface
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <qh_core/events.hpp>
#include <qh_game/events.hpp>
#include <qh_platform/io_error.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::launch {

// Emits the core event of a game event (after its side effect).
void on_game_event(CoreState& state, qh_game::controller::GameEvent event);

// False only while the window state is EventsOff.
[[nodiscard]] bool game_events_wanted(CoreState& state);

// Stores the interface's window state.
void set_window_state(CoreState& state, WindowState value);

// Starts a fresh launcher, detached in a session of its own, with
// "--wait-pid" and this process's id: the running AppImage ($APPIMAGE) when
// there is one (its mount ends with this process), else /proc/self/exe.
[[nodiscard]] std::expected<std::uint32_t, qh_platform::IoError> relaunch_launcher();

class CoreGameEventSink final : public qh_game::controller::GameEventSink {
 public:
  explicit CoreGameEventSink(std::shared_ptr<CoreState> state) : m_state(std::move(state)) {}
  void on_game_event(qh_game::controller::GameEvent event) override;
  [[nodiscard]] bool game_events_wanted() override;

 private:
  std::shared_ptr<CoreState> m_state;
};

}  // namespace qh_core::launch
