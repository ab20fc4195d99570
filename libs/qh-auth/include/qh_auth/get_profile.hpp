// The signed-in player: the first stored account with a profile whose tokens
// are fresh or can be refreshed, with its name (the key logout takes).
//
//   auto who = co_await qh_auth::service::get_profile(store);
//   if (who) show(who->first, who->second.name);   // nothing: nobody is signed in
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include <qh_auth/profile.hpp>
#include <qh_auth/store.hpp>

namespace qh_auth::service {

// Reads the store (on the blocking pool), then tries each account whose
// "profile" is not null in file order with ensure_fresh_tokens; the first
// answer with a profile wins. Never fails: every problem gives nothing.
[[nodiscard]] asio::awaitable<std::optional<std::pair<std::string, MinecraftProfile>>> get_profile(
    store::AccountStore store);

}  // namespace qh_auth::service
