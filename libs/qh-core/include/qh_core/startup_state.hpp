// The values of the start-up task that the core state and the interface share:
// the task's outcome and the reconnect polling's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace qh_core::startup {

// The start-up task's successful result (its error is a text).
struct StartupOutcome {
  // The launcher API answered (or only the update step failed): open the main window.
  struct Online {
    friend bool operator==(const Online&, const Online&) = default;
  };
  // The launcher API was unreachable; reconnect polling runs.
  struct Offline {
    bool start_command_missing = false;  // home_dir/.start_command does not exist
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  // A new version is being installed: quit after `delay`.
  struct UpdateStarted {
    std::chrono::milliseconds delay{0};
    friend bool operator==(const UpdateStarted&, const UpdateStarted&) = default;
  };
  std::variant<Online, Offline, UpdateStarted> value;

  friend bool operator==(const StartupOutcome&, const StartupOutcome&) = default;
};

// The reconnect polling's state, in CoreState behind its own mutex.
struct ReconnectState {
  // Start of the current wait (monotonic); none while no polling goes on.
  std::optional<std::chrono::steady_clock::time_point> last_attempt{};
  // Offline polling is in force; the countdown answers only while it is true.
  bool active = false;
  // A reconnect_loop has been started and has not seen the API again.
  bool polling = false;
};

// The countdown answer of the interface.
struct ReconnectStatus {
  std::optional<std::chrono::steady_clock::duration> next_attempt_in{};
  std::uint32_t seconds_left = 0;  // 0 to 30
  std::uint32_t interval = 30;
  bool active = false;

  friend bool operator==(const ReconnectStatus&, const ReconnectStatus&) = default;
};

}  // namespace qh_core::startup
