// The one stream of events from the core to the interface. The interface
// subscribes once; every part of the core that reports something sends with
// emit_event, which hands each subscriber its own copy without waiting.
//
//   qh_rt::Receiver<qh_core::CoreEvent> events = qh_core::subscribe_events(*state);
//   qh_core::emit_event(*state, qh_core::CoreEvent::Window{qh_core::WindowCommand::Quit});
//   auto event = co_await events.receive();   // event->tag() == 10
//   if (auto* w = std::get_if<qh_core::CoreEvent::Window>(&event->value)) ...
//
// A subscriber whose receiving end is gone is dropped at the next event;
// events sent while nobody subscribes are lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qh_core/minecraft_profile.hpp>
#include <qh_game/events.hpp>
#include <qh_rt/channel.hpp>

namespace qh_core {

struct CoreState;

// What the interface does with its window; one byte on the wire.
enum class WindowCommand : std::uint8_t {
  Hide = 0,  // hide the launcher (the core has set WindowState::Hidden before)
  Show = 1,  // show the main window again
  Quit = 2,  // quit the interface
};

// What the interface reports of its window (set_window_state); one byte, kept
// by the core for the game-event sink.
enum class WindowState : std::uint8_t {
  Active = 0,    // the main window is shown and active
  Inactive = 1,  // shown but not active
  Hidden = 2,    // hidden while the game runs
  EventsOff = 3, // game events are not wanted (no part of the launcher sets it)
};

// The launch's stage as the progress dialog numbers it; one byte in the event.
enum class LaunchStage : std::uint8_t {
  DownloadingMods = 0,
  LoadingResources = 1,
  InstallingMods = 2,
  InstallingJava = 3,
  Failed = 4,
  CheckingFiles = 5,
  Launching = 6,
};

// The game's output stream of a log line: 0 standard output, 1 error output.
using OutputStream = qh_game::controller::OutputStream;

// A message dialog the interface shows; resolve_dialog(id) reports its closing.
struct DialogRequest {
  std::string title{};
  std::string message{};
  std::optional<std::string> details{};
  std::uint64_t id = 0;  // unique within the process, from 1
  bool wait = false;     // a core task waits for the dialog to be closed

  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

struct CoreEvent {
  struct SplashProgress {  // 0
    std::uint8_t percent = 0;
    std::string text{};
    friend bool operator==(const SplashProgress&, const SplashProgress&) = default;
  };
  struct SplashStatus {  // 1
    std::uint8_t kind = 0;  // the core always sends 0
    std::string text{};
    friend bool operator==(const SplashStatus&, const SplashStatus&) = default;
  };
  struct Offline {  // 2
    std::uint32_t seconds_left = 30;
    std::uint32_t interval = 30;
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  struct Online {  // 3
    friend bool operator==(const Online&, const Online&) = default;
  };
  struct Progress {  // 4
    std::optional<double> eta{};  // seconds
    std::string label{};
    std::string hint{};
    std::string detail{};
    double raw_percent = 0;
    double percent = 0;
    double speed = 0;  // MB per second
    bool busy = false;
    bool launching = false;
    LaunchStage phase = LaunchStage::DownloadingMods;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct LogLine {  // 5
    OutputStream stream = OutputStream::Stdout;
    std::string line{};
    friend bool operator==(const LogLine&, const LogLine&) = default;
  };
  struct LauncherHidden {  // 6
    friend bool operator==(const LauncherHidden&, const LauncherHidden&) = default;
  };
  struct LauncherShown {  // 7
    friend bool operator==(const LauncherShown&, const LauncherShown&) = default;
  };
  struct AddonProgress {  // 8
    std::uint8_t percent = 0;  // 0 to 100
    double speed = 0;
    std::string slug{};
    friend bool operator==(const AddonProgress&, const AddonProgress&) = default;
  };
  struct AccountChanged {  // 9
    std::string account{};  // the profile's name, the key of the account store
    MinecraftProfile profile{};
    friend bool operator==(const AccountChanged&, const AccountChanged&) = default;
  };
  struct Window {  // 10
    WindowCommand command = WindowCommand::Show;
    friend bool operator==(const Window&, const Window&) = default;
  };
  using DialogRequest = qh_core::DialogRequest;  // 11

  // The alternatives in tag order.
  using Value = std::variant<SplashProgress, SplashStatus, Offline, Online, Progress, LogLine, LauncherHidden,
                             LauncherShown, AddonProgress, AccountChanged, Window, DialogRequest>;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, CoreEvent> && std::is_constructible_v<Value, T &&>)
  CoreEvent(T&& payload) : value(std::forward<T>(payload)) {}  // NOLINT: implicit on purpose

  // The event kind, 0 to 11.
  [[nodiscard]] std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(value.index()); }

  friend bool operator==(const CoreEvent&, const CoreEvent&) = default;

  Value value;
};

// The subscribers of the event stream, in the order they subscribed; a
// member of CoreState.
struct EventSubscribers {
  std::mutex mutex;
  std::vector<qh_rt::Sender<CoreEvent>> senders{};  // guarded by mutex
};

// Adds a new subscriber and gives its receiving end.
[[nodiscard]] qh_rt::Receiver<CoreEvent> subscribe_events(CoreState& state);

// Sends a copy of the event to every subscriber, in order, under the list's
// mutex, without waiting; drops subscribers whose receiving end is gone.
// Never fails; callable from any thread.
void emit_event(CoreState& state, CoreEvent event);

// emit_event that tells how many subscribers received the event.
std::size_t deliver_event(CoreState& state, CoreEvent event);

}  // namespace qh_core
