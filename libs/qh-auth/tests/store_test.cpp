/*
 * Tests reading and writing the account file together with the key file "Local State". A save
 * loads or creates the master key through the protector, encrypts the accounts and replaces the
 * file; a load reverses this and also accepts an older plain-text store, which it rewrites
 * encrypted while the lock is held. The tests set up damaged, foreign or missing files and check
 * the result, the bytes left on disk and the log. The rule behind them is that a read does not
 * harm a file it cannot understand, and a write moves a damaged one aside or fails.
 */
#include <qh_auth/store.hpp>

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qh_auth/base64.hpp>
#include <qh_auth/fake_key_protector.hpp>

#include "store_format.hpp"
#include "test_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace store = qh_auth::store;
using qh_log::Level;
using qh_auth::testing::file_mode;
using qh_auth::testing::files_containing;
using qh_auth::testing::read_file;
using qh_auth::testing::write_file;
using store::Json;
using store::LockHeld;

// One store for each test, with the account file and the key in separate folders. No file exists
// at first, so a test either writes one itself or lets a save create it.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    m_store.file = m_tmp.path() / "home" / ".microsoft_auth.json";
    m_store.key_dir = m_tmp.path() / "data";
    m_store.key_protector = m_protector;
  }

  [[nodiscard]] std::filesystem::path local_state() const { return m_store.key_dir / "Local State"; }

  static Json account(std::string_view token) {
    return Json{{"microsoftAccessToken", token}, {"minecraftAccessToken", "mc"}, {"expiresAt", nullptr},
                {"profile", Json{{"id", "1"}, {"name", "x"}}}};
  }

  // Writes the encrypted form of plaintext under the key that "Local State" holds (creating it).
  void write_encrypted(std::string_view plaintext) {
    // Goes through the same protector as m_store, so the store can open the result. This allows
    // plaintexts that save_auth_store would not write, such as an array.
    auto key = store::load_or_create_master_key(m_store.key_dir, store::CreateKey::Yes, *m_protector);
    ASSERT_TRUE(key.has_value()) << key.error();
    std::array<std::uint8_t, 12> nonce{};
    auto blob = qh_auth::detail::encrypt_store_data_with_nonce(
        *key, nonce, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
    ASSERT_TRUE(blob.has_value());
    write_file(m_store.file, qh_auth::detail::store_file_text(*blob));
  }

  qh_auth::testing::TempDir m_tmp;
  qh_auth::testing::LogCapture m_log;
  // Kept with its concrete type as well as in m_store: tests set its failures and count its calls
  // while the store uses the same object.
  std::shared_ptr<qh_auth::keys::FakeKeyProtector> m_protector = std::make_shared<qh_auth::keys::FakeKeyProtector>();
  store::AccountStore m_store;
};

