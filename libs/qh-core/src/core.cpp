#include <qh_core/core.hpp>

#include <exception>
#include <string>

#include <asio/use_awaitable.hpp>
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

  // The TLS set-up and both clients are built here so that a bad configuration stops
  // the start. The clients' timers belong to the runtime's io_context, so they must not
  // outlive it: until the commands that use them keep them with the runtime, they are
  // released again at once.
  if (auto api = qh_net::build_api_context(runtime->executor(), net_config(config)); !api) {
    return std::unexpected(std::move(api).error());
  }

  auto state = std::make_shared<CoreState>();
  state->paths = std::move(config.paths);
  state->hash_cache = std::make_shared<qh_hash::cache::HashCache>(state->paths.home_dir / ".hash_cache.json");
  state->release_build = config.release_build;
  return std::shared_ptr<Core>(new Core(std::move(runtime), std::move(state)));
}

Core::Core(std::unique_ptr<qh_rt::Runtime> runtime, std::shared_ptr<CoreState> state)
    : m_runtime_handle(runtime->executor()), m_runtime(std::move(runtime)), m_state(std::move(state)) {}

Core::~Core() = default;

CommandFuture<void> Core::request_shutdown(ShutdownReason reason) {
  qh_log::info("[App] Shutdown requested: " + std::string(to_string(reason)));
  m_state->cancel.cancel();
  return CommandFuture<void>(qh_rt::spawn(m_runtime_handle, save_cache_task(m_state->hash_cache)));
}

std::unique_ptr<qh_rt::Runtime> Core::take_runtime() {
  std::lock_guard lock(m_runtime_mutex);
  return std::move(m_runtime);
}

}  // namespace qh_core
