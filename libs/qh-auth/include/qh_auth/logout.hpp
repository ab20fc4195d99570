// Signing a player out: the body of the logout command.
//
//   co_await qh_auth::service::logout(core_state.account_store, "Steve");
//   // under the store's lock: the record "Steve" removed, the others kept in order
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include <qh_auth/store.hpp>

namespace qh_auth::service {

// Takes the store's lock, reads the accounts, removes account_name and writes
// the rest (nothing is written when the name is not stored). Reports nothing
// to the caller: "[MicrosoftAuth] User logged out: <name>" at INFO, or
// "[MicrosoftAuth] Error logging out user: <error>" at ERROR with the account
// left in the file. store must outlive the operation (the core keeps it).
[[nodiscard]] asio::awaitable<void> logout(const store::AccountStore& store, std::string account_name);

}  // namespace qh_auth::service
