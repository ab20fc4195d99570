/*
 * Tests ensure_fresh_tokens, which answers a stored account's tokens and first renews them through
 * the login chain when they are about to expire. seed() writes three accounts, remembers the
 * file's bytes and clears both logs; fresh() then runs the call, and the tests compare the answer,
 * the number of token requests, the file and the log. Time comes from m_now through the store's
 * clock, so expiry is exact and can be moved by a test. Neighbours on both sides of "Steve" show
 * that a refresh leaves order and other accounts alone.
 */
#include <qh_auth/refresh.hpp>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <qh_rt/task.hpp>

#include "chain_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
namespace store = qh_auth::store;
using namespace std::chrono_literals;
using qh_log::Level;
using qh_auth::testing::read_file;
using qh_testkit::ChainStep;
using store::Json;

constexpr std::int64_t k_now = 1'800'000'000'000;

class RefreshTest : public ::testing::Test {
 protected:
  RefreshTest() {
    // Reads m_now at each call, so a test can let time pass after the store is set up.
    m.m_store.clock = [this] { return m_now.load(); };
  }

  // "Alex", then "Steve" with this record (or these changes to a good one), then "Zoe".
  void seed(const Json& changes) {
    // A good record: an hour of life left and a refresh token that the chain has just issued and
    // will accept.
    Json steve = {{"microsoftAccessToken", "old-at"},
                  {"microsoftRefreshToken", m.m_chain.issue_refresh_token()},
                  {"minecraftAccessToken", "old-mc"},
                  {"expiresAt", k_now + 3'600'000},
                  {"profile", {{"id", "p"}, {"name", "Steve"}}}};
    for (const auto& [key, value] : changes.items()) {
      // "<absent>" is a marker of this fixture that removes the key. A JSON null is stored as null
      // instead, which is a separate case in the tests.
      if (value.is_string() && value == "<absent>") {
        steve.erase(key);
      } else {
        steve[key] = value;
      }
    }
    const Json accounts = {{"Alex", {{"minecraftAccessToken", "a"}}}, {"Steve", steve}, {"Zoe", {{"x", 1}}}};
    ASSERT_TRUE(store::save_auth_store(m.m_store, accounts));
    // Taken after the save, so a test can prove that a call did not write the file.
    m_before = read_file(m.m_store.file);
    // Request counts therefore start at zero after each seed(), also when a test seeds more than
    // once.
    m.m_chain.clear_log();
    m_log.clear();
  }

  std::optional<service::FreshTokens> fresh(std::string name = "Steve") {
    return m.m_rt.block_on(service::ensure_fresh_tokens(m.m_store, std::move(name)));
  }

  [[nodiscard]] Json stored() const { return store::load_auth_store(m.m_store, store::LockHeld::No); }
  [[nodiscard]] std::size_t token_requests() const { return m.m_chain.requests(ChainStep::Token).size(); }

  qh_auth::testing::ChainStand m;
  qh_auth::testing::LogCapture m_log;
  std::atomic<std::uint64_t> m_now{k_now};
  std::string m_before;
};

