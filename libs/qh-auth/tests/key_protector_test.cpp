/*
 * Exercises the two ways a master key gets wrapped: with a wrapping key held in a keyring, or with
 * one in a private file when the keyring is absent or refuses. Tests build a protector over an
 * in-memory vault or over no vault, wrap a fixed key, then open the blob again after changing the
 * keyring, the file, its mode or its owner. The vaults share the fixture's map, so a second
 * protector stands for a later run of the program. The last tests cover the session bus lookup and
 * the fake protector used by other tests.
 */
#include <qh_auth/key_protector.hpp>

#include <cstdlib>
#include <map>
#include <numeric>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qh_auth/fake_key_protector.hpp>
#include <qh_auth/store.hpp>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_auth::SecretBytes;
using qh_auth::AuthError;
using qh_auth::AuthErrorKind;
using qh_log::Level;
using qh_auth::testing::file_mode;
using qh_auth::testing::read_file;
namespace keys = qh_auth::keys;

// A keyring in memory; can refuse to store.
class MemoryVault final : public keys::SecretVault {
 public:
  // The map is held by reference, not copied: items outlive a vault and can be seen by the next
  // one, and the map has to outlive each vault built on it.
  explicit MemoryVault(std::map<std::string, SecretBytes>& items, bool refuse = false)
      : m_items(items), m_refuse(refuse) {}
  std::expected<void, AuthError> store(std::string_view id, std::span<const std::uint8_t> secret) override {
    // Refusing comes before the write, so a refusing vault leaves the map as it was. lookup() does
    // not check the flag.
    if (m_refuse) return qh_auth::auth_error(AuthErrorKind::Key, "Secret Service: locked");
    m_items[std::string(id)] = SecretBytes(secret);
    return {};
  }
  std::expected<SecretBytes, AuthError> lookup(std::string_view id) override {
    const auto it = m_items.find(std::string(id));
    if (it == m_items.end()) return qh_auth::auth_error(AuthErrorKind::Key, "Secret Service: no such item");
    return it->second;
  }

 private:
  std::map<std::string, SecretBytes>& m_items;
  bool m_refuse;
};

// 32 bytes counting up from 7, that is 7, 8, ... 38. All differ, so a shifted or cut key would not
// compare equal.
SecretBytes master_key() {
  SecretBytes key(32);
  std::iota(key.span().begin(), key.span().end(), std::uint8_t{7});
  return key;
}

class KeyProtectorTest : public ::testing::Test {
 protected:
  // The fixture does not create the "data" folder; making the key file has to create it too.
  [[nodiscard]] std::filesystem::path key_file() const { return m_tmp.path() / "data" / "Local State.key"; }

  qh_auth::testing::TempDir m_tmp;
  qh_auth::testing::LogCapture m_log;
  std::map<std::string, SecretBytes> m_keyring;
};

TEST_F(KeyProtectorTest, KeyringKeepsTheWrappingKeyAndNoFileIsMade) {
  auto protector = keys::make_key_protector(std::make_unique<MemoryVault>(m_keyring), key_file());
  const SecretBytes key = master_key();
  auto blob = protector->protect(key.view());
  ASSERT_TRUE(blob.has_value()) << blob.error();
  // The first byte of a blob names the method that made it, 'S' for the keyring and 'F' for the
  // key file, and unprotect() goes by it.
  EXPECT_EQ((*blob)[0], 'S');
  EXPECT_EQ(m_keyring.size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_TRUE(m_log.lines().empty());

  // A second protector (a later run) opens it through the keyring.
  auto later = keys::make_key_protector(std::make_unique<MemoryVault>(m_keyring), key_file());
  auto opened = later->unprotect(*blob);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, key);

  // Without the keyring item, or with a changed blob, it does not open.
  auto changed = *blob;
  // Flipping the lowest bit of the last byte makes the blob differ from the original whatever that
  // byte was.
  changed.back() ^= 1;
  EXPECT_FALSE(later->unprotect(changed).has_value());
  // Emptying the shared map also takes the item away from the vault inside `later`, so the same
  // protector now fails its lookup.
  m_keyring.clear();
  auto lost = later->unprotect(*blob);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), (AuthError{AuthErrorKind::Key, "Secret Service: no such item"}));
  // With no vault an 'S' blob cannot be opened, and the error tells this apart from a keyring that
  // lacks the item.
  auto no_keyring = keys::make_key_protector(nullptr, key_file())->unprotect(*blob);
  ASSERT_FALSE(no_keyring.has_value());
  EXPECT_NE(no_keyring.error().detail.find("not reachable"), std::string::npos);
}

