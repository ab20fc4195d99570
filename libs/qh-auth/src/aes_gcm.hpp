// AES-256-GCM sealing and opening with a 12-byte nonce and a 16-byte tag
// (OpenSSL 3 EVP), and bytes from the system random generator.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace qh_auth::detail {

inline constexpr std::size_t k_gcm_key_size = 32;
inline constexpr std::size_t k_gcm_nonce_size = 12;
inline constexpr std::size_t k_gcm_tag_size = 16;

enum class GcmFailure { Failed, TagMismatch };

// Ciphertext followed by the tag; the key must be 32 bytes, the nonce 12.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, GcmFailure> gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad = {});

// The plaintext when the tag (last 16 bytes of sealed) matches, compared in constant time.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, GcmFailure> gcm_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad = {});

// Fills out from the system random generator; false when it fails.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace qh_auth::detail
