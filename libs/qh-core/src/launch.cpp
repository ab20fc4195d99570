#include <qh_base/try.hpp>
#include <qh_core/launch.hpp>

#include <utility>

#include <fmt/format.h>
#include <qh_base/ascii.hpp>
#include <qh_base/utf8.hpp>
#include <qh_base/overloaded.hpp>
#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_core/launch_progress.hpp>
#include <qh_core/launch_sink.hpp>
#include <qh_core/launch_token.hpp>
#include <qh_core/servers.hpp>
#include <qh_core/start_command.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>
#include <qh_sync/markers.hpp>

#include "file_bytes.hpp"

namespace qh_core::launch {

using qh_game::GameError;
using qh_paths::node::FsError;

// A path through a file where a folder belongs is as missing as a path to nothing.
bool names_missing(std::string_view code) { return code == "ENOENT" || code == "ENOTDIR"; }

ErrorKind fs_error_code(const FsError& error) {
  const auto code = error.errno_code();
  if (code == "ENOSPC") return ErrorKind::NoSpace;
  if (code == "EPERM") return ErrorKind::AccessDenied;
  if (names_missing(code)) return ErrorKind::not_found(qh_paths::node::path_to_text(error.path));
  return ErrorKind::Internal;
}

std::optional<std::string> fs_error_hint(const FsError& error) {
  const auto code = error.errno_code();
  if (code == "EPERM") return "Нет доступа к файлу. Попробуйте запустить от администратора";
  if (code == "ENOSPC") return "Недостаточно места на диске";
  if (names_missing(code)) return "Файл не найден: " + qh_paths::node::path_to_text(error.path);
  return std::nullopt;
}

CommandError describe_game_error(const GameError& error) {
  if (const auto* io = std::get_if<GameError::Io>(&error.value)) {
    CommandError out = CommandError::make(fs_error_code(*io), io->to_string());
    if (auto hint = fs_error_hint(*io)) out.display = std::move(*hint);
    return out;
  }
  ErrorKind kind = ErrorKind::Internal;
  if (std::holds_alternative<GameError::AlreadyRunning>(error.value)) kind = ErrorKind::AlreadyRunning;
  if (std::holds_alternative<GameError::BlockedJvmArg>(error.value)) kind = ErrorKind::UnsafeArgument;
  return CommandError::make(kind, error.to_string());
}

qh_game::controller::StartContext start_context(const std::shared_ptr<CoreState>& state) {
  qh_game::controller::StartContext ctx;
  ctx.home_dir = state->paths.home_dir;
  ctx.data_dir = state->paths.data_dir;
  ctx.game_dir = current_game_dir(*state);
  ctx.java_cache = state->java_cache;
  ctx.gpu_vendor = state->gpu_vendor;
  ctx.sink = std::make_shared<CoreGameEventSink>(state);
  ctx.default_server_address = state->default_server_address;
  ctx.environment = qh_platform::process::current_environment();
  return ctx;
}

asio::awaitable<std::expected<void, CommandError>> start_game(std::shared_ptr<CoreState> state,
                                                              qh_game::controller::StartRequest request) {
  auto controller = state->game;
  auto context = start_context(state);
  auto started = co_await controller->start(std::move(context), std::move(request));
  if (!started) co_return std::unexpected(describe_game_error(started.error()));
  co_return std::expected<void, CommandError>{};
}

}  // namespace qh_core::launch

