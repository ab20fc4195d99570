/*
 * Turns a Microsoft token into a Minecraft login and stores the result as an account record.
 * minecraft_login runs the chain of remote calls, build_account_record shapes the tokens and
 * profile into JSON, and save_user_auth merges that record into the account store. The store is
 * read, changed and written back as a whole, so the caller of save_user_auth must already hold the
 * store's lock. The encoding helpers build form bodies.
 */
#include <qh_auth/service.hpp>

#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <qh_base/percent.hpp>
#include <qh_auth/chain.hpp>
#include <qh_log/log.hpp>

#include "numbers.hpp"

namespace qh_auth::service {
namespace {

// Clamps at the int64 maximum instead of wrapping. b is brought into the signed range first, so it
// is never negative and the addition can only overflow upwards.
std::int64_t saturating_add(std::int64_t a, std::uint64_t b) {
  std::int64_t sum = 0;
  const auto b_signed = b > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(b);
  if (__builtin_add_overflow(a, b_signed, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

Json build_account_record(const chain::MicrosoftTokenResponse& tokens, std::string_view minecraft_access_token,
                          const Json& profile) {
  return build_account_record(tokens, minecraft_access_token, profile, now_ms());
}

// A missing refresh token leaves its member out, while a missing expiry is written as null.
// expires_in counts seconds and now milliseconds: 3600 with now = 1000000 gives expiresAt =
// 4600000.
Json build_account_record(const chain::MicrosoftTokenResponse& tokens, std::string_view minecraft_access_token,
                          const Json& profile, std::uint64_t now) {
  Json record = Json::object();
  record["microsoftAccessToken"] = tokens.access_token;
  if (tokens.refresh_token) record["microsoftRefreshToken"] = *tokens.refresh_token;
  record["minecraftAccessToken"] = std::string(minecraft_access_token);
  if (tokens.expires_in) {
    record["expiresAt"] = saturating_add(detail::saturating_int64(*tokens.expires_in * 1000.0), now);
  } else {
    record["expiresAt"] = nullptr;
  }
  record["profile"] = profile;
  return record;
}

std::expected<void, AuthError> save_user_auth(const store::AccountStore& store, std::string_view account_name,
                                              const Json& record) {
  // LockHeld::Yes states that the caller owns the lock; it also lets this load rewrite a plaintext
  // store in encrypted form before the record is added.
  Json accounts = store::load_auth_store(store, store::LockHeld::Yes);
  accounts[std::string(account_name)] = record;  // in place when present, else appended
  if (auto saved = store::save_auth_store(store, accounts); !saved) return saved;
  qh_log::info("[MicrosoftAuth] Auth data saved (encrypted at rest) for user: {}", account_name);
  return {};
}

// Letters, digits and "*-._" stay as they are and a space becomes "+", so "a b&c" turns into
// "a+b%26c".
std::string urlencode_component(std::string_view text) {
  return qh_base::percent_encode(
      text, [](unsigned char c) { return qh_base::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; },
      qh_base::SpaceAs::Plus);
}

std::string form_urlencode(const std::array<std::pair<std::string_view, std::string_view>, 4>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A written pair holds at least "=", so out is non-empty from the second pair on, even when
    // the first name and value are empty.
    if (!out.empty()) out += '&';
    out += urlencode_component(name) + "=" + urlencode_component(value);
  }
  return out;
}

// Each step needs the token of an earlier one, so they run in sequence and the first error ends
// the chain. The parameters are taken by value because the coroutine frame must keep them alive
// across the suspensions.
asio::awaitable<std::expected<MinecraftLogin, AuthError>> minecraft_login(store::AccountStore store,
                                                                          chain::MicrosoftTokenResponse tokens) {
  const chain::ChainClient client{store.http_client, store.chain};
  auto user = co_await chain::xbl_authenticate(client, tokens.access_token);
  if (!user) co_return std::unexpected(user.error());
  auto xsts = co_await chain::xsts_authorize(client, user->token);
  if (!xsts) co_return std::unexpected(xsts.error());
  auto minecraft_token = co_await chain::login_with_xbox(client, user->user_hash, *xsts);
  if (!minecraft_token) co_return std::unexpected(minecraft_token.error());
  auto profile = co_await chain::fetch_profile(client, *minecraft_token);
  if (!profile) co_return std::unexpected(profile.error());
  co_return MinecraftLogin{std::move(*minecraft_token), std::move(*profile)};
}

}  // namespace qh_auth::service