// Mirrors how JavaScript lists the members of an object: array indexes first, in rising order,
// then the other names as they were inserted. An index is a plain decimal number without sign,
// leading zero or space, at most 4294967294.
TEST(JsKeyOrder, ArrayIndexNamesComeFirstByValue) {
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } cases[] = {
      {{"10", "2", "b", "a"}, {"2", "10", "b", "a"}},
      {{"b", "01", "1", "a"}, {"1", "b", "01", "a"}},                               // "01" is no index
      {{"x", "4294967295", "4294967294", "0"}, {"0", "4294967294", "x", "4294967295"}},  // 2^32-1 is no index
      {{"", "-1", "1.5", "+1", " 1", "3"}, {"3", "", "-1", "1.5", "+1", " 1"}},
      {{"Steve", "Alex"}, {"Steve", "Alex"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    Json object = Json::object();
    int n = 0;
    // The value is the insertion number, so the loop below can tell that each value moved along
    // with its name.
    for (const auto& name : c.names) object[name] = n++;
    const Json ordered = store::js_key_order(object);
    std::vector<std::string> names;
    for (const auto& [name, value] : ordered.items()) {
      names.push_back(name);
      EXPECT_EQ(value, object[name]);
    }
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(StoreTest, MissingFileReadsEmptyAndASaveCreatesBothFilesPrivate) {
  // Reading a store that is not there is no error: it gives an empty object, logs nothing and
  // creates no file, even under the lock.
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
  EXPECT_FALSE(std::filesystem::exists(m_store.file));
  EXPECT_FALSE(std::filesystem::exists(local_state()));
  EXPECT_TRUE(m_log.lines().empty());

  const Json accounts = {{"Steve", account("at-1")}, {"Alex", account("at-2")}};
  ASSERT_TRUE(store::save_auth_store(m_store, accounts).has_value());

  EXPECT_EQ(file_mode(m_store.file), 0600U);
  EXPECT_EQ(file_mode(local_state()), 0600U);
  const std::string text = read_file(m_store.file);
  EXPECT_TRUE(text.starts_with(R"({"enc":1,"data":")")) << text;
  EXPECT_TRUE(text.ends_with(R"("})"));
  // The token must not appear in the file as plain text.
  EXPECT_EQ(text.find("at-1"), std::string::npos);

  const Json key_file = Json::parse(read_file(local_state()));
  ASSERT_EQ(key_file.size(), 1U);
  const auto stored = qh_auth::base64::decode_strict(key_file["os_crypt"]["encrypted_key"].get<std::string>());
  ASSERT_TRUE(stored.has_value());
  // The protected key starts with a 5-byte mark that tells our own keys from foreign ones.
  EXPECT_EQ(std::string(stored->begin(), stored->begin() + 5), "QHKP1");

  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), accounts);
  // One call for the save; the load only unprotects.
  EXPECT_EQ(m_protector->protect_calls, 1);
}

// The modes are set by hand because both files must start out readable by others. Loading the
// plain-text store under the lock rewrites it and adds a key to "Local State", and each write must
// leave 0600 rather than keep the old mode.
TEST_F(StoreTest, FilesLeftReadableByOthersBecomePrivateOnTheNextWrite) {
  write_file(m_store.file, R"({"Steve":{"microsoftAccessToken":"at"}})");
  write_file(local_state(), R"({"other":1})");
  std::filesystem::permissions(m_store.file, std::filesystem::perms(0644));
  std::filesystem::permissions(local_state(), std::filesystem::perms(0644));
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes).size(), 1U);  // migrates
  EXPECT_EQ(file_mode(m_store.file), 0600U);
  EXPECT_EQ(file_mode(local_state()), 0600U);
}

TEST_F(StoreTest, TwoWritesOfTheSameAccountsDifferAndReadTheSame) {
  const Json accounts = {{"Steve", account("at-1")}};
  ASSERT_TRUE(store::save_auth_store(m_store, accounts).has_value());
  const std::string first = read_file(m_store.file);
  ASSERT_TRUE(store::save_auth_store(m_store, accounts).has_value());
  const std::string second = read_file(m_store.file);
  // The nonce is new in each write, so equal accounts still give different bytes.
  EXPECT_NE(first, second);
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), accounts);
  EXPECT_EQ(m_protector->protect_calls, 1);  // the key is made once
}

// The saved order is 10, 2, b, a. On reading, the two index names come first by value, and b stays
// before a.
TEST_F(StoreTest, ReadAppliesJavaScriptKeyOrder) {
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"10", 1}, {"2", 2}, {"b", 3}, {"a", 4}}).has_value());
  const Json accounts = store::load_auth_store(m_store, LockHeld::No);
  EXPECT_EQ(accounts.dump(), R"({"2":2,"10":1,"b":3,"a":4})");
}

