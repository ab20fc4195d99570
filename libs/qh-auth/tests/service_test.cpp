/*
 * Checks how a finished sign-in becomes a stored account. The AccountRecord tests give token
 * responses straight to build_account_record, mostly with a fixed time, and two of them compare
 * the whole JSON text, so the order of members counts. The SaveUserAuthTest tests pass such
 * records through save_user_auth into a store in a temporary folder and read them back with
 * load_auth_store. A captured log shows what is reported and that tokens stay out of it.
 */
#include <qh_auth/service.hpp>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qh_auth/fake_key_protector.hpp>

#include "test_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
namespace store = qh_auth::store;
using qh_auth::chain::MicrosoftTokenResponse;
using qh_log::Level;
using store::Json;

// Milliseconds since the epoch, while token lifetimes are given in seconds.
constexpr std::uint64_t k_now = 1'700'000'000'000;

// 3600 s are 3,600,000 ms, so expiresAt is 1700000000000 + 3600000 = 1700003600000.
TEST(AccountRecord, MembersInOrderWithExpiry) {
  const Json profile = Json::parse(R"({"id":"abc","name":"Steve","skins":[],"capes":[]})");
  const Json record = service::build_account_record({3600.0, "ms-at", "ms-rt"}, "mc-at", profile, k_now);
  EXPECT_EQ(record.dump(),
            R"({"microsoftAccessToken":"ms-at","microsoftRefreshToken":"ms-rt","minecraftAccessToken":"mc-at",)"
            R"("expiresAt":1700003600000,"profile":{"id":"abc","name":"Steve","skins":[],"capes":[]}})");
}

TEST(AccountRecord, OptionalMembersAndExpiryArithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A missing refresh token drops its member, while a missing lifetime or profile stays as null.
  // 0.0015 s is 1.5 ms and adds 1. The negative lifetime is -1,700,001,000,000 ms and gives -1000,
  // so the result is signed. 1e300 stops at the largest 64-bit signed value instead of
  // overflowing.
  const struct {
    std::string name;
    MicrosoftTokenResponse tokens;
    std::string expected;
  } cases[] = {
      {"no lifetime, no refresh token", {std::nullopt, "at", std::nullopt},
       R"({"microsoftAccessToken":"at","minecraftAccessToken":"mc","expiresAt":null,"profile":null})"},
      {"fraction dropped", {0.0015, "at", std::nullopt},
       R"({"microsoftAccessToken":"at","minecraftAccessToken":"mc","expiresAt":1700000000001,"profile":null})"},
      {"NaN is 0", {nan, "at", std::nullopt},
       R"({"microsoftAccessToken":"at","minecraftAccessToken":"mc","expiresAt":1700000000000,"profile":null})"},
      {"negative", {-1.7e9 - 1.0, "at", std::nullopt},
       R"({"microsoftAccessToken":"at","minecraftAccessToken":"mc","expiresAt":-1000,"profile":null})"},
      {"beyond the range", {1e300, "at", std::nullopt},
       R"({"microsoftAccessToken":"at","minecraftAccessToken":"mc","expiresAt":9223372036854775807,"profile":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service::build_account_record(c.tokens, "mc", nullptr, k_now).dump(), c.expected);
  }
}

TEST(AccountRecord, NowIsTheWallClock) {
  // Taken before now_ms(), so it is a lower bound; the 60 s above it leave room for a slow machine
  // and still catch a wrong unit.
  const auto before = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  const std::uint64_t now = service::now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 60'000);
  const Json record = service::build_account_record({3600.0, "at", std::nullopt}, "mc", nullptr);
  // Without a time argument the record reads the clock itself, later than now, so now plus one
  // hour is a lower bound and not an exact value.
  EXPECT_GE(record["expiresAt"].get<std::int64_t>(), static_cast<std::int64_t>(now + 3'600'000));
}

// Gives each test an account store of its own, with the account file and the key folder in
// separate places below one temporary folder and a fake protector in place of a keyring.
class SaveUserAuthTest : public ::testing::Test {
 protected:
  SaveUserAuthTest() {
    m_store.file = m_tmp.path() / "home" / ".microsoft_auth.json";
    m_store.key_dir = m_tmp.path() / "data";
    m_store.key_protector = std::make_shared<qh_auth::keys::FakeKeyProtector>();
  }

  // Account names in stored order, read back from disk, so a test sees what was written and not
  // what it passed in.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    const Json accounts = store::load_auth_store(m_store, store::LockHeld::No);
    for (const auto& [name, value] : accounts.items()) {
      (void)value;
      out.push_back(name);
    }
    return out;
  }

  // The tokens in these tests carry the word SECRET where the log is searched for it afterwards.
  static Json record(std::string_view token) {
    return service::build_account_record({60.0, std::string(token), std::nullopt}, "mc", Json{{"name", "x"}}, k_now);
  }

  // Declared first and so destroyed last: the folder outlives the store whose paths point into it.
  qh_auth::testing::TempDir m_tmp;
  qh_auth::testing::LogCapture m_log;
  store::AccountStore m_store;
};

