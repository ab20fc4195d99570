#include <qh_auth/logout.hpp>

#include <nlohmann/json.hpp>

#include <qh_rt/mutex.hpp>

#include "log.hpp"

namespace qh_auth::service {

asio::awaitable<void> logout(const store::AccountStore& store, std::string account_name) {
  const auto held = co_await store.lock->lock();
  store::Json accounts = store::load_auth_store(store, store::LockHeld::Yes);
  if (accounts.erase(account_name) == 0) co_return;  // the others keep their order
  if (auto saved = store::save_auth_store(store, accounts); !saved) {
    detail::log(detail::LogLevel::Error, detail::k_service_target,
                "[MicrosoftAuth] Error logging out user: " + saved.error());
    co_return;
  }
  detail::log(detail::LogLevel::Info, detail::k_service_target, "[MicrosoftAuth] User logged out: " + account_name);
}

}  // namespace qh_auth::service
