// The pieces of the store file's encrypted form, shared by the store and its
// tests: the blob with a given nonce, the file text around it, and moving a
// damaged file aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qh_auth/error.hpp>
#include <qh_auth/secret_bytes.hpp>

namespace qh_auth::detail {

inline constexpr std::string_view k_blob_version = "v10";

// "v10" + nonce + AES-256-GCM(key, nonce, plaintext) + tag, or "encrypt".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AuthError> encrypt_store_data_with_nonce(
    const SecretBytes& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext);

// {"enc":1,"data":"<Base64 of blob>"}
[[nodiscard]] std::string store_file_text(std::span<const std::uint8_t> blob);

// Renames path to path + ".corrupt-<UTC time>" (never over an existing file)
// and gives the new path, or the display text of the file error.
[[nodiscard]] std::expected<std::filesystem::path, AuthError> move_aside(const std::filesystem::path& path);

}  // namespace qh_auth::detail