TEST_F(RefreshTest, FiveMinutesBeforeExpiryIsTheBoundary) {
  // 300'000 ms is five minutes. With exactly that much left the token still counts as fresh; at
  // 299'999 ms, one less, it is renewed.
  seed({{"expiresAt", k_now + 300'000}});
  auto answer = fresh();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->minecraft_access_token, "old-mc");
  EXPECT_EQ(token_requests(), 0u);

  seed({{"expiresAt", k_now + 299'999}});
  answer = fresh();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->minecraft_access_token.starts_with("mc-at-"));
  EXPECT_EQ(answer->profile["name"], "Steve");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_TRUE(m.m_chain.refusals().empty()) << m.m_chain.refusals().front();

  // Replaced in place, with the new lifetime counted from the clock.
  const Json accounts = stored();
  std::vector<std::string> names;
  for (const auto& [name, value] : accounts.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alex", "Steve", "Zoe"}));
  EXPECT_EQ(accounts["Steve"]["minecraftAccessToken"], answer->minecraft_access_token);
  // The record held k_now + 299'999 before, so an hour from the clock can only come from the
  // refresh.
  EXPECT_EQ(accounts["Steve"]["expiresAt"], k_now + 3'600'000);
  // The whole list is compared, so a further INFO line or another order fails the test.
  EXPECT_EQ(m_log.messages(Level::Info),
            (std::vector<std::string>{"[MicrosoftAuth] Token expired or expiring soon, attempting refresh...",
                                      "[MicrosoftAuth] Auth data saved (encrypted at rest) for user: Steve",
                                      "[MicrosoftAuth] Tokens refreshed and saved for user: Steve",
                                      "[MicrosoftAuth] Token refreshed successfully"}));
  EXPECT_EQ(m_log.text().find("ms-rt-"), std::string::npos);
}

TEST_F(RefreshTest, RecordsThatAreNotDueAnswerWhatIsStored) {
  // Null, zero, text or no expiry all mean "not due", so the record is answered as it stands. Text
  // "1" is not read as a number, which would be long past. A missing Minecraft token is answered
  // as an empty string and a missing profile as null.
  const struct {
    const char* name;
    Json changes;
    std::string token;
    Json profile;
  } cases[] = {
      {"expiry null", {{"expiresAt", nullptr}}, "old-mc", {{"id", "p"}, {"name", "Steve"}}},
      {"expiry zero", {{"expiresAt", 0}}, "old-mc", {{"id", "p"}, {"name", "Steve"}}},
      {"expiry text", {{"expiresAt", "1"}}, "old-mc", {{"id", "p"}, {"name", "Steve"}}},
      {"no expiry", {{"expiresAt", "<absent>"}}, "old-mc", {{"id", "p"}, {"name", "Steve"}}},
      {"no Minecraft token", {{"minecraftAccessToken", "<absent>"}}, "", {{"id", "p"}, {"name", "Steve"}}},
      {"no profile", {{"profile", "<absent>"}}, "old-mc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.changes);
    auto answer = fresh();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->minecraft_access_token, c.token);
    EXPECT_EQ(answer->profile, c.profile);
    EXPECT_EQ(token_requests(), 0u);
    EXPECT_EQ(read_file(m.m_store.file), m_before);
    EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
  }
}

TEST_F(RefreshTest, NothingWithoutARecordOrARefreshToken) {
  // An expiry of 1 is long past, so a refresh would be due. The changes go to Steve's record even
  // when "Nobody" is asked for, so zero requests also show that no other account is refreshed in
  // its place. A refresh token that is a number counts as none.
  const struct {
    const char* name;
    std::string account;
    Json changes;
  } cases[] = {
      {"unknown account", "Nobody", {{"expiresAt", 1}}},
      {"due without refresh token", "Steve", {{"expiresAt", 1}, {"microsoftRefreshToken", "<absent>"}}},
      {"due with a number as refresh token", "Steve", {{"expiresAt", 1}, {"microsoftRefreshToken", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.changes);
    EXPECT_FALSE(fresh(c.account));
    EXPECT_EQ(token_requests(), 0u);
    EXPECT_EQ(read_file(m.m_store.file), m_before);
    EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
  }
}

TEST_F(RefreshTest, FractionalExpiryIsComparedByItsWholeMilliseconds) {
  // Cut to 1000, far before k_now. A fractional number thus counts as an expiry, unlike the text
  // "1" above.
  seed({{"expiresAt", 1000.9}});
  auto answer = fresh();
  ASSERT_TRUE(answer);
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(RefreshTest, FailuresAnswerNothingAndKeepTheRecord) {
  const struct {
    const char* name;
    bool unknown_refresh_token;
    bool xbox_live_fails;
    std::string warning;
  } cases[] = {
      {"grant refused", true, false, "[MicrosoftAuth] Token refresh failed: Token refresh failed: 400"},
      {"xbox live fails", false, true,
       "[MicrosoftAuth] Token refresh failed: Ошибка получения XBL токена: 503\nОтвет: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the 503 reply of an earlier case, which would otherwise still answer the Xbox Live
    // step.
    m.m_chain.clear_overrides();
    seed(c.unknown_refresh_token ? Json{{"expiresAt", 1}, {"microsoftRefreshToken", "never-issued"}}
                                 : Json{{"expiresAt", 1}});
    // Here the token grant itself succeeds and a later step fails; the tokens obtained so far must
    // not reach the file.
    if (c.xbox_live_fails) m.m_chain.override_step(ChainStep::XboxLive, qh_testkit::Reply::text(503, "down"));
    EXPECT_FALSE(fresh());
    // The warning passes on the failing step's own text, including the status and, for Xbox Live,
    // the body of the reply.
    EXPECT_EQ(m_log.messages(Level::Warn), std::vector<std::string>{c.warning});
    EXPECT_EQ(read_file(m.m_store.file), m_before);
  }
}

TEST_F(RefreshTest, AnswerWithoutARefreshTokenKeepsTheStoredOne) {
  seed({{"expiresAt", 1}});
  // Read before the refresh, while the file still has the seeded token.
  const std::string stored_refresh = stored()["Steve"]["microsoftRefreshToken"];
  qh_testkit::ChainScript script;
  // The chain now grants new access tokens without sending a refresh token along.
  script.send_refresh_token = false;
  m.m_chain.set_script(script);
  ASSERT_TRUE(fresh());
  EXPECT_EQ(stored()["Steve"]["microsoftRefreshToken"], stored_refresh);

  // And it still refreshes the next time.
  m_now += 4'000'000;
  // The new expiry is k_now + 3'600'000 and the clock has moved on by 4'000'000, so the token is
  // 400'000 ms past its end. This refresh can succeed only if the kept refresh token is still
  // usable.
  auto again = fresh();
  ASSERT_TRUE(again);
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(RefreshTest, FailedSaveStillAnswersTheFreshTokens) {
  seed({{"expiresAt", 1}});
  // A folder where the store's temporary file goes makes the write fail.
  std::filesystem::create_directories(m.m_store.file.string() + ".tmp");
  auto answer = fresh();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->minecraft_access_token.starts_with("mc-at-"));
  const auto warnings = m_log.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[MicrosoftAuth] Refreshed tokens could not be saved: ")) << warnings[0];
  // The new tokens exist only in the answer; the file keeps the old record, byte for byte.
  EXPECT_EQ(read_file(m.m_store.file), m_before);
}

TEST_F(RefreshTest, ConcurrentCallersSendOneTokenRequest) {
  seed({{"expiresAt", 1}});
  // Both calls are started before either is joined, so the second can come in while the first is
  // still refreshing.
  auto first = qh_rt::spawn(m.m_rt.executor(), service::ensure_fresh_tokens(m.m_store, "Steve"));
  auto second = qh_rt::spawn(m.m_rt.executor(), service::ensure_fresh_tokens(m.m_store, "Steve"));
  auto a = m.m_rt.block_on(first.join());
  auto b = m.m_rt.block_on(second.join());
  // Two levels are checked: `a` is the outcome of the join, `*a` the optional that
  // ensure_fresh_tokens returned.
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(token_requests(), 1u);
  // With one request sent, equal tokens mean that one caller got the result of the other's refresh
  // and not the old token.
  EXPECT_EQ((*a)->minecraft_access_token, (*b)->minecraft_access_token);
}

}  // namespace

}  // namespace QH_TEST_FILE
