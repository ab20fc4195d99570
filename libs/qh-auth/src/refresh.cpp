/*
 * Gives out an account's stored tokens, renewing them first when they are about to expire. A
 * renewal trades the Microsoft refresh token for new tokens, signs in to Minecraft with them, and
 * builds and saves a new record. The store's lock is held from the load to the end, so a second
 * caller waits and then finds the renewed record instead of spending the same refresh token again.
 */
#include <qh_auth/refresh.hpp>

#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include <qh_auth/chain.hpp>
#include <qh_auth/service.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_rt/mutex.hpp>
#include <qh_log/log.hpp>

#include "printable.hpp"
#include "numbers.hpp"

namespace qh_auth::service {
namespace {

using store::Json;

// The pointer leads into the record and is valid only as long as it. A member that is JSON null
// still gives a pointer; only a missing one, or a record that is no object, gives nullptr.
const Json* member(const Json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

FreshTokens answer_from(const Json& record) {
  FreshTokens out;
  if (const Json* token = member(record, "minecraftAccessToken"); token && token->is_string()) {
    out.minecraft_access_token = token->get<std::string>();
  }
  if (const Json* profile = member(record, "profile")) out.profile = *profile;
  return out;
}

// Due when "expiresAt" is a number other than 0, ±infinity and NaN whose
// whole milliseconds minus the margin lie before now.
bool refresh_due(const Json& record, std::uint64_t now) {
  const Json* expires = member(record, "expiresAt");
  if (!expires || !expires->is_number()) return false;
  const double at = expires->get<double>();
  if (at == 0.0 || std::isinf(at) || std::isnan(at)) return false;
  const std::int64_t whole = detail::saturating_int64(at);
  std::int64_t due_at = 0;
  // A time near the lower end of the range would overflow when the margin is taken off; it is held
  // at the minimum and so counts as due.
  if (__builtin_sub_overflow(whole, k_refresh_margin_ms, &due_at)) due_at = std::numeric_limits<std::int64_t>::min();
  // Must come before the cast: -1 as unsigned would be the largest value and look far in the
  // future.
  if (due_at < 0) return true;
  return static_cast<std::uint64_t>(due_at) < now;
}

// The caller must already hold the store's lock, as LockHeld::Yes states.
asio::awaitable<Json> load_accounts(store::AccountStore store) {
  auto load = [store] { return store::load_auth_store(store, store::LockHeld::Yes); };
  co_return co_await qh_rt::run_blocking(std::move(load));
}

}  // namespace

asio::awaitable<std::optional<FreshTokens>> ensure_fresh_tokens(store::AccountStore store, std::string account_name) {
  const auto held = co_await store.lock->lock();
  const Json accounts = co_await load_accounts(store);
  const auto found = accounts.find(account_name);
  if (found == accounts.end()) co_return std::nullopt;
  const Json record = *found;

  const std::uint64_t now = store.clock ? store.clock() : now_ms();
  // A record without a usable expiry time is never due and is answered as stored.
  if (!refresh_due(record, now)) co_return answer_from(record);

  const Json* stored_refresh = member(record, "microsoftRefreshToken");
  if (!stored_refresh || !stored_refresh->is_string()) co_return std::nullopt;
  std::string refresh_token = stored_refresh->get<std::string>();

  qh_log::info("[MicrosoftAuth] Token expired or expiring soon, attempting refresh...");
  const chain::ChainClient client{store.http_client, store.chain};
  auto tokens = co_await chain::refresh_microsoft_token(client, refresh_token);
  if (!tokens) {
    qh_log::warn("[MicrosoftAuth] Token refresh failed: {}", tokens.error().detail);
    co_return std::nullopt;
  }
  // An answer without a new refresh token leaves the stored one in use.
  if (!tokens->refresh_token) tokens->refresh_token = std::move(refresh_token);
  auto login = co_await minecraft_login(store, *tokens);
  if (!login) {
    qh_log::warn("[MicrosoftAuth] Token refresh failed: {}", login.error().detail);
    co_return std::nullopt;
  }

  // The clock is read again because the network calls above take time; the earlier value would
  // date the new record too early.
  const std::uint64_t built_at = store.clock ? store.clock() : now_ms();
  Json fresh = build_account_record(*tokens, login->minecraft_access_token, login->profile, built_at);
  // The job works on its own copies, and the answer below still needs the record.
  auto save = [store, account_name, fresh] { return save_user_auth(store, account_name, fresh); };
  if (auto saved = co_await qh_rt::run_blocking(std::move(save)); saved) {
    qh_log::info("[MicrosoftAuth] Tokens refreshed and saved for user: {}", detail::printable(account_name));
    qh_log::info("[MicrosoftAuth] Token refreshed successfully");
  } else {
    // The fresh tokens still serve this launch; the stored record stays as it was.
    qh_log::warn("[MicrosoftAuth] Refreshed tokens could not be saved: {}", saved.error().detail);
  }
  co_return answer_from(fresh);
}

}  // namespace qh_auth::service