TEST_F(StoreTest, PlainTextStoreIsMigratedOnlyUnderTheLock) {
  // A byte-order mark, and an invalid UTF-8 byte inside a string.
  const std::string plain = "\xEF\xBB\xBF{\"b\":{\"name\":\"x\xFFy\"},\"10\":{},\"2\":{}}";
  // The hex escape \xFF ends there because 'y' is no hex digit; a letter from a to f in its place
  // would be read as part of the number.
  write_file(m_store.file, plain);

  // The byte-order mark is dropped, the bad byte becomes U+FFFD, and the index names move to the
  // front.
  const Json expected = Json::parse(R"({"2":{},"10":{},"b":{"name":"x\uFFFDy"}})");
  {
    // Holds the store's own lock, as another writer would. The load must neither wait for it nor
    // write, but still return the accounts.
    const auto held_elsewhere = m_store.lock->try_lock();
    ASSERT_TRUE(held_elsewhere.has_value());
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), expected);
    EXPECT_EQ(read_file(m_store.file), plain);  // no write without the lock
    EXPECT_FALSE(std::filesystem::exists(local_state()));
  }

  // Lock free: the reader takes it and migrates.
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), expected);
  EXPECT_TRUE(read_file(m_store.file).starts_with(R"({"enc":1,"data":")"));
  EXPECT_EQ(file_mode(m_store.file), 0600U);
  // This time the encrypted file is read; equal text means that migration kept both the values and
  // their order.
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No).dump(), expected.dump());
  EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
  EXPECT_TRUE(files_containing(m_store.file.parent_path(), "corrupt").empty());
}

// The encrypted form needs enc equal to the number 1, which 1.0 is too, and data that is a string.
// Anything else is a plain store in which "enc" and "data" are just account names.
TEST_F(StoreTest, EncOtherThanTheNumberOneIsAPlainTextStore) {
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
  // Real encrypted data, so that the 1.0 case can be decrypted with the key this save has made.
  const std::string data = Json::parse(read_file(m_store.file))["data"].get<std::string>();

  const struct {
    std::string text;
    Json expected;
  } cases[] = {
      {R"({"enc":1.0,"data":")" + data + "\"}", Json{{"Steve", 1}}},
      {R"({"enc":"1","data":"abc"})", Json{{"enc", "1"}, {"data", "abc"}}},
      {R"({"enc":2,"data":"abc"})", Json{{"enc", 2}, {"data", "abc"}}},
      {R"({"enc":1,"data":7})", Json{{"enc", 1}, {"data", 7}}},
      {R"({"enc":1})", Json{{"enc", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(m_store.file, c.text);
    // Under the lock a plain store is encrypted at once, so the next load reads the new form and
    // must find the same accounts.
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), c.expected);
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), c.expected);  // re-saved encrypted
    EXPECT_TRUE(read_file(m_store.file).starts_with(R"({"enc":1)"));
  }
}

TEST_F(StoreTest, FailedMigrationKeepsThePlainTextAndWarns) {
  write_file(m_store.file, R"({"Steve":{"microsoftAccessToken":"SECRET-AT"}})");
  // No key exists yet, so the migration has to protect a new one and fails there. The accounts are
  // still returned, as a failed rewrite must not sign the user out.
  m_protector->fail_protect = "keyring refused";
  const Json accounts = store::load_auth_store(m_store, LockHeld::Yes);
  EXPECT_EQ(accounts["Steve"]["microsoftAccessToken"], "SECRET-AT");
  EXPECT_EQ(read_file(m_store.file), R"({"Steve":{"microsoftAccessToken":"SECRET-AT"}})");
  EXPECT_EQ(m_log.messages(Level::Warn),
            std::vector<std::string>{"[MicrosoftAuth] Auth store migration failed (keeping plaintext): keyring refused"});
}

