// A key protector for tests: protection is reversible without any keyring,
// and either direction can be told to fail.
//
//   auto fake = std::make_shared<qh_auth::keys::FakeKeyProtector>();
//   store.key_protector = fake;
//   fake->fail_unprotect = "keyring locked";   // the next unprotect fails with this text
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <qh_auth/error.hpp>
#include <qh_auth/key_protector.hpp>

namespace qh_auth::keys {

class FakeKeyProtector final : public KeyProtector {
 public:
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, AuthError> protect(
      std::span<const std::uint8_t> key) override;
  [[nodiscard]] std::expected<SecretBytes, AuthError> unprotect(std::span<const std::uint8_t> blob) override;

  std::optional<std::string> fail_protect;    // while set, every protect fails: a Key error with this text
  std::optional<std::string> fail_unprotect;  // while set, every unprotect fails: a Key error with this text
  std::atomic<int> protect_calls = 0;
  std::atomic<int> unprotect_calls = 0;
};

}  // namespace qh_auth::keys
