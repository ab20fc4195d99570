// Fresh tokens of a stored account before they are used: when the Microsoft
// access token expires within five minutes, the refresh grant and the rest of
// the token chain run again and the new record replaces the old one.
//
//   auto fresh = co_await qh_auth::service::ensure_fresh_tokens(store, "Steve");
//   if (fresh) launch_with(fresh->minecraft_access_token, fresh->profile);
//   // nothing: no such account, no refresh token, or the refresh failed (logged)
//
// The store's lock is held from the read to the answer, so two callers for
// one account send one token request: the second finds the fresh record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <qh_auth/store.hpp>

namespace qh_auth::service {

// Refresh when "expiresAt" − this margin is before now.
inline constexpr std::int64_t k_refresh_margin_ms = 300'000;

struct FreshTokens {
  std::string minecraft_access_token;  // empty when the record has none
  store::Json profile;                 // null when the record has none
};

[[nodiscard]] asio::awaitable<std::optional<FreshTokens>> ensure_fresh_tokens(store::AccountStore store,
                                                                              std::string account_name);

}  // namespace qh_auth::service
