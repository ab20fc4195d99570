/*
 * A key protector for tests with reversible, keyless wrapping: what protect inverts behind a
 * marker byte, unprotect inverts back. Both count the call before looking at their preset failure,
 * so failed calls are counted too.
 */
#include <qh_auth/fake_key_protector.hpp>

namespace qh_auth::keys {
namespace {

// The fake's "protection": a marker and the key with every byte inverted.
constexpr std::uint8_t k_marker = 'T';

}  // namespace

std::expected<std::vector<std::uint8_t>, AuthError> FakeKeyProtector::protect(std::span<const std::uint8_t> key) {
  ++protect_calls;
  if (fail_protect) return auth_error(AuthErrorKind::Key, *fail_protect);
  std::vector<std::uint8_t> blob{k_marker};
  for (const std::uint8_t b : key) blob.push_back(static_cast<std::uint8_t>(~b));
  return blob;
}

std::expected<SecretBytes, AuthError> FakeKeyProtector::unprotect(std::span<const std::uint8_t> blob) {
  ++unprotect_calls;
  if (fail_unprotect) return auth_error(AuthErrorKind::Key, *fail_unprotect);
  if (blob.empty() || blob[0] != k_marker) return auth_error(AuthErrorKind::Key, "not a test key");
  // The marker takes one byte, so a 33-byte blob gives a 32-byte key. The emptiness check above
  // keeps the subtraction from wrapping.
  SecretBytes key(blob.size() - 1);
  for (std::size_t i = 1; i < blob.size(); ++i) key.span()[i - 1] = static_cast<std::uint8_t>(~blob[i]);
  return key;
}

}  // namespace qh_auth::keys
