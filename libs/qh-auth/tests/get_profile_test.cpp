/*
 * Checks which stored account get_profile answers with, run against a scripted login chain and a
 * store whose clock stands still. Each test saves its accounts, clears the chain's request log,
 * then calls who(), which blocks on the coroutine. The chain's Token requests afterwards show
 * which accounts were really tried.
 */
#include <qh_auth/get_profile.hpp>

#include <string>

#include <gtest/gtest.h>

#include "chain_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
namespace store = qh_auth::store;
using qh_testkit::ChainStep;
using store::Json;

constexpr std::int64_t k_now = 1'800'000'000'000;

class GetProfileTest : public ::testing::Test {
 protected:
  GetProfileTest() { m.m_store.clock = [] { return static_cast<std::uint64_t>(k_now); }; }

  // A record whose tokens expired a minute ago, so that reading it refreshes them.
  Json expired(std::string refresh_token, Json profile) {
    // Expiry is k_now - 60'000, already past by the fixture's clock, so using this record calls
    // for a token request.
    return {{"microsoftAccessToken", "old-at"},
            {"microsoftRefreshToken", std::move(refresh_token)},
            {"minecraftAccessToken", "old-mc"},
            {"expiresAt", k_now - 60'000},
            {"profile", std::move(profile)}};
  }

  std::optional<std::pair<std::string, qh_auth::MinecraftProfile>> who() {
    return m.m_rt.block_on(service::get_profile(m.m_store));
  }

  qh_auth::testing::ChainStand m;
};

TEST_F(GetProfileTest, AccountsWithoutAProfileAreNotAsked) {
  const Json accounts = {{"Alex", {{"minecraftAccessToken", "a"}}},
                         {"Nul", expired(m.m_chain.issue_refresh_token(), nullptr)}};
  // "Alex" has no profile key and "Nul" a null one; although Nul is expired and could refresh,
  // neither may cause a request.
  ASSERT_TRUE(store::save_auth_store(m.m_store, accounts));
  m.m_chain.clear_log();
  EXPECT_EQ(who(), std::nullopt);
  EXPECT_TRUE(m.m_chain.requests(ChainStep::Token).empty());
}

TEST_F(GetProfileTest, AFailedRefreshGivesWayToTheNextAccount) {
  qh_testkit::ChainScript script;
  script.player_name = "Anna";
  m.m_chain.set_script(script);
  // The chain did not issue First's token, so its refresh is refused and Second has to answer.
  const Json accounts = {{"First", expired("refresh-token-nobody-issued", {{"id", "1"}, {"name", "First"}})},
                         {"Second", expired(m.m_chain.issue_refresh_token(), {{"id", "2"}, {"name", "Old"}})}};
  ASSERT_TRUE(store::save_auth_store(m.m_store, accounts));
  m.m_chain.clear_log();

  const auto answer = who();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, "Second");
  EXPECT_EQ(answer->second.name, "Anna");  // the refreshed profile
  // One refused request for First plus one granted for Second.
  EXPECT_EQ(m.m_chain.requests(ChainStep::Token).size(), 2u);
}

TEST_F(GetProfileTest, NoStoreIsNobody) { EXPECT_EQ(who(), std::nullopt); }

}  // namespace

}  // namespace QH_TEST_FILE
