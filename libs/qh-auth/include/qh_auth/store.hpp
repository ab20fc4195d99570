// The account store: the Microsoft and Minecraft tokens of every player who
// signed in on this machine, in ".microsoft_auth.json" in the home folder,
// encrypted at rest with AES-256-GCM under a master key that "Local State" in
// the data folder keeps protected for the current user.
//
//   qh_auth::store::AccountStore store;                 // built once by the core
//   store.file = paths.home_dir / ".microsoft_auth.json";
//   store.key_dir = paths.data_dir;
//   store.key_protector = qh_auth::keys::make_system_key_protector(paths.data_dir);
//   store.http_client = api_context.client;              // follows redirects
//   store.chain = config.microsoft_sign_in;
//
//   auto held = co_await store.lock->lock();             // read-modify-write under the lock
//   Json accounts = load_auth_store(store, LockHeld::Yes);
//   accounts["Steve"] = record;
//   if (auto ok = save_auth_store(store, accounts); !ok) { /* ok.error().detail: a text */ }
//
// File text: {"enc":1,"data":"<Base64 of "v10" + nonce(12) + ciphertext + tag(16)>"}
// Reading never fails (an empty object and a log line); writing gives an
// AuthError (Key, Crypto or Storage) with the text below. A store file or
// "Local State" that cannot be read, decrypted or parsed is moved aside
// ("<name>.corrupt-<UTC time>") before a write replaces it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <qh_auth/cancel_flag.hpp>
#include <qh_auth/error.hpp>
#include <qh_auth/chain_config.hpp>
#include <qh_auth/key_protector.hpp>
#include <qh_auth/secret_bytes.hpp>
#include <qh_rt/mutex.hpp>

namespace qh_http {
class HttpClient;
}

namespace qh_auth::store {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view k_store_file_name = ".microsoft_auth.json";
inline constexpr std::string_view k_key_file_name = "Local State";

struct AccountStore {
  std::filesystem::path file;     // home_dir / ".microsoft_auth.json"
  std::filesystem::path key_dir;  // data_dir, the folder of "Local State"
  std::chrono::milliseconds callback_timeout{30000};
  // The core's HTTP client that follows redirects; every request of the token chain.
  std::shared_ptr<qh_http::HttpClient> http_client;
  // Where the token chain's requests go (qh_core::CoreConfig::microsoft_sign_in).
  chain::ChainConfig chain;
  // Set by the player's "stop", cleared by each sign-in; the core makes it a
  // child of its own token so that its exit ends a sign-in's wait too.
  std::shared_ptr<CancelFlag> cancel_flag = std::make_shared<CancelFlag>();
  std::shared_ptr<keys::KeyProtector> key_protector;  // make_system_key_protector(key_dir) in the launcher
  // Held around every read-modify-write (save after sign-in, refresh, logout);
  // copies of the store share it.
  std::shared_ptr<qh_rt::AsyncMutex> lock = std::make_shared<qh_rt::AsyncMutex>();
  // Milliseconds since 1970 for expiry times; empty: the system clock. Tests set their own.
  std::function<std::uint64_t()> clock;
};

// Whether the caller holds the store's lock. A plain-text store met by a read
// is rewritten encrypted only under the lock: with No, the read takes the lock
// when it is free (and reads the file again under it), else it leaves the file.
enum class LockHeld { No, Yes };

enum class CreateKey { No, Yes };

// The 32-byte master key kept in key_dir/"Local State", created and written
// there first when create is Yes and none exists. Errors (Key unless said): the Base64 decoder's
// text, "no QHKP1 prefix", a Windows key ("... protected by Windows (DPAPI) ..."),
// the protector's text, "key is not 32 bytes", "no os_crypt.encrypted_key",
// or (Storage) the display text of a file error.
[[nodiscard]] std::expected<SecretBytes, AuthError> load_or_create_master_key(const std::filesystem::path& key_dir,
                                                                               CreateKey create,
                                                                               keys::KeyProtector& protector);

// The accounts object in JavaScript key order; empty (and a log line) when the
// file is missing, not JSON, or cannot be decrypted.
[[nodiscard]] Json load_auth_store(const AccountStore& store, LockHeld lock_held);

// Replaces the store file with the encrypted form of accounts.
[[nodiscard]] std::expected<void, AuthError> save_auth_store(const AccountStore& store, const Json& accounts);

// "v10" + nonce + ciphertext + tag, or Crypto "encrypt". The key is wiped afterwards.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AuthError> encrypt_store_data(
    SecretBytes key, std::span<const std::uint8_t> plaintext);

// The plaintext, or Crypto "Ciphertext does not appear to be encrypted." / "Error while
// decrypting the ciphertext provided to safeStorage.decryptString.". The key is wiped afterwards.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AuthError> decrypt_store_data(
    SecretBytes key, std::span<const std::uint8_t> blob);

// The Base64 of the "data" member (base64::decode_store_data); the error is Crypto with the decoder's text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AuthError> decode_store_data_base64(std::string_view text);

// The members of accounts in the order a JavaScript engine enumerates them:
// array-index names by value, then the others in their order.
[[nodiscard]] Json js_key_order(const Json& accounts);

}  // namespace qh_auth::store
