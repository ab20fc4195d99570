/*
 * Returns the name and parsed profile of the first stored account that has a profile and can give
 * usable tokens. Candidate names are read on the blocking pool, then tried in order, and a try may
 * refresh and save that account's record.
 */
#include <qh_auth/get_profile.hpp>

#include <vector>

#include <qh_auth/refresh.hpp>
#include <qh_rt/blocking.hpp>

namespace qh_auth::service {

namespace {

std::vector<std::string> names_with_profile(const store::AccountStore& store) {
  const store::Json accounts = store::load_auth_store(store, store::LockHeld::No);
  std::vector<std::string> names;
  for (const auto& [name, record] : accounts.items()) {
    if (record.is_object() && record.contains("profile") && !record["profile"].is_null()) names.push_back(name);
  }
  return names;
}

}  // namespace

asio::awaitable<std::optional<std::pair<std::string, MinecraftProfile>>> get_profile(store::AccountStore store) {
  auto read = [copy = store] { return names_with_profile(copy); };
  const std::vector<std::string> names = co_await qh_rt::run_blocking(read);
  for (const auto& name : names) {
    auto fresh = co_await ensure_fresh_tokens(store, name);
    // An account removed since the names were read, or one whose refresh failed, is passed over.
    if (!fresh || fresh->profile.is_null()) continue;
    co_return std::pair{name, parse_profile(fresh->profile)};
  }
  co_return std::nullopt;
}

}  // namespace qh_auth::service
