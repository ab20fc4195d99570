/*
 * Tests logout as a locked read, change and write of the encrypted account store. seed() writes
 * the accounts and clears the log, logout() runs the coroutine to its end, and names() reads the
 * result back from disk. The later tests hold the store's lock or run several changes at once, to
 * show that logout waits its turn and that no change is lost.
 */
#include <qh_auth/logout.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qh_auth/fake_key_protector.hpp>
#include <qh_auth/service.hpp>
#include <qh_rt/rt.hpp>

#include "test_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
namespace store = qh_auth::store;
using qh_log::Level;
using qh_auth::testing::read_file;
using store::Json;

class LogoutTest : public ::testing::Test {
 protected:
  LogoutTest() {
    m_store.file = m_tmp.path() / "home" / ".microsoft_auth.json";
    m_store.key_dir = m_tmp.path() / "data";
    m_store.key_protector = std::make_shared<qh_auth::keys::FakeKeyProtector>();
  }

  void seed(const std::vector<std::string>& names) {
    Json accounts = Json::object();
    // The token carries a marker word, so a test can search the log for leaked tokens.
    for (const auto& name : names) accounts[name] = Json{{"microsoftAccessToken", "SECRET-" + name}};
    ASSERT_TRUE(store::save_auth_store(m_store, accounts).has_value());
    // Drops the lines written by the save, so tests see just what logout logs.
    m_log.clear();
  }

  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    // This read does not wait for the store lock: WaitsForTheStoreLock calls names() while holding
    // it.
    const Json accounts = store::load_auth_store(m_store, store::LockHeld::No);
    for (const auto& [name, value] : accounts.items()) {
      (void)value;
      out.push_back(name);
    }
    return out;
  }

  void logout(std::string name) { m_rt.block_on(service::logout(m_store, std::move(name))); }

  qh_auth::testing::TempDir m_tmp;
  qh_auth::testing::LogCapture m_log;
  store::AccountStore m_store;
  qh_rt::Runtime m_rt;
};

TEST_F(LogoutTest, RemovesOneAccountAndKeepsTheOthersInOrder) {
  seed({"A", "B", "C"});
  logout("B");
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(m_log.messages(Level::Info), std::vector<std::string>{"[MicrosoftAuth] User logged out: B"});
  EXPECT_EQ(m_log.text().find("SECRET"), std::string::npos);
}

TEST_F(LogoutTest, UnknownNameWritesAndLogsNothing) {
  seed({"A"});
  // Raw file bytes are compared, so even a rewrite that stored the same accounts in different
  // bytes would show.
  const std::string before = read_file(m_store.file);
  logout("Z");
  EXPECT_EQ(read_file(m_store.file), before);
  EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(LogoutTest, LastAccountLeavesAnEncryptedEmptyStore) {
  seed({"A"});
  logout("A");
  ASSERT_TRUE(std::filesystem::exists(m_store.file));
  // The file stays as an encrypted envelope around an empty object; it is neither deleted nor
  // written as plain text.
  EXPECT_TRUE(read_file(m_store.file).starts_with(R"({"enc":1,"data":")"));
  EXPECT_EQ(store::load_auth_store(m_store, store::LockHeld::No), Json::object());
}

TEST_F(LogoutTest, FailedWriteIsLoggedAndTheAccountStays) {
  seed({"A", "B"});
  // A folder at the temporary file's path makes the write fail, and the inner x keeps it from
  // being removed as an empty folder.
  std::filesystem::create_directories(m_store.file.string() + ".tmp/x");
  logout("A");
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
  const auto errors = m_log.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("[MicrosoftAuth] Error logging out user: ")) << errors[0];
  EXPECT_TRUE(m_log.messages(Level::Info).empty());
}

TEST_F(LogoutTest, WaitsForTheStoreLock) {
  seed({"A", "B"});
  // The lock is taken before the task is spawned, so logout cannot get it first.
  auto held = m_rt.block_on(m_store.lock->lock());
  auto task = m_rt.spawn(service::logout(m_store, "A"));
  // The pause gives the task time to run up to the lock; without it the next check could pass
  // merely because logout had not started.
  m_rt.block_on([]() -> asio::awaitable<void> { co_await qh_rt::sleep(std::chrono::milliseconds(20)); }());
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));  // still waiting
  held.unlock();
  ASSERT_TRUE(m_rt.block_on(task.join()).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
}

TEST_F(LogoutTest, LockedReadModifyWritesNeverLoseAChange) {
  seed({"Old0", "Old1", "Old2", "Old3"});
  qh_rt::TaskSet<void> tasks(m_rt.executor());
  for (int i = 0; i < 4; ++i) {
    tasks.spawn(service::logout(m_store, "Old" + std::to_string(i)));
    // The lambda captures nothing on purpose: its temporary object is gone before the coroutine
    // ends, whereas parameters live in the coroutine frame. `s` refers to the fixture's store,
    // which outlasts the join.
    tasks.spawn([](const store::AccountStore& s, std::string name) -> asio::awaitable<void> {
      // Held until the coroutine ends, so the whole save falls under the lock.
      const auto held = co_await s.lock->lock();
      (void)service::save_user_auth(s, name, Json{{"microsoftAccessToken", "t"}});
    }(m_store, "New" + std::to_string(i)));
  }
  const auto results = m_rt.block_on(tasks.join_all());
  // Four logouts and four saves.
  EXPECT_EQ(results.size(), 8U);
  std::vector<std::string> got = names();
  // The tasks may finish in any order, so the names are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"New0", "New1", "New2", "New3"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
