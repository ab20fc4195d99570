#include <qh_base/try.hpp>
#include <qh_core/core.hpp>

#include <qh_auth/key_protector.hpp>

#include <sys/stat.h>

#include <exception>
#include <stdexcept>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <qh_auth/get_profile.hpp>
#include <qh_auth/logout.hpp>
#include <qh_auth/sign_in.hpp>
#include <qh_core/addons.hpp>
#include <qh_core/dialogs.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_core/launch.hpp>
#include <qh_core/settings.hpp>
#include <qh_core/startup.hpp>
#include <qh_core/uninstall.hpp>
#include <qh_core/version.hpp>
#include <qh_core/window_state.hpp>
#include <qh_game/files.hpp>
#include <qh_rt/time.hpp>
#include <qh_log/log.hpp>
#include <qh_log/panic.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_security/signature.hpp>

namespace qh_core {

namespace {

// Saving flushes and writes files: it runs on the blocking pool, not on a worker.
// The parameter keeps the state alive; the lambda captures only a plain pointer
// because g++ 12 destroys capturing lambda temporaries of a co_await twice.
asio::awaitable<void> save_cache_task(std::shared_ptr<CoreState> state) {
  CoreState* target = state.get();
  co_await qh_rt::run_blocking([target] { save_hash_cache(*target); });
}

// The chosen game folder of settings.json, when its path exists (it need not
// be a folder); the file keeps a stale value untouched.
std::optional<std::filesystem::path> game_dir_from_settings(const std::filesystem::path& settings_path) {
  const std::string text = settings::read_game_dir(settings_path);
  if (text.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return std::nullopt;
  return std::filesystem::path(text);
}

asio::awaitable<std::expected<startup::StartupOutcome, std::string>> start_up(std::shared_ptr<CoreState> state) {
  co_return co_await startup::check_and_update(std::move(state));
}

asio::awaitable<settings::Settings> read_settings(std::shared_ptr<CoreState> state) {
  co_return settings::answer_settings(*state);
}

asio::awaitable<CommandResult> uninstall_with_mode(std::shared_ptr<CoreState> state, UninstallMode mode) {
  co_await uninstall_command(std::move(state), mode);
  co_return CommandResult{};
}

// The launch under the busy guard; which road it took is not the interface's concern.
asio::awaitable<CommandResult> launch_under(std::shared_ptr<CoreState> state, launch::LaunchRequest request,
                                            launch::LaunchBusyGuard guard) {
  QH_CO_TRY_VOID(co_await launch::start_game(std::move(state), std::move(request), std::move(guard)));
  co_return CommandResult{};
}

// Reads and deletes data_dir/last_crash.txt in the task itself.
asio::awaitable<std::optional<std::string>> take_crash_text(std::shared_ptr<CoreState> state) {
  co_return qh_game::files::take_last_crash(state->paths.data_dir);
}

asio::awaitable<std::expected<MinecraftProfile, CommandError>> sign_in(std::shared_ptr<CoreState> state) {
  auto signed_in =
      co_await qh_auth::service::authenticate(state->account_store, qh_auth::service::system_browser_opener());
  if (!signed_in) {
    if (signed_in.error().kind == qh_auth::AuthErrorKind::Cancelled) {
      co_return std::unexpected(CommandError::make(ErrorKind::Cancelled, "Cancelled"));
    }
    co_return std::unexpected(error_text(ErrorKind::SignIn, signed_in.error().detail));
  }
  MinecraftProfile profile = qh_auth::service::parse_profile(*signed_in);
  emit_event(*state, CoreEvent::AccountChanged{.account = profile.name, .profile = profile});
  co_return profile;
}

asio::awaitable<std::optional<std::pair<std::string, MinecraftProfile>>> signed_in_profile(
    std::shared_ptr<CoreState> state) {
  co_return co_await qh_auth::service::get_profile(state->account_store);
}

// The state parameter keeps the store alive for the whole logout.
asio::awaitable<void> sign_out(std::shared_ptr<CoreState> state, std::string account) {
  co_await qh_auth::service::logout(state->account_store, std::move(account));
}

// A body that fails the way the test seam asks, without running the real one.
template <class T>
asio::awaitable<T> faulty(Core::BodyFault fault, asio::awaitable<T> body) {
  if (fault == Core::BodyFault::Throw) throw std::runtime_error("injected command failure");
  co_await qh_rt::sleep(std::chrono::hours(24));
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
  } else {
    co_return co_await std::move(body);
  }
}

}  // namespace

template <class T>
CommandTask<T> Core::spawn_body(asio::awaitable<T> body) {
  const BodyFault fault = m_body_fault.load();
  if (fault != BodyFault::None) return spawn_command(m_runtime_handle, faulty<T>(fault, std::move(body)));
  return spawn_command(m_runtime_handle, std::move(body));
}

template <class T>
CommandFuture<T> Core::reported(asio::awaitable<T> body) {
  return run_command(spawn_body(std::move(body)), m_state);
}

template <class T>
CommandFuture<T> Core::silent(asio::awaitable<T> body, detail::Stored<T> fallback) {
  return run_command_or(spawn_body(std::move(body)), std::move(fallback));
}

std::expected<std::shared_ptr<Core>, std::string> Core::start(CoreConfig config) {
  std::unique_ptr<qh_rt::Runtime> runtime;
  try {
    qh_rt::RuntimeOptions options;
    options.worker_threads = 2;
    options.max_blocking_threads = 8;
    options.worker_name = "qh-io";
    options.blocking_name = "qh-io";
    runtime = std::make_unique<qh_rt::Runtime>(std::move(options));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // The key is loaded once per process; a test process that starts several
  // cores keeps the first key it configured.
  (void)qh_security::configure_public_key(config.signing_public_key);

  // The TLS set-up and both clients: built once, kept for the commands. Their
  // timers belong to the runtime's io_context; the exit sequence releases them
  // before the runtime goes.
  auto api = QH_TRY(qh_net::build_api_context(net_config(config)));

  auto state = std::make_shared<CoreState>();
  state->paths = std::move(config.paths);
  state->http = api.client;
  state->http_no_redirect = api.no_redirect_client;
  state->api = std::move(api);
  state->account_store.file = state->paths.home_dir / ".microsoft_auth.json";
  state->account_store.key_dir = state->paths.data_dir;
  state->account_store.key_protector = qh_auth::keys::make_system_key_protector(state->paths.data_dir);
  state->account_store.http_client = state->http;
  state->account_store.chain = config.microsoft_sign_in;
  // A sign-in's wait for the browser ends with the core too.
  state->account_store.cancel_flag = std::make_shared<qh_auth::CancelFlag>(state->cancel);
  state->settings_path = state->paths.data_dir / "settings.json";
  set_game_dir_override(*state, game_dir_from_settings(state->settings_path));
  state->hash_cache = std::make_shared<qh_hash::cache::HashCache>(state->paths.home_dir / ".hash_cache.json");
  state->release_build = config.release_build;
  state->relaunch_after_early_crash = config.relaunch_after_early_crash;
  state->default_server_address = config.default_server_address;
  state->skin_hosts = config.skin_hosts;
  state->addons.api = state->api;
  state->addons.data_dir = state->paths.data_dir;
  state->addons.hash_cache = state->hash_cache;
  state->addons.is_game_running = [game = state->game] { return game->running(); };
  return std::shared_ptr<Core>(new Core(std::move(runtime), std::move(state)));
}

Core::Core(std::unique_ptr<qh_rt::Runtime> runtime, std::shared_ptr<CoreState> state)
    : m_runtime_handle(runtime->executor()), m_runtime(std::move(runtime)), m_state(std::move(state)) {}

Core::~Core() {
  std::unique_ptr<qh_rt::Runtime> runtime = take_runtime();
  if (!runtime) return;
  runtime->shutdown(kExitBlockingLimit);
  release_clients(*m_state);
}

void Core::set_offline_mode(CoreState& state, bool offline) {
  if (state.offline.exchange(offline) != offline)
    qh_log::info("[IPC] Offline mode set to: {}", offline ? "true" : "false");
}

CommandFuture<std::expected<startup::StartupOutcome, std::string>> Core::check_and_update_launcher() {
  return silent(start_up(m_state), startup::StartupOutcome{startup::StartupOutcome::Online{}});
}

qh_rt::Receiver<CoreEvent> Core::subscribe_events() { return qh_core::subscribe_events(*m_state); }

ReconnectStatus Core::reconnect_status() { return startup::reconnect_status(*m_state); }

void Core::set_window_state(WindowState state) { (void)report_window_state(*m_state, m_runtime_handle, state); }

void Core::resolve_dialog(std::uint64_t id) { qh_core::resolve_dialog(*m_state, id); }

CommandFuture<void> Core::request_shutdown(ShutdownReason reason) {
  qh_log::info("[App] Shutdown requested: {}", to_string(reason));
  m_state->cancel.cancel();
  return reported(save_cache_task(m_state));
}

CommandFuture<settings::Settings> Core::get_settings() { return silent(read_settings(m_state), settings::Settings{}); }

CommandFuture<CommandResult> Core::save_settings(settings::Settings settings) {
  return reported(settings::save_settings(m_state, std::move(settings)));
}

CommandFuture<std::uint64_t> Core::get_system_memory_mb() { return silent(qh_core::get_system_memory_mb(m_state), 0); }

CommandFuture<FileDialogRequest> Core::pick_java_path() {
  return silent(qh_core::pick_java_path(m_state), FileDialogRequest{.title = "Выберите java"});
}

CommandFuture<FileDialogRequest> Core::pick_game_dir() {
  return silent(qh_core::pick_game_dir(m_state),
                FileDialogRequest{.title = "Выберите папку для игры", .pick_folder = true});
}

CommandFuture<std::expected<std::string, CommandError>> Core::change_game_dir(std::string new_dir, bool delete_old) {
  return reported(qh_core::change_game_dir(m_state, std::move(new_dir), delete_old));
}

CommandFuture<std::expected<std::optional<std::string>, CommandError>> Core::reset_game_dir() {
  return silent(qh_core::reset_game_dir(m_state), {});  // success with none
}

CommandFuture<CommandResult> Core::uninstall(UninstallMode mode) {
  return reported(uninstall_with_mode(m_state, mode));
}

CommandFuture<void> Core::open_external(std::string url) {
  return reported(qh_core::open_external(m_state, std::move(url)));
}

CommandFuture<FolderOpened> Core::open_mods_folder(std::optional<std::string> game_dir) {
  return silent(qh_core::open_mods_folder(m_state, std::move(game_dir)), std::unexpected(std::string()));
}

CommandFuture<FolderOpened> Core::open_logs_folder() {
  return silent(qh_core::open_logs_folder(m_state), std::unexpected(std::string()));
}

CommandFuture<FolderOpened> Core::open_game_logs_folder() {
  return silent(qh_core::open_game_logs_folder(m_state), std::unexpected(std::string()));
}

std::string Core::app_version() { return std::string(kAppVersion); }

CommandFuture<std::optional<std::string>> Core::get_installed_game_version() {
  return reported(content::installed_game_version(m_state));
}

CommandFuture<std::optional<content::ChangelogResponse>> Core::get_pending_changelog() {
  return reported(content::pending_changelog(m_state));
}

CommandFuture<std::optional<content::ChangelogResponse>> Core::get_current_changelog() {
  return reported(content::current_changelog(m_state));
}

CommandFuture<std::vector<content::ChangelogSummaryDto>> Core::list_changelogs() {
  return reported(content::list_changelogs(m_state));
}

CommandFuture<std::optional<content::ChangelogResponse>> Core::get_changelog(std::string version) {
  return reported(content::changelog_of(m_state, std::move(version)));
}

CommandFuture<std::vector<content::NewsItem>> Core::get_news() { return reported(content::fetch_news(m_state)); }

CommandFuture<std::optional<RemoteImage>> Core::fetch_bytes(std::string address) {
  return reported(qh_core::fetch_bytes(m_state, std::move(address)));
}

CommandFuture<std::optional<skin::SkinImage>> Core::get_skin(std::string name, std::optional<std::string> skin_url) {
  return reported(skin::fetch_skin(m_state, std::move(name), std::move(skin_url)));
}

CommandFuture<servers::ServerStatus> Core::ping_server() {
  return silent(servers::ping_server(m_state), servers::ServerStatus{});
}

CommandFuture<std::optional<std::string>> Core::take_last_crash() { return reported(take_crash_text(m_state)); }

CommandFuture<CommandResult> Core::launch_game(launch::LaunchRequest request) {
  auto guard = launch::try_begin_launch(m_state);
  if (!guard) return CommandFuture<CommandResult>::ready(std::unexpected(std::move(guard).error()));
  return reported(launch_under(m_state, std::move(request), std::move(*guard)));
}

CommandFuture<qh_addons::service::AddonListing> Core::list_addons() {
  return reported(qh_core::list_addons(m_state));
}

CommandFuture<CommandResult> Core::install_addon(std::string slug) {
  return reported(qh_core::install_addon(m_state, std::move(slug)));
}

CommandFuture<CommandResult> Core::remove_addon(std::string slug) {
  return reported(qh_core::remove_addon(m_state, std::move(slug)));
}

CommandFuture<std::expected<MinecraftProfile, CommandError>> Core::sign_in_microsoft() {
  return reported(sign_in(m_state));
}

void Core::set_core_flag() { m_state->account_store.cancel_flag->exchange(true); }

CommandFuture<std::optional<std::pair<std::string, MinecraftProfile>>> Core::get_profile() {
  return reported(signed_in_profile(m_state));
}

CommandFuture<void> Core::logout(std::string account) { return reported(sign_out(m_state, std::move(account))); }

std::unique_ptr<qh_rt::Runtime> Core::take_runtime() {
  std::lock_guard lock(m_runtime_mutex);
  return std::move(m_runtime);
}

void run_exit_sequence(Core& core, std::chrono::steady_clock::duration blocking_limit) {
  const std::shared_ptr<CoreState>& state = core.state();
  state->cancel.cancel();
  save_hash_cache(*state);
  if (std::unique_ptr<qh_rt::Runtime> runtime = core.take_runtime()) {
    const bool nothing_abandoned = runtime->shutdown(blocking_limit);
    asio::awaitable<void> clients_done = shut_down_clients(*state);
    // The tasks still suspended go with the runtime, and the responses they held
    // abort their transfers on the network thread.
    runtime.reset();
    // Abandoned tasks keep their transfers: nothing to wait for then.
    if (nothing_abandoned) {
      asio::io_context here;
      asio::co_spawn(here, std::move(clients_done), asio::detached);
      here.run_for(blocking_limit);
    }
  }
  qh_log::info("[App] Exited");
}

}  // namespace qh_core
