// The game controller: starts the game process and watches it until it exits.
//
//   auto controller = std::make_shared<GameController>();     // one per core
//   auto started = co_await controller->start(context, request);
//   if (!started) ... started.error() is a GameError (AlreadyRunning, JavaNotFound, ...)
//   controller->running()   // true from the spawn until the supervision saw the exit
//
// start returns as soon as the game runs; the supervision (watch_exit) goes
// on as a task of the runtime, reporting output, hiding and the end of the
// game through the sink. The controller must outlive its starts.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qh_game/error.hpp>
#include <qh_game/events.hpp>
#include <qh_game/files.hpp>
#include <qh_game/java.hpp>
#include <qh_platform/process.hpp>

namespace qh_game::controller {

// The durations of a run; tests shorten them.
struct Timings {
  std::chrono::milliseconds hide_delay = std::chrono::seconds(15);
  std::chrono::milliseconds stdout_throttle = std::chrono::milliseconds(100);
  // A crash before this much runtime replaces the launcher.
  std::chrono::milliseconds early_crash_window = std::chrono::seconds(120);
  // How long the output pumps may still read after the game exited.
  std::chrono::milliseconds pipe_grace = std::chrono::seconds(2);
  std::chrono::milliseconds java_probe_timeout = std::chrono::seconds(20);
};

// The player's choices for this launch.
struct GameOptions {
  std::string username{};
  std::uint32_t ram_mb = 0;  // 0: no setting
  bool auto_connect = true;
  bool reopen_launcher = false;
  std::uint8_t gpu_preference = 0;  // 0 system default, 1 integrated, else discrete
};

// One start: the template and who plays where.
struct StartRequest {
  std::string template_text{};
  std::optional<std::string> access_token{};
  std::optional<std::string> profile_id{};
  std::optional<std::string> launch_token{};
  std::string player_name{};
  GameOptions options{};
  std::string server_address{};  // possibly empty
};

// What the start takes from the core (and tests replace).
struct StartContext {
  std::filesystem::path home_dir{};
  std::filesystem::path data_dir{};
  std::filesystem::path game_dir{};  // the current game folder: working folder of the game
  std::shared_ptr<java::JavaCache> java_cache = std::make_shared<java::JavaCache>();
  std::shared_ptr<files::GpuVendorCell> gpu_vendor = std::make_shared<files::GpuVendorCell>();
  std::shared_ptr<GameEventSink> sink{};
  std::string default_server_address{};
  std::string launcher_version = "2.0.0";
  qh_platform::process::EnvList environment{};  // the launcher's own
  std::filesystem::path jvm_dir = "/usr/lib/jvm";
  std::function<std::uint64_t()> total_memory_bytes{};  // the machine's when empty
  files::VideoControllerQuery video_controllers = files::video_controller_names;
  Timings timings{};
};

// What the supervision of one run is handed.
struct WatchInputs {
  qh_platform::process::Child child;
  std::uint32_t pid = 0;
  std::shared_ptr<GameEventSink> sink;
  std::shared_ptr<std::atomic<bool>> running;
  bool events_wanted = true;
  bool reopen_launcher = false;
  std::filesystem::path game_dir;
  std::filesystem::path data_dir;
  Timings timings;
};

class GameController {
 public:
  // Guards, prepares and spawns; stops with the GameError of the failed step.
  [[nodiscard]] asio::awaitable<std::expected<void, GameError>> start(StartContext context, StartRequest request);

  // Watches one run to its end (started by start as a task of the runtime).
  static asio::awaitable<void> watch_exit(WatchInputs inputs);

  [[nodiscard]] bool running() const noexcept { return m_running->load(); }
  [[nodiscard]] bool starting() const noexcept { return m_starting.load(); }
  // The flag itself, for the add-on operations' game-running check.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& running_flag() const noexcept { return m_running; }

 private:
  std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> m_starting{false};
};

// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC (the form of the log's time stamps).
[[nodiscard]] std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace qh_game::controller