namespace qh_core::launch {

namespace {

using qh_sync::SyncPhase;
using qh_sync::SyncProgress;

constexpr std::string_view kOfflineUnavailable =
    "Не удалось подключиться к серверу. Чтобы скачать файлы игры, нужен хотя бы один запуск с интернет-соединением.";


bool is_blank(std::string_view text) {
  for (char c : text)
    if (!qh_base::is_ascii_space(c)) return false;
  return true;
}

CommandError offline_unavailable() { return error_text(ErrorKind::Network, std::string(kOfflineUnavailable)); }

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

qh_game::controller::StartRequest controller_request(const LaunchRequest& request, std::string template_text,
                                                     MicrosoftSession session, std::optional<std::string> token,
                                                     std::string player_name, std::string server_address) {
  qh_game::controller::StartRequest out;
  out.template_text = std::move(template_text);
  out.access_token = std::move(session.access_token);
  out.profile_id = std::move(session.profile_id);
  out.launch_token = std::move(token);
  out.player_name = std::move(player_name);
  out.options.username = request.username;
  out.options.ram_mb = request.ram_mb;
  out.options.auto_connect = request.auto_connect;
  out.options.reopen_launcher = request.reopen_launcher;
  out.options.gpu_preference = static_cast<std::uint8_t>(request.gpu_preference);
  out.server_address = std::move(server_address);
  return out;
}

// The saved template, or nothing when it is missing, unreadable or blank.
std::optional<std::string> read_saved_template(const std::filesystem::path& home_dir) {
  const auto bytes = detail::read_file_bytes(home_dir / ".start_command");
  if (!bytes || !qh_base::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string& text = *bytes;
  if (is_blank(text)) {
    qh_log::warn("[IPC] .start_command is empty — need at least one online launch first");
    return std::nullopt;
  }
  return text;
}

asio::awaitable<std::expected<void, CommandError>> offline_road(std::shared_ptr<CoreState> state,
                                                               const LaunchRequest& request,
                                                               const std::string& player_name, ServerChoice& choice,
                                                               const LaunchContext& context) {
  std::string server = co_await resolve_server_address(state, std::move(choice));
  publish_progress(*state, SyncProgress("Проверка локальных файлов...", SyncPhase::CheckingFiles, 1));
  const auto client = state->paths.home_dir / "client";
  std::error_code ec;
  if (!std::filesystem::exists(client / "client.jar", ec) || !std::filesystem::exists(client / "version.json", ec))
    co_return std::unexpected(offline_unavailable());
  publish_progress(*state, SyncProgress("Запуск игры в оффлайн режиме...", SyncPhase::Launching, 1));
  auto saved = read_saved_template(state->paths.home_dir);
  if (!saved) co_return std::unexpected(offline_unavailable());
  MicrosoftSession session = co_await microsoft_session(state, player_name, context.fresh_tokens);
  QH_CO_TRY_VOID(co_await start_game(
      state, controller_request(request, std::move(*saved), std::move(session), std::nullopt, player_name,
                                std::move(server))));
  qh_log::info("[IPC] Game started successfully in offline mode");
  co_return std::expected<void, CommandError>{};
}

asio::awaitable<std::expected<void, CommandError>> online_road(std::shared_ptr<CoreState> state,
                                                              const LaunchRequest& request,
                                                              const std::string& player_name, ServerChoice& choice,
                                                              const LaunchContext& context,
                                                              std::chrono::steady_clock::time_point& timer) {
  auto prepared = co_await prepare_launch(state, context);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  timer = std::chrono::steady_clock::now();
  publish_progress(*state, SyncProgress("Проверка аккаунта Microsoft", SyncPhase::CheckingFiles, 1)
                               .with_detail("Авторизация..."));
  MicrosoftSession session = co_await microsoft_session(state, player_name, context.fresh_tokens);
  publish_progress(*state, SyncProgress("Запуск игры...", SyncPhase::Launching, 1));
  const qh_net::api::RequestBounds token_bounds(context.timings.launch_token_timeout,
                                                context.timings.launch_token_deadline);
  auto token = co_await launch_token_for(state->api, session, player_name, token_bounds);
  perf_step("auth+token", timer);
  std::string server = co_await resolve_server_address(state, std::move(choice));
  perf_step("server-select wait", timer);
  QH_CO_TRY_VOID(co_await start_game(state, controller_request(request, std::move(*prepared), std::move(session),
                                                               std::move(token), player_name, std::move(server))));
  perf_step("spawn", timer);
  co_return std::expected<void, CommandError>{};
}

}  // namespace

LaunchBusyGuard& LaunchBusyGuard::operator=(LaunchBusyGuard&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

void LaunchBusyGuard::release() noexcept {
  if (auto state = std::exchange(m_state, nullptr)) state->launch_busy.store(false);
}

std::expected<LaunchBusyGuard, CommandError> try_begin_launch(const std::shared_ptr<CoreState>& state) {
  const CommandError busy = CommandError::make(ErrorKind::AlreadyRunning, "Игра уже запущена");
  if (state->launch_busy.exchange(true)) return std::unexpected(busy);
  LaunchBusyGuard guard(state);
  if (state->game && state->game->running()) return std::unexpected(busy);  // the guard gives the flag back
  return guard;
}

LaunchContext product_launch_context() {
  LaunchContext context;
  context.run_sync = [](qh_sync::pipeline::RunInputs inputs) { return qh_sync::pipeline::run_sync(std::move(inputs)); };
  context.fresh_tokens = [](qh_auth::store::AccountStore store, std::string name) {
    return qh_auth::service::ensure_fresh_tokens(std::move(store), std::move(name));
  };
  context.select_server = [](std::shared_ptr<CoreState> state, bool offline) {
    return servers::select_best_server(std::move(state), offline);
  };
  context.find_system_java = [](CoreState& state) {
    if (!state.java_cache) return false;
    qh_game::java::JavaSearch search;
    search.env = qh_platform::process::current_environment();
    return qh_game::java::detect_system_java(*state.java_cache, search).has_value();
  };
  return context;
}

void perf_step(std::string_view step, std::chrono::steady_clock::time_point& timer) {
  if (qh_log::enabled(qh_log::Level::Info)) qh_log::info("[Perf] launch {}: {} ms", step, ms_since(timer));
  timer = std::chrono::steady_clock::now();
}

asio::awaitable<std::string> resolve_server_address(std::shared_ptr<CoreState> state, ServerChoice choice) {
  if (auto* known = std::get_if<std::string>(&choice)) co_return std::move(*known);
  auto& task = std::get<qh_rt::Task<std::string>>(choice);
  auto joined = co_await task.join();
  if (joined) co_return std::move(*joined);
  co_return state->default_server_address;
}

asio::awaitable<MicrosoftSession> microsoft_session(std::shared_ptr<CoreState> state, std::string player_name,
                                                   LaunchContext::FreshTokens fresh_tokens) {
  MicrosoftSession out;
  if (!fresh_tokens) co_return out;
  auto fresh = co_await fresh_tokens(state->account_store, std::move(player_name));
  if (!fresh || fresh->minecraft_access_token.empty()) co_return out;
  out.access_token = std::move(fresh->minecraft_access_token);
  if (fresh->profile.is_object()) {
    auto id = fresh->profile.find("id");
    if (id != fresh->profile.end() && id->is_string()) out.profile_id = id->get<std::string>();
  }
  co_return out;
}

asio::awaitable<std::optional<std::string>> launch_token_for(qh_net::api::ApiContext api,
                                                            const MicrosoftSession& session, std::string player_name,
                                                            qh_net::api::RequestBounds bounds) {
  if (!session.access_token || !session.profile_id) co_return std::nullopt;
  co_return co_await request_launch_token(std::move(api), *session.profile_id, std::move(player_name), bounds);
}

std::string effective_player_name(std::string name) {
  if (is_blank(name)) return "Player";
  return name;
}

asio::awaitable<std::expected<bool, CommandError>> start_game(std::shared_ptr<CoreState> state,
                                                             LaunchRequest request, LaunchBusyGuard guard,
                                                             LaunchContext context) {
  const std::string player_name = effective_player_name(request.username);
  const auto launch_start = std::chrono::steady_clock::now();
  auto timer = launch_start;

  const bool online = co_await startup::fetch_launcher_version_cached(state, true, context.timings.server_check);
  if (state->cancel.is_cancelled()) {
    guard.release();
    co_return std::unexpected(CommandError::make(ErrorKind::Cancelled, "Cancelled"));
  }
  const bool offline = !online;
  Core::set_offline_mode(*state, offline);
  qh_log::info("[IPC] Starting game with username: {}, offline mode: {}", player_name, offline);

  ServerChoice choice{std::string()};
  if (offline || qh_sync::parallel::serial_mode_from_env()) {
    std::string known = co_await context.select_server(state, offline);
    choice = std::move(known);
  } else {
    auto executor = co_await asio::this_coro::executor;
    choice = qh_rt::spawn(executor, context.select_server(state, offline));
  }
  perf_step("preflight", timer);

  std::expected<void, CommandError> result;
  if (offline) {
    result = co_await offline_road(state, request, player_name, choice, context);
  } else {
    result = co_await online_road(state, request, player_name, choice, context, timer);
  }
  // A choice still running is left to finish on its own.
  if (auto* pending = std::get_if<qh_rt::Task<std::string>>(&choice)) pending->detach();

  std::expected<bool, CommandError> out = offline;
  if (result) {
    qh_log::info("[Perf] launch total (to spawn): {} ms", ms_since(launch_start));
  } else {
    CommandError error = std::move(result).error();
    if (error.kind.code != ErrorKind::Cancelled) {
      qh_log::error("[IPC] Launch failed: {}", error.message);
      publish_progress(*state, SyncProgress(error.display, SyncPhase::Failed, 0));
    }
    out = std::unexpected(std::move(error));
  }
  guard.release();
  co_return out;
}

}  // namespace qh_core::launch
