#include <qh_base/try.hpp>
#include <qh_core/startup.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <qh_core/command_error.hpp>
#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/dialogs.hpp>
#include <qh_core/version.hpp>
#include <qh_json/value.hpp>
#include <qh_log/current_file.hpp>
#include <qh_log/log.hpp>
#include <qh_net/api.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_rt/task.hpp>
#include <qh_rt/time.hpp>

namespace qh_core::startup {

namespace fs = std::filesystem;
using qh_selfupdate::UpdateOutcome;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kVersionPath = "/meta/launcher-version";
constexpr std::uint32_t kIntervalSeconds = 30;
constexpr std::string_view kNoUpdateCheck = "Проверка обновлений недоступна";

// The version answer: the parsed value and the text it came from (the record
// reader needs the text to see keys given twice).
struct VersionAnswer {
  nlohmann::ordered_json value;
  std::string text;
};

std::expected<VersionAnswer, qh_json::JsonError> read_answer(std::string_view text) {
  auto value = QH_TRY(qh_json::parse_value(text));
  return VersionAnswer{std::move(value), std::string(text)};
}

// "<text>\n\nЛоги: <today's log file>"
std::string with_log_hint(std::string_view text) {
  return fmt::format("{}\n\nЛоги: {}", text, qh_log::current_log_file());
}

// Runs the registration slot; the slot is a parameter so that the function
// (and whatever it captured) lives as long as the task.
asio::awaitable<void> run_registration(std::function<asio::awaitable<void>(std::shared_ptr<CoreState>)> slot,
                                       std::shared_ptr<CoreState> state) {
  co_await slot(std::move(state));
}

asio::awaitable<UpdateOutcome> run_self_update(const StartupSteps& steps, UpdateRequest request) {
  if (!steps.self_update) co_return UpdateOutcome{UpdateOutcome::NoUpdate{}};
  co_return co_await steps.self_update(std::move(request));
}

void start_reconnect_polling(const std::shared_ptr<CoreState>& state, const asio::any_io_executor& executor,
                             const StartupTiming& timing) {
  Core::set_offline_mode(*state, true);
  qh_log::info("[App] Starting reconnect polling every {} seconds...", kIntervalSeconds);
  qh_rt::spawn(executor, reconnect_loop(state, timing)).detach();
}

}  // namespace

asio::awaitable<std::expected<StartupOutcome, std::string>> check_and_update(std::shared_ptr<CoreState> state,
                                                                            StartupOptions options) {
  const auto executor = co_await asio::this_coro::executor;

  // 1. The home folder.
  std::error_code ec;
  fs::create_directories(state->paths.home_dir, ec);
  if (ec) {
    const std::string text = qh_paths::node::FsError("mkdir", state->paths.home_dir, ec).to_string();
    // Named arguments: g++ 12 mishandles temporaries of a conditional inside co_await.
    std::string details = with_log_hint(text.empty() ? std::string(kUnknownError) : text);
    co_await show_dialog(state, "Критическая ошибка", "Произошла ошибка при запуске лаунчера.", std::move(details),
                         DialogWait::Yes);
    co_return std::unexpected(text);
  }

  // 2. The registration runs beside everything that follows.
  if (options.steps.register_install)
    qh_rt::spawn(executor, run_registration(options.steps.register_install, state)).detach();

  emit_splash_status(*state, "Проверка соединения с сервером...");
  qh_log::info("[App] Checking for updates...");
  emit_splash_progress(*state, 10, "Проверка версии лаунчера...");
  qh_log::info("[App] Current launcher version: {}, dev mode: false", kAppVersion);

  const qh_net::api::RequestBounds version_bounds(options.timing.version_timeout, options.timing.version_deadline);
  auto answer = co_await qh_net::api::get_json<VersionAnswer>(version_bounds, state->api, std::string(kVersionPath),
                                                              read_answer);
  if (!answer) {
    const auto* status = std::get_if<qh_net::api::ApiError::Status>(&answer.error().kind);
    const bool gateway = status && (status->status == 502 || status->status == 503 || status->status == 504);
    if (status && !gateway) {
      qh_log::info("[Launcher] Other error (status {}), continuing without update check", status->status);
      emit_splash_status(*state, std::string(kNoUpdateCheck));
      Core::set_offline_mode(*state, false);
      co_return StartupOutcome{StartupOutcome::Online{}};
    }
    qh_log::warn("[App] Server unavailable during initialization (status: {})", status ? status->status : 0);
    struct stat st {};
    const bool missing = ::stat((state->paths.home_dir / ".start_command").c_str(), &st) != 0;
    bool start_loop = false;
    {
      std::lock_guard lock(state->reconnect.mutex);
      state->reconnect.value.active = true;
      if (!state->reconnect.value.polling) {
        state->reconnect.value.polling = true;
        start_loop = true;
      }
    }
    if (start_loop) start_reconnect_polling(state, executor, options.timing);
    co_return StartupOutcome{StartupOutcome::Offline{missing}};
  }

  state->server_check.set(Clock::now());
  Core::set_offline_mode(*state, false);
  if (!answer->value.is_object()) {
    emit_splash_progress(*state, 50, std::string(kNoUpdateCheck));
    co_return StartupOutcome{StartupOutcome::Online{}};
  }

  UpdateRequest request;
  request.record = qh_selfupdate::read_launcher_version(answer->text);
  request.object = std::move(answer->value);
  request.current_version = std::string(kAppVersion);
  request.release_build = state->release_build;
  request.platform = qh_selfupdate::Platform::Linux;
  request.temp_dir = state->paths.temp_dir;
  request.http = state->http;
  request.sink = [weak = std::weak_ptr<CoreState>(state)](qh_selfupdate::UpdateEvent event) {
    auto target = weak.lock();
    if (!target) return;
    if (auto* progress = std::get_if<qh_selfupdate::UpdateEvent::Progress>(&event.value))
      emit_splash_progress(*target, progress->percent, std::move(progress->text));
    else if (auto* notice = std::get_if<qh_selfupdate::UpdateEvent::Notice>(&event.value))
      emit_splash_status(*target, std::move(notice->text));
  };
  const UpdateOutcome outcome = co_await run_self_update(options.steps, std::move(request));

  if (const auto* started = std::get_if<UpdateOutcome::Started>(&outcome.value)) {
    qh_log::info("[App] Update started, closing app...");
    co_return StartupOutcome{StartupOutcome::UpdateStarted{started->delay}};
  }
  if (const auto* failed = std::get_if<UpdateOutcome::Failed>(&outcome.value)) {
    qh_log::error("[App] Error in checkAndUpdateLauncher: {}", failed->text);
    std::string details = with_log_hint(failed->text);
    co_await show_dialog(state, "Ошибка обновления лаунчера", "Произошла ошибка при проверке/скачивании обновления.",
                         std::move(details), DialogWait::Yes);
    emit_splash_status(*state, "Ошибка проверки обновлений. Продолжение запуска...");
  }
  co_return StartupOutcome{StartupOutcome::Online{}};
}

