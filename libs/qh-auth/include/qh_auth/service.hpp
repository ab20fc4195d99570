// The account records of the sign-in service: one record per signed-in player,
// built from the token chain's answers and kept in the account store under the
// player's name.
//
//   Json record = build_account_record(tokens, minecraft_token, profile);
//   // {"microsoftAccessToken":..,"microsoftRefreshToken":..,"minecraftAccessToken":..,
//   //  "expiresAt":<ms since 1970 or null>,"profile":{..}}
//   auto held = co_await store.lock->lock();
//   if (auto saved = save_user_auth(store, profile_name, record); !saved) { /* saved.error().detail */ }
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <qh_auth/error.hpp>
#include <qh_auth/chain.hpp>
#include <qh_auth/store.hpp>

namespace qh_auth::service {

using store::Json;

// Milliseconds since 1970-01-01 00:00 UTC (0 for an earlier clock).
[[nodiscard]] std::uint64_t now_ms();

// A new record (StoredAccount): the Microsoft tokens, the Minecraft access
// token, "expiresAt" = now + expires_in × 1000 ms (null without expires_in) and
// a copy of the profile. Never fails.
[[nodiscard]] Json build_account_record(const chain::MicrosoftTokenResponse& tokens,
                                        std::string_view minecraft_access_token, const Json& profile);
// The same at a given time now (milliseconds since 1970).
[[nodiscard]] Json build_account_record(const chain::MicrosoftTokenResponse& tokens,
                                        std::string_view minecraft_access_token, const Json& profile,
                                        std::uint64_t now);

// Puts record under account_name (in place when the name exists, else at the
// end) and writes the store. The caller holds the store's lock. The error is
// the store's write error text.
[[nodiscard]] std::expected<void, AuthError> save_user_auth(const store::AccountStore& store,
                                                            std::string_view account_name, const Json& record);

// Form encoding of one text: letters, digits and "*-._" kept, a blank as "+",
// every other byte as "%XX" (upper-case hex).
[[nodiscard]] std::string urlencode_component(std::string_view text);

// "name=value&..." of the four pairs, each side encoded with urlencode_component.
[[nodiscard]] std::string form_urlencode(const std::array<std::pair<std::string_view, std::string_view>, 4>& pairs);

// What the Xbox Live, XSTS and Minecraft steps give.
struct MinecraftLogin {
  std::string minecraft_access_token;
  Json profile;  // the profile answer exactly as received
};

// Runs the Xbox Live, XSTS, Minecraft login and profile steps in order with the
// store's HTTP client and chain configuration; the first failing step's text.
[[nodiscard]] asio::awaitable<std::expected<MinecraftLogin, AuthError>> minecraft_login(
    store::AccountStore store, chain::MicrosoftTokenResponse tokens);

}  // namespace qh_auth::service
