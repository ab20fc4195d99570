// The launch's side of the core: the Play command (busy guard, online and
// offline roads), game errors as command errors, and the start of the game
// controller over the core's state.
//
//   auto guard = qh_core::launch::try_begin_launch(state);       // "Игра уже запущена" when busy
//   if (!guard) return guard.error();
//   auto r = co_await qh_core::launch::start_game(state, request, std::move(*guard));  // true: offline road
//   auto s = co_await qh_core::launch::start_game(state, start_request);   // the controller start only
//   describe_game_error(GameError{GameError::AlreadyRunning{}})
//     -> {message "Игра уже запущена", display "Игра уже запущена", kind AlreadyRunning}
//   fs_error_hint(enospc_error) -> "Недостаточно места на диске"
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <qh_auth/refresh.hpp>
#include <qh_core/command_error.hpp>
#include <qh_core/launch_token.hpp>
#include <qh_core/settings.hpp>
#include <qh_core/startup.hpp>
#include <qh_game/controller.hpp>
#include <qh_game/error.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_rt/task.hpp>
#include <qh_sync/run.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::launch {

// The kind of a file error: NoSpace (ENOSPC), AccessDenied (EPERM),
// NotFound with the path (ENOENT), else Internal.
[[nodiscard]] ErrorKind fs_error_code(const qh_paths::node::FsError& error);

// The player's hint for a file error, when there is one.
[[nodiscard]] std::optional<std::string> fs_error_hint(const qh_paths::node::FsError& error);

// The command error the interface shows for a failed game start.
[[nodiscard]] CommandError describe_game_error(const qh_game::GameError& error);

// What the controller start takes from the core: the folders, the Java and
// GPU caches, the core's game-event sink and the default server address.
[[nodiscard]] qh_game::controller::StartContext start_context(const std::shared_ptr<CoreState>& state);

// Starts the game through the core's controller; a failure as the command
// error of describe_game_error.
[[nodiscard]] asio::awaitable<std::expected<void, CommandError>> start_game(
    std::shared_ptr<CoreState> state, qh_game::controller::StartRequest request);

// What the interface asks of Play.
struct LaunchRequest {
  std::string username{};
  std::uint32_t ram_mb = 0;  // 0: no setting
  bool auto_connect = true;
  bool reopen_launcher = false;
  settings::GpuPreference gpu_preference = settings::GpuPreference::Default;
};

// Holds the core's launch-busy flag for one launch and clears it when it goes:
// on success, failure, cancellation, an exception, or a launch body dropped
// before it ran. Move-only.
class LaunchBusyGuard {
 public:
  LaunchBusyGuard(LaunchBusyGuard&& other) noexcept : m_state(std::move(other.m_state)) {}
  LaunchBusyGuard& operator=(LaunchBusyGuard&& other) noexcept;
  LaunchBusyGuard(const LaunchBusyGuard&) = delete;
  LaunchBusyGuard& operator=(const LaunchBusyGuard&) = delete;
  ~LaunchBusyGuard() { release(); }

  // Clears the flag now (once).
  void release() noexcept;

 private:
  friend std::expected<LaunchBusyGuard, CommandError> try_begin_launch(const std::shared_ptr<CoreState>& state);
  explicit LaunchBusyGuard(std::shared_ptr<CoreState> state) : m_state(std::move(state)) {}
  std::shared_ptr<CoreState> m_state;
};

// Takes the launch-busy flag. Refused with "Игра уже запущена" (AlreadyRunning)
// while another launch holds it (the flag stays with that launch) or while a
// game runs (the flag is given back).
[[nodiscard]] std::expected<LaunchBusyGuard, CommandError> try_begin_launch(const std::shared_ptr<CoreState>& state);

// The Microsoft account data of one launch.
struct MicrosoftSession {
  std::optional<std::string> access_token{};
  std::optional<std::string> profile_id{};
};

