// The start-up task (the first operation of the command surface), the server
// check and the reconnect polling of offline mode.
//
//   auto outcome = co_await qh_core::startup::check_and_update(state);
//   // StartupOutcome::Online / Offline{start_command_missing} / UpdateStarted{delay}, or the error text
//   bool up = co_await qh_core::startup::fetch_launcher_version_cached(state, true);   // the launch's check
//   auto countdown = qh_core::startup::reconnect_status(*state);                      // the interface's countdown
//
// The task's two calls into the install registration and the self-update are
// slots (StartupSteps), so that tests put fakes there. Every duration is a
// parameter with the launcher's value as default.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <qh_core/startup_state.hpp>
#include <qh_http/client.hpp>
#include <qh_selfupdate/update.hpp>
#include <qh_selfupdate/version.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::startup {

struct StartupTiming {
  // From sending "/meta/launcher-version" to its head, at start-up.
  std::chrono::steady_clock::duration version_timeout = std::chrono::milliseconds(3500);
  // The whole start-up check, sending, head and body: the splash waits no longer
  // for a host whose answer stalls than for one that does not answer (the answer
  // is a few hundred bytes that come with its head).
  std::chrono::steady_clock::duration version_deadline = std::chrono::milliseconds(3500);
  // From sending "/meta/launcher-version" to its head, for the server check.
  std::chrono::steady_clock::duration check_timeout = std::chrono::seconds(3);
  // The whole server check, sending, head and body: a body that stalls cannot
  // hold Play (or a reconnect attempt) past it.
  std::chrono::steady_clock::duration check_deadline = std::chrono::seconds(3);
  // Between two reconnect attempts.
  std::chrono::steady_clock::duration reconnect_interval = std::chrono::seconds(30);
  // How long a successful server check answers for the launch.
  std::chrono::steady_clock::duration reuse_window = std::chrono::seconds(10);
};

// What the self-update is given.
struct UpdateRequest {
  qh_selfupdate::LauncherVersionResponse record{};
  nlohmann::ordered_json object{};  // the answer as received (its signature covers it)
  std::string current_version{};
  bool release_build = true;
  qh_selfupdate::Platform platform = qh_selfupdate::Platform::Linux;
  std::filesystem::path temp_dir{};
  std::shared_ptr<qh_http::HttpClient> http{};
  qh_selfupdate::UpdateSink sink{};
};

struct StartupSteps {
  // Started without waiting, before the server check; empty: nothing.
  std::function<asio::awaitable<void>(std::shared_ptr<CoreState>)> register_install{};
  // Run when the launcher API answered with an object; empty: NoUpdate.
  std::function<asio::awaitable<qh_selfupdate::UpdateOutcome>(UpdateRequest)> self_update{};
};

// The launcher's own registration and self-update.
[[nodiscard]] StartupSteps default_startup_steps();

struct StartupOptions {
  // Declared, so that the type is no aggregate: g++ 12 destroys an aggregate
  // temporary made inside a co_await twice, as the defaulted parameter below is
  // when a coroutine leaves it out.
  StartupOptions() = default;

  StartupSteps steps = default_startup_steps();
  StartupTiming timing{};
};

// The start-up task: home folder, registration, version check, then offline
// mode with reconnect polling, or the self-update. A version answer not had
// whole by its deadline takes the offline road, as one that never comes does.
// The error is the text of a home folder that cannot be created.
[[nodiscard]] asio::awaitable<std::expected<StartupOutcome, std::string>> check_and_update(
    std::shared_ptr<CoreState> state, StartupOptions options = {});

// Whether the launcher API answers: with use_cache, a success younger than the
// reuse window answers at once; otherwise one GET of "/meta/launcher-version"
// under the check's deadline. A success is remembered, a failure clears the
// memory and logs WARN "[IPC] Server is not available: <error>" (the deadline's
// "Request timeout: Request timeout after <ms>ms" included). The core's
// cancellation ends the request at once with false and nothing logged.
[[nodiscard]] asio::awaitable<bool> fetch_launcher_version_cached(std::shared_ptr<CoreState> state, bool use_cache,
                                                                  StartupTiming timing = {});

// Every interval: Offline event, wait (ends silently on the core's
// cancellation), check; ends with Online once the API answers.
asio::awaitable<void> reconnect_loop(std::shared_ptr<CoreState> state, StartupTiming timing = {});

// The countdown to the next reconnect attempt (inactive default while
// polling is not in force).
[[nodiscard]] ReconnectStatus reconnect_status(const CoreState& state,
                                               std::chrono::steady_clock::time_point now =
                                                   std::chrono::steady_clock::now());

}  // namespace qh_core::startup
