// The core object: the runtime, the shared state and the command surface.
//
//   auto core = qh_core::Core::start(std::move(config));   // shared handle or error text
//   if (!core) { qh_log::error("[App] Core failed to start: " + core.error()); ... }
//   std::shared_ptr<qh_core::CoreApi> api = *core;           // what the interface gets
//   ...
//   // exit sequence of the process entry:
//   (*core)->state()->cancel.cancel();
//   qh_core::save_hash_cache(*(*core)->state());
//   if (auto rt = (*core)->take_runtime()) rt->shutdown();
#pragma once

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

  // Releases the state, then shuts the runtime down when it is still here.
  ~Core() override;

  CommandFuture<void> request_shutdown(ShutdownReason reason) override;

  [[nodiscard]] const std::shared_ptr<CoreState>& state() const noexcept { return m_state; }
  [[nodiscard]] const asio::any_io_executor& runtime_handle() const noexcept { return m_runtime_handle; }

  // Takes the runtime out of its slot, leaving it empty; nothing the second time.
  [[nodiscard]] std::unique_ptr<qh_rt::Runtime> take_runtime();

 private:
  Core(std::unique_ptr<qh_rt::Runtime> runtime, std::shared_ptr<CoreState> state);

  // Members are released in reverse order: state, runtime, handle.
  asio::any_io_executor m_runtime_handle;
  std::mutex m_runtime_mutex;
  std::unique_ptr<qh_rt::Runtime> m_runtime;  // guarded by m_runtime_mutex
  std::shared_ptr<CoreState> m_state;
};

}  // namespace qh_core