TEST_F(SaveUserAuthTest, ReplacesInPlaceAndAppendsNewNames) {
  ASSERT_TRUE(service::save_user_auth(m_store, "Steve", record("SECRET-1")).has_value());
  ASSERT_TRUE(service::save_user_auth(m_store, "Alex", record("SECRET-2")).has_value());
  ASSERT_TRUE(service::save_user_auth(m_store, "Steve", record("SECRET-3")).has_value());
  // Steve was saved again last but keeps the first place, so a repeated name replaces the value
  // where it stands.
  EXPECT_EQ(names(), (std::vector<std::string>{"Steve", "Alex"}));
  EXPECT_EQ(store::load_auth_store(m_store, store::LockHeld::No)["Steve"]["microsoftAccessToken"], "SECRET-3");

  EXPECT_EQ(m_log.messages(Level::Info),
            (std::vector<std::string>{"[MicrosoftAuth] Auth data saved (encrypted at rest) for user: Steve",
                                      "[MicrosoftAuth] Auth data saved (encrypted at rest) for user: Alex",
                                      "[MicrosoftAuth] Auth data saved (encrypted at rest) for user: Steve"}));
  // All three tokens contain SECRET, so one search covers them.
  EXPECT_EQ(m_log.text().find("SECRET"), std::string::npos);
}

// A folder stands where the temporary file would be opened, which makes the write fail whatever
// rights the user has. The folder "x" inside keeps it from being removed as an empty one.
TEST_F(SaveUserAuthTest, WriteErrorIsReturnedUnchangedAndNotLogged) {
  ASSERT_TRUE(service::save_user_auth(m_store, "Steve", record("a")).has_value());
  const std::string before = qh_auth::testing::read_file(m_store.file);
  std::filesystem::create_directories(m_store.file.string() + ".tmp/x");
  // Drops the line of the first, successful save, so the empty log below speaks of the failed one
  // alone.
  m_log.clear();
  auto saved = service::save_user_auth(m_store, "Alex", record("b"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().detail.find(", open '" + m_store.file.string() + ".tmp'"), std::string::npos) << saved.error();
  EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
  EXPECT_EQ(qh_auth::testing::read_file(m_store.file), before);
}

// A new sign-in must not fail because the old file is torn, nor destroy it: the old bytes move to
// a "corrupt" sibling and the store starts anew with Steve.
TEST_F(SaveUserAuthTest, UnreadableStoreIsKeptAsideAndTheNewRecordSaved) {
  qh_auth::testing::write_file(m_store.file, "{torn");
  ASSERT_TRUE(service::save_user_auth(m_store, "Steve", record("a")).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"Steve"}));
  const auto aside = qh_auth::testing::files_containing(m_store.file.parent_path(), "corrupt");
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(qh_auth::testing::read_file(aside[0]), "{torn");
}

}  // namespace

}  // namespace QH_TEST_FILE
