// The install registration: once per start the launcher posts its anonymous
// install id (".install_id" in the data folder, made from the machine id when
// missing) to "/api/install". Nothing of it reaches the player.
//
//   qh_rt::spawn(executor, qh_core::startup::register_install(state)).detach();
//   // INFO "[App] Install registered (new install: true)"
//   // or DEBUG "[App] Install registration skipped: Request timeout: Request timeout after 5000ms"
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <qh_json/error.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::startup {

struct RegistrationOptions {
  // The wait for the answer's head, and for the whole request (its answer is a
  // few bytes that come with the head).
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(5);
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(5);
  // The machine id (blocking; run on the blocking pool).
  std::function<std::string()> machine_id{};  // empty: qh_platform::hw::machine_install_id
};

// 8 to 64 bytes, each an ASCII letter, digit, "-" or "_".
[[nodiscard]] bool is_valid_install_id(std::string_view id);

// The service's answer: {"ok": bool?, "isNew": bool?}; gives isNew (absent: false).
[[nodiscard]] std::expected<bool, qh_json::JsonError> read_install_response(std::string_view body);

asio::awaitable<void> register_install(std::shared_ptr<CoreState> state, RegistrationOptions options = {});

}  // namespace qh_core::startup
