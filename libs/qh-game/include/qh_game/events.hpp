// What the game controller reports while it starts and watches the game, and
// the interface it reports through (the core implements it).
//
//   sink->on_game_event({GameEvent::Output{"[Render thread/INFO]: Loaded", OutputStream::Stdout}});
//   sink->on_game_event({GameEvent::State{GameState::Crashed}});
//   if (sink->game_events_wanted()) ...
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qh_game::controller {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

// What the launcher process should do now; any byte above 3 counts as Running.
enum class GameState : std::uint8_t {
  Running = 0,  // the game has run for a while; the launcher hides
  Stopped = 1,  // the game is over; the launcher shows itself again
  Closed = 2,   // the game is over; the launcher quits
  Crashed = 3,  // crashed right after its start; a fresh launcher replaces this one
};

struct GameEvent {
  struct Output {
    std::string line;  // one piece as one read delivered it, trimmed
    OutputStream stream = OutputStream::Stdout;
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct HideLauncher {
    friend bool operator==(const HideLauncher&, const HideLauncher&) = default;
  };
  struct ShowLauncher {
    friend bool operator==(const ShowLauncher&, const ShowLauncher&) = default;
  };
  struct State {
    GameState state = GameState::Running;
    friend bool operator==(const State&, const State&) = default;
  };

  std::variant<Output, HideLauncher, ShowLauncher, State> value;
  friend bool operator==(const GameEvent&, const GameEvent&) = default;
};

// Thread-safe; shared by the start and every supervision task of a run.
class GameEventSink {
 public:
  virtual ~GameEventSink() = default;
  virtual void on_game_event(GameEvent event) = 0;
  [[nodiscard]] virtual bool game_events_wanted() = 0;
};

}  // namespace qh_game::controller