TEST_F(KeyProtectorTest, WithoutAKeyringAPrivateKeyFileIsUsedAndSaidOnce) {
  // Both ways of having no usable keyring must end in the key file: first a null vault, then one
  // whose store() fails.
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "keyring refuses" : "no keyring");
    // Start each pass without the key file and log lines of the pass before; otherwise the second
    // pass would find a key already made.
    std::filesystem::remove_all(key_file().parent_path());
    m_log.clear();
    auto protector = keys::make_key_protector(refuse ? std::make_unique<MemoryVault>(m_keyring, true) : nullptr,
                                              key_file());
    const SecretBytes key = master_key();
    auto blob = protector->protect(key.view());
    ASSERT_TRUE(blob.has_value()) << blob.error();
    EXPECT_EQ((*blob)[0], 'F');
    EXPECT_EQ(file_mode(key_file()), 0600U);
    EXPECT_EQ(read_file(key_file()).size(), 32U);
    auto again = protector->unprotect(*blob);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, key);
    (void)protector->protect(key.view());

    // protect() has run twice by now, yet one warning is expected. It names the key file and the
    // reason the keyring was not used.
    const auto warns = m_log.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 1U);
    EXPECT_NE(warns[0].find(key_file().string()), std::string::npos);
    EXPECT_NE(warns[0].find(refuse ? "Secret Service: locked" : "no Secret Service keyring"), std::string::npos);

    // A key made with the file still opens once a keyring is there.
    auto with_keyring = keys::make_key_protector(std::make_unique<MemoryVault>(m_keyring), key_file());
    // The vault here is empty, so opening can succeed only through the key file that the blob's
    // 'F' points to.
    EXPECT_EQ(*with_keyring->unprotect(*blob), key);
  }
}

TEST_F(KeyProtectorTest, DamagedOrMissingKeyFileIsReportedAndNeverReplaced) {
  auto protector = keys::make_key_protector(nullptr, key_file());
  auto blob = protector->protect(master_key().view());
  ASSERT_TRUE(blob.has_value());

  // Five bytes instead of the 32 that a key file holds.
  qh_auth::testing::write_file(key_file(), "short");
  auto damaged = protector->unprotect(*blob);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_NE(damaged.error().detail.find("damaged"), std::string::npos);
  // Wrapping must fail as well. Writing a new key over the damaged file would make blobs wrapped
  // with the old key impossible to open, even if the file were later restored from a copy.
  EXPECT_FALSE(protector->protect(master_key().view()).has_value());
  EXPECT_EQ(read_file(key_file()), "short");

  std::filesystem::remove(key_file());
  EXPECT_FALSE(protector->unprotect(*blob).has_value());
  EXPECT_FALSE(std::filesystem::exists(key_file()));  // opening never creates it

  // 'Z' is neither 'S' nor 'F', so it is turned down by its first byte. The empty blob below has
  // no method byte at all and must give an error too.
  EXPECT_EQ(protector->unprotect(std::vector<std::uint8_t>{'Z', 1, 2}).error().detail, "unknown key protection method");
  EXPECT_FALSE(protector->unprotect(std::vector<std::uint8_t>{}).has_value());
}

