#include <qh_auth/service.hpp>

#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "log.hpp"

namespace qh_auth::service {
namespace {

// double → int64 with the fraction dropped toward zero, NaN as 0, and values
// beyond the range held at its ends.
std::int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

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

Json build_account_record(const chain::MicrosoftTokenResponse& tokens, std::string_view minecraft_access_token,
                          const Json& profile, std::uint64_t now) {
  Json record = Json::object();
  record["microsoftAccessToken"] = tokens.access_token;
  if (tokens.refresh_token) record["microsoftRefreshToken"] = *tokens.refresh_token;
  record["minecraftAccessToken"] = std::string(minecraft_access_token);
  if (tokens.expires_in) {
    record["expiresAt"] = saturating_add(saturating_int64(*tokens.expires_in * 1000.0), now);
  } else {
    record["expiresAt"] = nullptr;
  }
  record["profile"] = profile;
  return record;
}

std::expected<void, std::string> save_user_auth(const store::AccountStore& store, std::string_view account_name,
                                                const Json& record) {
  Json accounts = store::load_auth_store(store, store::LockHeld::Yes);
  accounts[std::string(account_name)] = record;  // in place when present, else appended
  if (auto saved = store::save_auth_store(store, accounts); !saved) return saved;
  detail::log(detail::LogLevel::Info, detail::k_service_target,
              "[MicrosoftAuth] Auth data saved (encrypted at rest) for user: " + std::string(account_name));
  return {};
}

}  // namespace qh_auth::service
