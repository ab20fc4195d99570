// The browser sign-in: the Microsoft sign-in page opens in the player's
// browser, which comes back to our loopback listener with a code; the code
// goes through the token chain and the new account is saved.
//
//   auto profile = co_await qh_auth::service::authenticate(store, qh_auth::service::system_browser_opener());
//   if (!profile) show(profile.error().detail);  // "Timeout waiting for OAuth callback", chain texts ...
//   auto record = qh_auth::service::parse_profile(*profile);
//
// The store's lock is taken only once the browser has come back; the store
// is read and written on the blocking pool. Nothing is written unless the
// whole chain succeeded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include <qh_auth/error.hpp>
#include <qh_auth/callback.hpp>
#include <qh_auth/chain_config.hpp>
#include <qh_auth/store.hpp>

namespace qh_auth::service {

// Opens an address in a browser; the error (Browser) is a description for the player.
using BrowserOpener = std::function<std::expected<void, AuthError>(const std::string& address)>;

// qh_platform::open::open_url (BROWSER's program, else xdg-open).
[[nodiscard]] BrowserOpener system_browser_opener();

// The authorisation page's address for a listener on port with this state:
// <authorize>/oauth20_authorize.srf?client_id=..&response_type=code&redirect_uri=
// http%3A%2F%2Flocalhost%3A<port>&scope=XboxLive.signin+offline_access&state=..&prompt=select_account
[[nodiscard]] std::string authorization_url(const chain::ChainConfig& config, std::uint16_t port,
                                            std::string_view state);

// 16 fresh random bytes as 32 lower-case hexadecimal characters; nothing when
// the random generator fails.
[[nodiscard]] std::optional<std::string> new_state();

// The whole sign-in; the profile JSON of the signed-in account, or the error:
// Listener, Browser, Cancelled, TimedOut, Denied (the provider's text),
// StateMismatch, Internal, a chain error or the store's write error. limits are the listener's (tests shorten them).
[[nodiscard]] asio::awaitable<std::expected<store::Json, AuthError>> authenticate(store::AccountStore store,
                                                                                   BrowserOpener open_browser,
                                                                                   ListenerLimits limits = {});

}  // namespace qh_auth::service