TEST_F(KeyProtectorTest, KeyFileOfAnotherUserIsRefusedAndAWideOneNarrowed) {
  qh_auth::store::AccountStore store;
  store.file = m_tmp.path() / "home" / ".microsoft_auth.json";
  store.key_dir = key_file().parent_path();
  store.key_protector = keys::make_key_protector(nullptr, key_file());
  const qh_auth::store::Json accounts = {{"Steve", {{"minecraftAccessToken", "t"}}}};
  // Saving makes the key file as a side effect, which the chmod below relies on.
  ASSERT_TRUE(qh_auth::store::save_auth_store(store, accounts).has_value());
  m_log.clear();

  // Open to others: narrowed, said at WARN, and the store still reads.
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  EXPECT_EQ(qh_auth::store::load_auth_store(store, qh_auth::store::LockHeld::Yes), accounts);
  EXPECT_EQ(file_mode(key_file()), 0600U);
  const auto warns = m_log.messages(Level::Warn);
  ASSERT_EQ(warns.size(), 1U) << m_log.text();
  // The message gives the mode found before the change, so a user can tell how far the file was
  // open.
  EXPECT_EQ(warns[0], "[MicrosoftAuth] Key file " + key_file().string() +
                          " was open to other users (mode 0644); restricted to 0600");

  // Another user's file: the store refuses it (reads find nothing, writes fail)
  // and leaves it as it is.
  ASSERT_EQ(::chown(key_file().c_str(), 12345, 12345), 0);
  m_log.clear();
  // A failed read looks like an empty store to the caller; just the error line tells the two
  // apart.
  EXPECT_EQ(qh_auth::store::load_auth_store(store, qh_auth::store::LockHeld::Yes), qh_auth::store::Json::object());
  EXPECT_EQ(m_log.messages(Level::Error),
            std::vector<std::string>{"[MicrosoftAuth] Failed to read auth store: decrypt failed"});
  auto saved = qh_auth::store::save_auth_store(store, accounts);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().detail, "key file '" + key_file().string() + "' belongs to another user (uid 12345)");
  struct stat st {};
  // The owner is read again from disk to show that the failed save did not take the file back or
  // replace it.
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345U);
}

TEST_F(KeyProtectorTest, FifoInPlaceOfTheKeyFileIsRefusedAtOnce) {
  auto protector = keys::make_key_protector(nullptr, key_file());
  auto blob = protector->protect(master_key().view());
  ASSERT_TRUE(blob.has_value());
  std::filesystem::remove(key_file());
  // Opening a FIFO for reading normally blocks until a writer appears. None comes here, so a plain
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  auto opened = protector->unprotect(*blob);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().detail, "key file '" + key_file().string() + "' is not a regular file");
}

TEST(SecretService, NotReachableWithoutASessionBus) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copies are taken because the pointers from getenv may become invalid once the environment is
  // changed. The pointers themselves are later only compared with null, to tell an unset variable
  // from an empty one.
  const std::string saved_address = address != nullptr ? address : "";
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-qh-auth", 1);
  // With no bus address and a runtime folder that does not exist there is no bus to find. The
  // answer is the same null that make_key_protector accepts as "no keyring".
  EXPECT_EQ(keys::connect_secret_service(), nullptr);
  // The environment belongs to the whole process, so it is put back for the tests that follow; a
  // variable that was unset ends up unset again.
  if (address != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
  if (runtime != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(FakeKeyProtector, RoundTripsAndFailsOnRequest) {
  keys::FakeKeyProtector fake;
  const SecretBytes key = master_key();
  auto blob = fake.protect(key.view());
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(*fake.unprotect(*blob), key);
  // A text in the field makes the call fail with that text as the error's detail. The round trip
  // comes first because it supplies the blob used here.
  fake.fail_unprotect = "locked";
  EXPECT_EQ(fake.unprotect(*blob).error(), (AuthError{AuthErrorKind::Key, "locked"}));
  fake.fail_protect = "refused";
  EXPECT_EQ(fake.protect(key.view()).error().detail, "refused");
}

}  // namespace

}  // namespace QH_TEST_FILE
