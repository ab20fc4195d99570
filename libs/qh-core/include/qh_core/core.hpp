// The core object: the runtime, the shared state and the command surface.
//
//   auto core = qh_core::Core::start(std::move(config));   // shared handle or error text
//   if (!core) { qh_log::error("[App] Core failed to start: {}", core.error()); ... }
//   std::shared_ptr<qh_core::CoreApi> api = *core;           // what the interface gets
//   ...
//   // exit sequence of the process entry, after the interface has returned:
//   qh_core::run_exit_sequence(**core);   // cancel, save the hash cache, end the runtime, "[App] Exited"
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include <asio/any_io_executor.hpp>
#include <qh_core/config.hpp>
#include <qh_core/core_api.hpp>
#include <qh_core/core_state.hpp>
#include <qh_rt/runtime.hpp>

namespace qh_core {

class Core final : public CoreApi {
 public:
  // Builds the runtime (2 "qh-io" workers, at most 8 blocking threads) and
  // the shared state. The error is the failing library's text.
  [[nodiscard]] static std::expected<std::shared_ptr<Core>, std::string> start(CoreConfig config);

  // When the runtime is still here: shuts it down (at most 3 s for blocking
  // work), releases the state's clients, then ends the runtime.
  ~Core() override;

  // Swaps the offline flag; a change is logged "[IPC] Offline mode set to: true|false".
  static void set_offline_mode(CoreState& state, bool offline);

  CommandFuture<std::expected<startup::StartupOutcome, std::string>> check_and_update_launcher() override;
  qh_rt::Receiver<CoreEvent> subscribe_events() override;
  ReconnectStatus reconnect_status() override;
  void set_window_state(WindowState state) override;
  void resolve_dialog(std::uint64_t id) override;
  CommandFuture<void> request_shutdown(ShutdownReason reason) override;
  CommandFuture<settings::Settings> get_settings() override;
  CommandFuture<CommandResult> save_settings(settings::Settings settings) override;
  CommandFuture<std::uint64_t> get_system_memory_mb() override;
  CommandFuture<FileDialogRequest> pick_java_path() override;
  CommandFuture<FileDialogRequest> pick_game_dir() override;
  CommandFuture<std::expected<std::string, CommandError>> change_game_dir(std::string new_dir, bool delete_old) override;
  CommandFuture<std::expected<std::optional<std::string>, CommandError>> reset_game_dir() override;
  CommandFuture<CommandResult> uninstall(UninstallMode mode) override;
  CommandFuture<void> open_external(std::string url) override;
  CommandFuture<FolderOpened> open_mods_folder(std::optional<std::string> game_dir) override;
  CommandFuture<FolderOpened> open_logs_folder() override;
  CommandFuture<FolderOpened> open_game_logs_folder() override;
  std::string app_version() override;
  CommandFuture<std::optional<std::string>> get_installed_game_version() override;
  CommandFuture<std::optional<content::ChangelogResponse>> get_pending_changelog() override;
  CommandFuture<std::optional<content::ChangelogResponse>> get_current_changelog() override;
  CommandFuture<std::vector<content::ChangelogSummaryDto>> list_changelogs() override;
  CommandFuture<std::optional<content::ChangelogResponse>> get_changelog(std::string version) override;
  CommandFuture<std::vector<content::NewsItem>> get_news() override;
  CommandFuture<std::optional<RemoteImage>> fetch_bytes(std::string address) override;
  CommandFuture<std::optional<skin::SkinImage>> get_skin(std::string name, std::optional<std::string> skin_url) override;
  CommandFuture<servers::ServerStatus> ping_server() override;
  CommandFuture<std::optional<std::string>> take_last_crash() override;
  CommandFuture<CommandResult> launch_game(launch::LaunchRequest request) override;
  CommandFuture<qh_addons::service::AddonListing> list_addons() override;
  CommandFuture<CommandResult> install_addon(std::string slug) override;
  CommandFuture<CommandResult> remove_addon(std::string slug) override;
  CommandFuture<std::expected<MinecraftProfile, CommandError>> sign_in_microsoft() override;
  void set_core_flag() override;
  CommandFuture<std::optional<std::pair<std::string, MinecraftProfile>>> get_profile() override;
  CommandFuture<void> logout(std::string account) override;

  // Test seam: every body spawned from now on fails instead of running: it
  // throws, or it waits until the runtime drops it. None restores the bodies.
  enum class BodyFault : std::uint8_t { None, Throw, Hang };
  void set_body_fault(BodyFault fault) noexcept { m_body_fault = fault; }

  [[nodiscard]] const std::shared_ptr<CoreState>& state() const noexcept { return m_state; }
  [[nodiscard]] const asio::any_io_executor& runtime_handle() const noexcept { return m_runtime_handle; }

  // Takes the runtime out of its slot, leaving it empty; nothing the second time.
  [[nodiscard]] std::unique_ptr<qh_rt::Runtime> take_runtime();

 private:
  Core(std::unique_ptr<qh_rt::Runtime> runtime, std::shared_ptr<CoreState> state);

  // Spawns the body and wraps it: run_command (a failure is logged and shown)
  // or run_command_or (the fallback, silently).
  template <class T>
  CommandFuture<T> reported(asio::awaitable<T> body);
  template <class T>
  CommandFuture<T> silent(asio::awaitable<T> body, detail::Stored<T> fallback);
  template <class T>
  CommandTask<T> spawn_body(asio::awaitable<T> body);

  std::atomic<BodyFault> m_body_fault{BodyFault::None};

  // Members are released in reverse order: state, runtime, handle.
  asio::any_io_executor m_runtime_handle;
  std::mutex m_runtime_mutex;
  std::unique_ptr<qh_rt::Runtime> m_runtime;  // guarded by m_runtime_mutex
  std::shared_ptr<CoreState> m_state;
};

// How long the exit waits for blocking work that still runs.
inline constexpr std::chrono::seconds kExitBlockingLimit{3};

// The exit sequence of the process entry: cancels the core's token, saves the
// hash cache, takes the runtime out and shuts it down (waiting at most
// `blocking_limit` for blocking work; work still running is abandoned with the
// process), releases the state's clients before the runtime goes, waits (again
// at most `blocking_limit`) until their transfers are gone, and logs
// "[App] Exited". With the runtime slot already empty the shutdown is skipped.
void run_exit_sequence(Core& core, std::chrono::steady_clock::duration blocking_limit = kExitBlockingLimit);

}  // namespace qh_core
