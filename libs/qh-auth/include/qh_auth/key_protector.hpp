// How the master key of the account store is kept protected for the current
// user. "Local State" holds the protected form; only this user on this machine
// can turn it back into the key.
//
//   auto protector = qh_auth::keys::make_system_key_protector(paths.data_dir);
//   auto blob = protector->protect(key.view());     // stored after the "QHKP1" prefix
//   auto key2 = protector->unprotect(*blob);        // the same 32 bytes
//
// The system protector keeps a wrapping key in the Secret Service (the desktop
// keyring) when one is reachable; otherwise in a key file readable only by the
// user (mode 0600) in the key folder, and says so once in the log at WARN.
// Tests use FakeKeyProtector (fake_key_protector.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qh_auth/error.hpp>
#include <qh_auth/secret_bytes.hpp>

namespace qh_auth::keys {

// The prefix of the protected key in "Local State" on this system. The 1.x
// launcher on Windows wrote "DPAPI" there; such a key cannot be unprotected here.
inline constexpr std::string_view k_key_prefix = "QHKP1";
inline constexpr std::string_view k_windows_key_prefix = "DPAPI";

class KeyProtector {
 public:
  virtual ~KeyProtector() = default;

  // The protected form of key (without the prefix), or a Key error.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, AuthError> protect(
      std::span<const std::uint8_t> key) = 0;

  // The key back from its protected form, or a Key error.
  [[nodiscard]] virtual std::expected<SecretBytes, AuthError> unprotect(std::span<const std::uint8_t> blob) = 0;
};

// Where the system protector keeps wrapping keys by id; the Secret Service
// form lives in its own file and is absent when no keyring is reachable.
class SecretVault {
 public:
  virtual ~SecretVault() = default;
  // Stores secret under id; a Key error when the keyring refuses.
  [[nodiscard]] virtual std::expected<void, AuthError> store(std::string_view id,
                                                             std::span<const std::uint8_t> secret) = 0;
  // The secret stored under id, or a Key error (also when there is none).
  [[nodiscard]] virtual std::expected<SecretBytes, AuthError> lookup(std::string_view id) = 0;
};

// The Secret Service through libsecret, or nullptr when no session bus is there.
[[nodiscard]] std::unique_ptr<SecretVault> connect_secret_service();

// Protector over a vault (nullptr: none reachable) with the key-file fallback
// at key_file. Blobs name their method, so a key made with the key file still
// opens when a keyring appears later, and the other way round fails clearly.
[[nodiscard]] std::shared_ptr<KeyProtector> make_key_protector(std::unique_ptr<SecretVault> vault,
                                                               std::filesystem::path key_file);

// make_key_protector(connect_secret_service(), key_dir / "Local State.key").
[[nodiscard]] std::shared_ptr<KeyProtector> make_system_key_protector(const std::filesystem::path& key_dir);

}  // namespace qh_auth::keys