asio::awaitable<bool> fetch_launcher_version_cached(std::shared_ptr<CoreState> state, bool use_cache,
                                                    StartupTiming timing) {
  if (use_cache) {
    const auto last = state->server_check.get();
    if (last && Clock::now() - *last < timing.reuse_window) co_return true;
  }
  const qh_net::api::RequestBounds check_bounds(timing.check_timeout, timing.check_deadline);
  auto checked = co_await qh_rt::with_cancel(qh_net::api::get_bytes(check_bounds, state->api, std::string(kVersionPath)),
                                             state->cancel);
  if (!checked) co_return false;  // the core is shutting down
  auto& body = *checked;
  if (body) {
    state->server_check.set(Clock::now());
    co_return true;
  }
  state->server_check.set(std::nullopt);
  qh_log::warn("[IPC] Server is not available: {}", qh_net::api::to_string(body.error()));
  co_return false;
}

asio::awaitable<void> reconnect_loop(std::shared_ptr<CoreState> state, StartupTiming timing) {
  for (;;) {
    {
      std::lock_guard lock(state->reconnect.mutex);
      state->reconnect.value.last_attempt = Clock::now();
    }
    emit_event(*state, CoreEvent::Offline{kIntervalSeconds, kIntervalSeconds});
    if (co_await qh_rt::sleep(timing.reconnect_interval, state->cancel) == qh_rt::SleepResult::Cancelled) co_return;
    qh_log::debug("[App] Reconnect attempt...");
    if (!co_await fetch_launcher_version_cached(state, false, timing)) continue;

    qh_log::info("[App] Server is back online! Switching to online mode");
    {
      std::lock_guard lock(state->reconnect.mutex);
      state->reconnect.value = ReconnectState{};
    }
    Core::set_offline_mode(*state, false);
    emit_event(*state, CoreEvent::Online{});
    qh_log::info("[App] Reconnect polling stopped — online mode restored");
    co_return;
  }
}

ReconnectStatus reconnect_status(const CoreState& state, Clock::time_point now) {
  const ReconnectState current = state.reconnect.get();
  if (!current.active) return ReconnectStatus{};
  constexpr Clock::duration interval = std::chrono::seconds(kIntervalSeconds);
  if (!current.last_attempt) return ReconnectStatus{interval, kIntervalSeconds, kIntervalSeconds, true};
  const Clock::duration elapsed = now - *current.last_attempt;
  ReconnectStatus status;
  status.active = true;
  if (elapsed <= interval) status.next_attempt_in = interval - elapsed;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  status.seconds_left = static_cast<std::uint32_t>(std::clamp<long long>(kIntervalSeconds - whole, 0, kIntervalSeconds));
  return status;
}

}  // namespace qh_core::startup