// Valid JSON that is no object holds no accounts. The load returns an empty object without an
// error line, and even under the lock it does not migrate the file.
TEST_F(StoreTest, OtherJsonValuesReadEmptyWithoutTouchingTheFile) {
  for (const std::string text : {"[1,2]", "\"text\"", "3", "true", "null"}) {
    SCOPED_TRACE(text);
    write_file(m_store.file, text);
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
    EXPECT_EQ(read_file(m_store.file), text);
  }
  EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(StoreTest, UnreadableStoresReadEmptyAndLogNoToken) {
  // An empty plaintext field selects file_text, so "-" stands for a plaintext that is really
  // empty. The torn text is 44 bytes long, hence the parse error at byte 45. The data of the
  // second case decodes to 6 bytes, far below the 31 of the smallest blob.
  const struct {
    std::string name;
    std::string plaintext;  // encrypted under the real key unless empty
    std::string file_text;  // written as is when plaintext is empty
    std::string log;
  } cases[] = {
      {"not JSON", "", R"({"Steve":{"microsoftAccessToken":"SECRET-AT-)",
       "[MicrosoftAuth] Failed to read auth store: JSON parse error at byte 45"},
      {"damaged data", "", R"({"enc":1,"data":"djEwAAAA"})", "[MicrosoftAuth] Failed to read auth store: decrypt failed"},
      {"empty plaintext", "-", "", "[MicrosoftAuth] Failed to read auth store: decrypt failed"},
      {"array plaintext", R"(["SECRET-AT"])", "", "[MicrosoftAuth] Failed to read auth store: decrypt failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_log.clear();
    if (c.plaintext.empty()) {
      write_file(m_store.file, c.file_text);
    } else {
      write_encrypted(c.plaintext == "-" ? "" : c.plaintext);
    }
    const std::string before = read_file(m_store.file);
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
    EXPECT_EQ(m_log.messages(Level::Error), std::vector<std::string>{c.log});
    // A parser's own message may quote the text around the error, and that text can hold a token.
    EXPECT_EQ(m_log.text().find("SECRET"), std::string::npos);
    // Loaded under the lock and still unchanged: only a write moves a damaged store aside.
    EXPECT_EQ(read_file(m_store.file), before);
  }
}

TEST_F(StoreTest, EncryptedStoreWithoutAKeyReadsEmpty) {
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
  // Without its key the store cannot be opened. A new key made by the read could not open it
  // either.
  std::filesystem::remove(local_state());
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
  EXPECT_FALSE(std::filesystem::exists(local_state()));  // a read never creates the key
  EXPECT_EQ(m_log.messages(Level::Error),
            std::vector<std::string>{"[MicrosoftAuth] Failed to read auth store: decrypt failed"});
}

TEST_F(StoreTest, LocalStateKeepsItsOtherMembersInOrder) {
  const struct {
    std::string before;
    std::string after_prefix;  // the file text up to the key's Base64
    std::string after_suffix;
  } cases[] = {
      {R"({"a":1,"os_crypt":{"x":true,"y":null},"z":[1,{"q":"w"}]})", R"({"a":1,"os_crypt":{"x":true,"y":null,"encrypted_key":")",
       R"("},"z":[1,{"q":"w"}]})"},
      {R"({"b":"\u00e9","a":{}})", R"({"b":"é","a":{},"os_crypt":{"encrypted_key":")", R"("}})"},
      {R"({"os_crypt":{"encrypted_key":12,"k":1}})", R"({"os_crypt":{"encrypted_key":")", R"(","k":1}})"},
      {R"({"m":1,"os_crypt":"text","n":2})", R"({"m":1,"os_crypt":{"encrypted_key":")", R"("},"n":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // The store of the previous case was encrypted under a key that the next line overwrites, so
    // it has to go first.
    std::filesystem::remove(m_store.file);
    write_file(local_state(), c.before);
    ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
    const std::string after = read_file(local_state());
    // The Base64 between prefix and suffix depends on the new key, so just the text around it can
    // be compared.
    EXPECT_TRUE(after.starts_with(c.after_prefix)) << after;
    EXPECT_TRUE(after.ends_with(c.after_suffix)) << after;
    EXPECT_EQ(file_mode(local_state()), 0600U);
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), (Json{{"Steve", 1}}));
    EXPECT_TRUE(files_containing(m_store.key_dir, "corrupt").empty());
  }
}

