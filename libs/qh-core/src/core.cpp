#include <qh_core/core.hpp>

#include <qh_auth/key_protector.hpp>

#include <sys/stat.h>

#include <exception>
#include <string>

#include <asio/use_awaitable.hpp>
#include <qh_core/settings.hpp>
#include <qh_log/log.hpp>
#include <qh_log/panic.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_security/signature.hpp>

namespace qh_core {

namespace {

// Saving writes a file: it runs on the blocking pool, not on a worker. The
// parameter keeps the cache alive; the lambda captures only a plain pointer
// because g++ 12 destroys capturing lambda temporaries of a co_await twice.
asio::awaitable<void> save_cache_task(std::shared_ptr<qh_hash::cache::HashCache> cache) {
  qh_hash::cache::HashCache* target = cache.get();
  co_await qh_rt::run_blocking([target] { target->save(); });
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

}  // namespace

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
  auto api = qh_net::build_api_context(runtime->executor(), net_config(config));
  if (!api) return std::unexpected(std::move(api).error());

  auto state = std::make_shared<CoreState>();
  state->paths = std::move(config.paths);
  state->http = api->client;
  state->http_no_redirect = api->no_redirect_client;
  state->api = std::move(*api);
  state->account_store.file = state->paths.home_dir / ".microsoft_auth.json";
  state->account_store.key_dir = state->paths.data_dir;
  state->account_store.key_protector = qh_auth::keys::make_system_key_protector(state->paths.data_dir);
  state->account_store.http_client = state->http;
  state->account_store.chain = config.microsoft_sign_in;
  state->settings_path = state->paths.data_dir / "settings.json";
  state->default_game_dir = state->paths.game_dir;
  set_game_dir_override(*state, game_dir_from_settings(state->settings_path));
  state->hash_cache = std::make_shared<qh_hash::cache::HashCache>(state->paths.home_dir / ".hash_cache.json");
  state->release_build = config.release_build;
  state->default_server_address = config.default_server_address;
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
    qh_log::info(std::string("[IPC] Offline mode set to: ") + (offline ? "true" : "false"));
}

CommandFuture<void> Core::request_shutdown(ShutdownReason reason) {
  qh_log::info("[App] Shutdown requested: " + std::string(to_string(reason)));
  m_state->cancel.cancel();
  return CommandFuture<void>(qh_rt::spawn(m_runtime_handle, save_cache_task(m_state->hash_cache)));
}

std::unique_ptr<qh_rt::Runtime> Core::take_runtime() {
  std::lock_guard lock(m_runtime_mutex);
  return std::move(m_runtime);
}

void run_exit_sequence(Core& core, std::chrono::steady_clock::duration blocking_limit) {
  const std::shared_ptr<CoreState>& state = core.state();
  state->cancel.cancel();
  save_hash_cache(*state);
  if (std::unique_ptr<qh_rt::Runtime> runtime = core.take_runtime()) {
    runtime->shutdown(blocking_limit);
    release_clients(*state);
  }
  qh_log::info("[App] Exited");
}

}  // namespace qh_core
