#include <qh_auth/logout.hpp>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <qh_rt/blocking.hpp>
#include <qh_rt/mutex.hpp>
#include <qh_log/log.hpp>

#include "printable.hpp"

namespace qh_auth::service {

asio::awaitable<void> logout(const store::AccountStore& store, std::string account_name) {
  const auto held = co_await store.lock->lock();
  // The store's file and key work runs on the blocking pool, never on a worker;
  // the job keeps its own copies, as it may outlive an aborted caller.
  auto remove = [store, account_name]() -> std::optional<std::expected<void, AuthError>> {
    store::Json accounts = store::load_auth_store(store, store::LockHeld::Yes);
    if (accounts.erase(account_name) == 0) return std::nullopt;  // the others keep their order
    return store::save_auth_store(store, accounts);
  };
  const auto saved = co_await qh_rt::run_blocking(std::move(remove));
  if (!saved) co_return;
  if (!*saved) {
    qh_log::error("[MicrosoftAuth] Error logging out user: {}", saved->error().detail);
    co_return;
  }
  qh_log::info("[MicrosoftAuth] User logged out: {}", detail::printable(account_name));
}

}  // namespace qh_auth::service
