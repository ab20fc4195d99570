/*
 * Prepares a game launch: synchronises the game's files, then obtains, verifies and stores the
 * start command template. prepare_launch drives it all; unless serial mode is on, the Java search
 * and the template request run in the background while the sync works. The template is accepted
 * only after its signature is verified, and only then is it written to disk and the session's
 * slots cleared. Failures of the sync, the API and the signature are turned into CommandError
 * values on the way out.
 */
#include <qh_base/try.hpp>
#include <qh_core/start_command.hpp>

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_base/overloaded.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_core/launch_progress.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_rt/task.hpp>
#include <qh_security/canon.hpp>
#include <qh_security/signature.hpp>
#include <qh_sync/markers.hpp>

namespace qh_core::launch {

namespace {

using qh_sync::SyncError;
using qh_sync::SyncPhase;
using qh_sync::SyncProgress;

CommandError signature_refusal(qh_security::SignatureError::Kind kind) {
  return error_text(ErrorKind::Signature, qh_security::to_string(qh_security::SignatureError{kind, {}}));
}

// An empty string counts as absent, which lets verified_template move on to the next variant.
std::optional<std::string> non_empty_text(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

CommandError api_error_command(const qh_net::api::ApiError& error) {
  return error_text(ErrorKind::Network, qh_net::api::to_string(error));
}

}  // namespace

asio::awaitable<std::expected<nlohmann::ordered_json, qh_net::api::ApiError>> fetch_start_command(
    qh_net::api::ApiContext api, qh_net::api::RequestBounds bounds) {
  co_return co_await qh_net::api::get_json(bounds, std::move(api), "/meta/start");
}

std::expected<std::string, CommandError> verified_template(const nlohmann::ordered_json& answer) {
  // An answer that is not an object is treated as an object without fields, so the lookups below
  // have an object to work on.
  const nlohmann::ordered_json object = answer.is_object() ? answer : nlohmann::ordered_json::object();
  const auto signature = qh_security::canon::signature_field(object);
  if (!signature) return std::unexpected(signature_refusal(qh_security::SignatureError::Kind::StartCommandUnsigned));
  // The signature covers the canonical text without the signature field, since it cannot cover
  // itself. No template is read from the object before this check passes.
  if (!qh_security::verify_signature(qh_security::canon::canonical_json_without_signature(object), *signature))
    return std::unexpected(signature_refusal(qh_security::SignatureError::Kind::StartCommandInvalid));
  qh_log::info("[Security] Start command signature verified");
  // The Linux text is preferred and the Windows one is the fallback; with neither, the answer is
  // an error even though its signature was valid.
  if (auto linux_text = non_empty_text(object, "linux")) return std::move(*linux_text);
  if (auto windows_text = non_empty_text(object, "windows")) return std::move(*windows_text);
  return std::unexpected(describe_game_error(qh_game::GameError{qh_game::GameError::NoOsVariant{}}));
}

CommandError sync_error_command(const SyncError& error) {
  // Tested before the kind, so a cancelled run is reported as such whatever error it ended with.
  if (error.is_cancelled()) return CommandError::make(ErrorKind::Cancelled, "Cancelled");
  const std::string message = error.to_string();
  // A handler for an exact type wins over the generic one at the end. A new SyncError kind
  // therefore still compiles here and is reported as Internal until it gets its own handler.
  return std::visit(
      qh_base::Overloaded{
          [&](const SyncError::Signature&) { return error_text(ErrorKind::Signature, message); },
          [&](const SyncError::LibraryNotSigned&) { return error_text(ErrorKind::Signature, message); },
          [&](const SyncError::NativeNotSigned&) { return error_text(ErrorKind::Signature, message); },
          [&](const SyncError::ClientJarNotSigned&) { return error_text(ErrorKind::Signature, message); },
          [&](const SyncError::Api& api) {
            const auto* status = std::get_if<qh_net::api::ApiError::Status>(&api.error.kind);
            // 502, 503 and 504 come from a gateway whose server did not answer properly, so they
            // count as network trouble; another status, such as 404, keeps its number in the error
            // kind.
            if (status && status->status != 502 && status->status != 503 && status->status != 504)
              return error_text(ErrorKind::http_status(status->status), message);
            return error_text(ErrorKind::Network, message);
          },
          [&](const SyncError::VerifiedDownload&) { return error_text(ErrorKind::Download, message); },
          [&](const SyncError::UnsafePath&) { return error_text(ErrorKind::UnsafePath, message); },
          [&](const SyncError::Io& io) {
            CommandError out = error_text(fs_error_code(io.error), io.error.to_string());
            if (auto hint = fs_error_hint(io.error)) out.display = std::move(*hint);
            return out;
          },
          [&](const auto&) { return error_text(ErrorKind::Internal, message); },
      },
      error.kind);
}

// A failed write is only logged. The launch goes on, because prepare_launch returns the text from
// memory.
void save_start_command(const std::filesystem::path& home_dir, std::string_view text) {
  if (auto written = qh_paths::node::write_atomic(home_dir / kStartCommandFile, text); !written)
    qh_log::error("[IPC] Failed to save start command: {}", written.error().to_string());
}

// context is a reference used across suspensions, so the caller must keep it alive until this
// coroutine has finished.
asio::awaitable<std::expected<std::string, CommandError>> prepare_launch(std::shared_ptr<CoreState> state,
                                                                         const LaunchContext& context) {
  const bool serial = qh_sync::parallel::serial_mode_from_env();
  auto executor = co_await asio::this_coro::executor;

  qh_sync::ProgressCallback progress = [state](const SyncProgress& p) { publish_progress(*state, p); };
  const std::filesystem::path game_dir = current_game_dir(*state);
  auto session = std::make_shared<qh_sync::SyncSession>(state->api, state->paths.home_dir, game_dir,
                                                        state->hash_cache, progress, state->cancel.child_token(),
                                                        context.timings.sync);

  // The system Java search fills the core's cache for the game start too.
  qh_sync::pipeline::SystemJavaAnswer system_java;
  // Copies the finder and shares the state, so a search still running after this call has ended
  // does not touch context. An empty finder counts as no Java found.
  auto find_java = [state, find = context.find_system_java]() -> bool { return find && find(*state); };
  // In serial mode the search finishes before the sync starts; otherwise it runs beside it and is
  // joined when the sync asks for the answer.
  if (serial) {
    bool found = false;
    try {
      found = co_await qh_rt::run_blocking(find_java);
    } catch (const std::exception&) {
      found = false;
    }
    system_java = [found]() -> asio::awaitable<bool> { co_return found; };
  } else {
    auto search = std::make_shared<qh_rt::Task<bool>>(qh_rt::spawn(executor, qh_rt::run_blocking(find_java)));
    // A coroutine lambda reads its captures through the closure, so the closure must outlive the
    // awaitable it returns.
    system_java = [search]() -> asio::awaitable<bool> {
      auto joined = co_await search->join();
      // A search that failed to finish normally counts as not found, as the catch does in serial
      // mode.
      co_return joined && *joined;
    };
  }

  const qh_net::api::RequestBounds start_bounds(context.timings.start_command_timeout,
                                                context.timings.start_command_deadline,
                                                context.timings.start_command_low_speed);
  std::optional<qh_rt::Task<std::expected<nlohmann::ordered_json, qh_net::api::ApiError>>> fetch;
  // Started before the sync so that the two waits overlap. In serial mode the request is made only
  // after the sync.
  if (!serial) fetch.emplace(qh_rt::spawn(executor, fetch_start_command(state->api, start_bounds)));
  // Neither background job is bound to this call: an early end leaves them running.
  struct Detach {
    std::optional<qh_rt::Task<std::expected<nlohmann::ordered_json, qh_net::api::ApiError>>>& fetch;
    // Runs on each way out of the coroutine. It refers to fetch and is declared after it, so it is
    // destroyed first, while fetch still exists.
    ~Detach() {
      if (fetch) fetch->detach();
    }
  } detach_fetch{fetch};

  qh_sync::pipeline::RunInputs inputs;
  inputs.game_dir = game_dir;
  inputs.progress = progress;
  inputs.cancel = session->cancel;
  inputs.session = session;
  inputs.system_java = std::move(system_java);
  inputs.install_time = qh_game::controller::utc_timestamp(std::chrono::system_clock::now());
  inputs.serial = serial;
  // The add-ons step reconciles the player's add-ons when the core has their context.
  if (!state->addons.data_dir.empty() && state->addons.api.client) inputs.addons = state->addons;
  auto synced = co_await context.run_sync(std::move(inputs));
  if (!synced) co_return std::unexpected(sync_error_command(synced.error()));

  auto timer = std::chrono::steady_clock::now();
  publish_progress(*state, SyncProgress("Получение параметров", SyncPhase::CheckingFiles, 1)
                               .with_detail("Подготовка к запуску..."));

  std::expected<nlohmann::ordered_json, qh_net::api::ApiError> answer =
      std::unexpected(qh_net::api::ApiError{qh_net::api::ApiError::Network{"fetch failed"}});
  if (fetch) {
    auto task = std::move(*fetch);
    // A moved-from optional still holds a value, so without the reset the destructor of Detach
    // would call detach on an emptied task.
    fetch.reset();
    auto joined = co_await task.join();
    // When the join gives no result, the "fetch failed" network error set above remains the
    // answer.
    if (joined) answer = std::move(*joined);
  } else {
    answer = co_await fetch_start_command(state->api, start_bounds);
  }
  if (!answer) co_return std::unexpected(api_error_command(answer.error()));

  // Comes before the save, so a refused template never replaces the stored one.
  auto chosen = QH_CO_TRY(verified_template(*answer));

  save_start_command(state->paths.home_dir, chosen);
  // The slots are cleared only on this successful path; the early returns above leave them as they
  // are.
  session->manifest_slot.clear();
  session->libraries_slot.clear();
  session->asset_index_slot.clear();
  session->client_slot.clear();
  save_hash_cache(*state);
  perf_step("start-command", timer);
  co_return std::move(chosen);
}

}  // namespace qh_core::launch