// A key that is present but not ours may still be of use to whoever wrote it. Here a save fails
// and leaves both files alone, unlike with a torn "Local State", where a new key is made.
TEST_F(StoreTest, KeyWithoutOurPrefixIsNeverReplaced) {
  const std::string other = R"({"os_crypt":{"encrypted_key":")" + qh_auth::base64::encode("XXXXXabc") + "\"}}";
  const std::string windows = R"({"os_crypt":{"encrypted_key":")" + qh_auth::base64::encode("DPAPIabc") + "\"}}";
  // Three characters, so the length is no multiple of 4.
  const std::string bad_base64 = R"({"os_crypt":{"encrypted_key":"abc"}})";
  const std::string store_text = R"({"enc":1,"data":"djEwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
  const struct {
    std::string local_state;
    std::string write_error;
  } cases[] = {
      {other, "no QHKP1 prefix"},
      {windows, "the account key was protected by Windows (DPAPI) and cannot be unprotected on this system"},
      {bad_base64, "Invalid Base64: length is not a multiple of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_state);
    m_log.clear();
    write_file(local_state(), c.local_state);
    write_file(m_store.file, store_text);
    // All three cases look the same to a reader: an empty store and one general error line. The
    // exact reason comes back from the save below.
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
    EXPECT_EQ(m_log.messages(Level::Error),
              std::vector<std::string>{"[MicrosoftAuth] Failed to read auth store: decrypt failed"});
    auto saved = store::save_auth_store(m_store, Json{{"Steve", 1}});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().detail, c.write_error);
    EXPECT_EQ(read_file(local_state()), c.local_state);
    EXPECT_EQ(read_file(m_store.file), store_text);
    // The store itself may be intact, so an unusable key is no ground to move it aside.
    EXPECT_TRUE(files_containing(m_store.file.parent_path(), "corrupt").empty());
  }
  // The Windows case says why on reads as well.
  EXPECT_EQ(m_log.messages(Level::Warn).size(), 0U);
  // The log is cleared at the start of each case, so the count above covers the last one alone.
  // The store file still holds encrypted data, which makes this load ask for the key.
  write_file(local_state(), windows);
  m_log.clear();
  (void)store::load_auth_store(m_store, LockHeld::No);
  ASSERT_EQ(m_log.messages(Level::Warn).size(), 1U);
  EXPECT_NE(m_log.messages(Level::Warn)[0].find("Windows"), std::string::npos);
}

TEST_F(StoreTest, ProtectorErrorsAreTheWriteErrors) {
  // The first save needs a new key, so it fails in protect before either file is written.
  m_protector->fail_protect = "keyring refused";
  auto saved = store::save_auth_store(m_store, Json{{"Steve", 1}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), (qh_auth::AuthError{qh_auth::AuthErrorKind::Key, "keyring refused"}));
  EXPECT_FALSE(std::filesystem::exists(m_store.file));
  EXPECT_FALSE(std::filesystem::exists(local_state()));

  m_protector->fail_protect.reset();
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
  const std::string before = read_file(m_store.file);
  // Now the key exists, so a save has to open it first and fails in unprotect.
  m_protector->fail_unprotect = "keyring locked";
  saved = store::save_auth_store(m_store, Json{{"Alex", 1}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), (qh_auth::AuthError{qh_auth::AuthErrorKind::Key, "keyring locked"}));
  // A locked keyring is a passing state and no damage: the store is not moved aside, and the same
  // accounts are back once the keyring opens.
  EXPECT_EQ(read_file(m_store.file), before);
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
  m_protector->fail_unprotect.reset();
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), (Json{{"Steve", 1}}));
}

