// The core object: the runtime, the shared state and the command surface.
//
//   auto core = qh_core::Core::start(std::move(config));   // shared handle or error text
//   if (!core) { qh_log::error("[App] Core failed to start: " + core.error()); ... }
//   std::shared_ptr<qh_core::CoreApi> api = *core;           // what the interface gets
//   ...
//   // exit sequence of the process entry, after the interface has returned:
//   qh_core::run_exit_sequence(**core);   // cancel, save the hash cache, end the runtime, "[App] Exited"
#pragma once

#include <chrono>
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

// How long the exit waits for blocking work that still runs.
inline constexpr std::chrono::seconds kExitBlockingLimit{3};

// The exit sequence of the process entry: cancels the core's token, saves the
// hash cache, takes the runtime out and shuts it down (waiting at most
// `blocking_limit` for blocking work; work still running is abandoned with the
// process), releases the state's clients before the runtime goes, and logs
// "[App] Exited". With the runtime slot already empty the shutdown is skipped.
void run_exit_sequence(Core& core, std::chrono::steady_clock::duration blocking_limit = kExitBlockingLimit);

}  // namespace qh_core