// The server of one launch: known, or a background choice still running.
using ServerChoice = std::variant<std::string, qh_rt::Task<std::string>>;

// Durations of one launch; tests shorten them.
struct LaunchTimings {
  // "/meta/start": the wait for its head, the whole request and the body's
  // low-speed rule. Its few kilobytes come with the head on a quiet line, but it
  // runs beside the synchronisation's reads and downloads, which share the line:
  // it is bounded as they are, by what arrives (the head within 30 s, then a body
  // that stalls or trickles ends 30 s later), and within a minute whatever the line.
  std::chrono::steady_clock::duration start_command_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration start_command_deadline = std::chrono::seconds(60);
  qh_net::api::LowSpeed start_command_low_speed = qh_net::api::kSlowLineFloor;
  // "/api/launch-token": the wait for its head, and the whole request. The
  // answer is a few hundred bytes that come with the head, and the player waits
  // for it in front of the progress: a token not had by then is no token.
  std::chrono::steady_clock::duration launch_token_timeout = kLaunchTokenTimeout;
  std::chrono::steady_clock::duration launch_token_deadline = kLaunchTokenDeadline;
  startup::StartupTiming server_check{};
  qh_sync::SessionTiming sync{};
};

// The neighbours a launch calls, replaceable as a whole or one by one.
struct LaunchContext {
  using RunSync = std::function<asio::awaitable<std::expected<void, qh_sync::SyncError>>(qh_sync::pipeline::RunInputs)>;
  using FreshTokens = std::function<asio::awaitable<std::optional<qh_auth::service::FreshTokens>>(
      qh_auth::store::AccountStore, std::string)>;
  using SelectServer = std::function<asio::awaitable<std::string>(std::shared_ptr<CoreState>, bool offline)>;
  // Blocking: whether a usable system Java exists (fills the core's Java cache).
  using FindSystemJava = std::function<bool(CoreState&)>;

  RunSync run_sync;
  FreshTokens fresh_tokens;
  SelectServer select_server;
  FindSystemJava find_system_java;
  LaunchTimings timings{};
};

// The product's neighbours: the synchronisation run, the account store's
// refresh, the best-server choice and the system Java search.
[[nodiscard]] LaunchContext product_launch_context();

// Logs "[Perf] launch <step>: <ms> ms" at INFO, then restarts the timer.
void perf_step(std::string_view step, std::chrono::steady_clock::time_point& timer);

// A known address as it is; a background choice awaited, or the default
// server address when that task failed.
[[nodiscard]] asio::awaitable<std::string> resolve_server_address(std::shared_ptr<CoreState> state,
                                                                  ServerChoice choice);

// Fresh tokens of the named account: the access token when not empty, and
// the profile's "id" when it is a text; nothing for no account or a failed
// refresh.
[[nodiscard]] asio::awaitable<MicrosoftSession> microsoft_session(std::shared_ptr<CoreState> state,
                                                                  std::string player_name,
                                                                  LaunchContext::FreshTokens fresh_tokens);

// The launch token for a session holding both an access token and a profile
// id; nothing (and no request) otherwise.
[[nodiscard]] asio::awaitable<std::optional<std::string>> launch_token_for(
    qh_net::api::ApiContext api, const MicrosoftSession& session, std::string player_name,
    qh_net::api::RequestBounds bounds);

// "Player" for an empty or blank name; any other name unchanged.
[[nodiscard]] std::string effective_player_name(std::string name);

// The Play command's body: the online road when the launcher API answers,
// else the offline road from the saved start command. True when the game was
// started offline. Failures other than a cancellation are logged and shown
// as a failed progress event. The guard is released as the very last step.
[[nodiscard]] asio::awaitable<std::expected<bool, CommandError>> start_game(
    std::shared_ptr<CoreState> state, LaunchRequest request, LaunchBusyGuard guard,
    LaunchContext context = product_launch_context());

}  // namespace qh_core::launch