TEST_F(StoreTest, FileErrorsOfAWriteLeaveThePreviousFile) {
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
  const std::string before = read_file(m_store.file);

  // The ".tmp" sibling cannot be created: a folder stands there.
  std::filesystem::create_directories(m_store.file.string() + ".tmp/x");
  auto saved = store::save_auth_store(m_store, Json{{"Alex", 1}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().detail.find("open '") != std::string::npos) << saved.error();
  EXPECT_EQ(read_file(m_store.file), before);
  // Cleared away so that the next failure can come from the folder alone.
  std::filesystem::remove_all(m_store.file.string() + ".tmp");

  // The folder of the store cannot be created: a file stands where it belongs.
  store::AccountStore blocked = m_store;
  write_file(m_tmp.path() / "blocker", "x");
  // mkdir below a regular file fails with ENOTDIR whatever rights the user has, which a folder
  // without write permission would not do for root.
  blocked.file = m_tmp.path() / "blocker" / "sub" / ".microsoft_auth.json";
  saved = store::save_auth_store(blocked, Json{{"Alex", 1}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().detail,
            "ENOTDIR: Not a directory (os error 20), mkdir '" + (m_tmp.path() / "blocker" / "sub").string() + "'");
}

// A save merges nothing from a store it cannot read, but it keeps the old bytes under a new name
// so that they can still be recovered. This includes "[1]", which a plain read passes over in
// silence.
TEST_F(StoreTest, DamagedStoreIsMovedAsideBeforeAWrite) {
  const struct {
    std::string name;
    std::string text;  // empty: the file is encrypted under a key that is then lost
    std::string reason;
  } cases[] = {
      {"not JSON", R"({"Steve":{"microsoftAccessToken":"at)", "not JSON"},
      {"array", "[1]", "not a JSON object"},
      {"damaged data", R"({"enc":1,"data":"djEwAAAA"})", "decrypt failed"},
      {"key lost", "", "decrypt failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are removed so that neither a key nor a "corrupt" copy from the previous case
    // is left; exactly one copy is expected below.
    std::filesystem::remove_all(m_store.file.parent_path());
    std::filesystem::remove_all(m_store.key_dir);
    m_log.clear();
    if (c.text.empty()) {
      ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Old", 1}}).has_value());
      // The file stays intact, but the save will have to make a new key, which cannot open it.
      std::filesystem::remove(local_state());
    } else {
      write_file(m_store.file, c.text);
    }
    const std::string old_bytes = read_file(m_store.file);

    ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());

    const auto aside = files_containing(m_store.file.parent_path(), ".microsoft_auth.json.corrupt-");
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(read_file(aside[0]), old_bytes);
    const auto warns = m_log.messages(Level::Warn);
    // One warning, and it names the new path, so a user can find the old file.
    ASSERT_EQ(warns.size(), 1U);
    EXPECT_EQ(warns[0], "[MicrosoftAuth] Auth store could not be read (" + c.reason + "); moved aside to " +
                            aside[0].string());
    EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), (Json{{"Steve", 1}}));
  }
}

TEST_F(StoreTest, DamagedLocalStateIsMovedAsideBeforeANewKey) {
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Old", 1}}).has_value());
  const std::string old_store = read_file(m_store.file);
  const std::string damaged = "{\"os_crypt\":{\"encrypted_key\":";  // torn
  // Torn JSON, in contrast to a readable file with a foreign key, which is not replaced.
  write_file(local_state(), damaged);

  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::Yes), Json::object());
  EXPECT_EQ(read_file(local_state()), damaged);  // a read changes nothing

  m_log.clear();
  // Saving needs a new key. The torn key file is moved aside first, then the old store, which the
  // new key cannot open; the two copies still belong together.
  ASSERT_TRUE(store::save_auth_store(m_store, Json{{"Steve", 1}}).has_value());
  const auto key_aside = files_containing(m_store.key_dir, "Local State.corrupt-");
  ASSERT_EQ(key_aside.size(), 1U);
  EXPECT_EQ(read_file(key_aside[0]), damaged);
  const auto store_aside = files_containing(m_store.file.parent_path(), ".microsoft_auth.json.corrupt-");
  ASSERT_EQ(store_aside.size(), 1U);
  EXPECT_EQ(read_file(store_aside[0]), old_store);
  const auto warns = m_log.messages(Level::Warn);
  // One warning for each file, the key file's first.
  ASSERT_EQ(warns.size(), 2U);
  EXPECT_EQ(warns[0], "[MicrosoftAuth] Key file could not be read (not JSON); moved aside to " + key_aside[0].string());
  EXPECT_EQ(store::load_auth_store(m_store, LockHeld::No), (Json{{"Steve", 1}}));
  EXPECT_EQ(file_mode(local_state()), 0600U);
}

// Three moves in quick succession must end under three different names, or an older copy would be
// lost.
TEST_F(StoreTest, MoveAsideNeverOverwritesAnEarlierCopy) {
  const auto path = m_tmp.path() / "f";
  for (int i = 0; i < 3; ++i) {
    write_file(path, std::to_string(i));
    ASSERT_TRUE(qh_auth::detail::move_aside(path).has_value());
  }
  const auto copies = files_containing(m_tmp.path(), "f.corrupt-");
  ASSERT_EQ(copies.size(), 3U);
  // A set, since the order in which the copies are listed does not matter here; a copy that had
  // been overwritten would be missing from it.
  std::set<std::string> contents;
  for (const auto& copy : copies) contents.insert(read_file(copy));
  EXPECT_EQ(contents, (std::set<std::string>{"0", "1", "2"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
