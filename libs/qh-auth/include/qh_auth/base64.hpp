// Base64 of RFC 4648 (standard alphabet, "=" padding) in three forms: the
// encoder, the strict decoder and the reader of the account store's "data"
// member. (Signatures and keys have a reader that never fails:
// qh_security::decode_signature_base64.)
//
//   encode(bytes("v10"))            -> "djEw"
//   decode_strict("djEw")           -> bytes "v10"
//   decode_strict("djE")            -> Base64Error (padding is required)
//   decode_store_data("dj\nE-w")   -> bytes of "djE+w" completed to "djE+dw==" ...
//
// The store-data reader keeps the letters, digits, "+" and "/", turns the URL-safe
// "-" and "_" into "+" and "/", drops every other character (padding, white
// space, line breaks), drops a last lone character, pads with "=" and decodes
// strictly. Both decoders reject non-zero unused bits in the last group.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh_auth::base64 {

struct Base64Error {
  enum class Kind { InvalidLength, InvalidCharacter, InvalidPadding, NonZeroTrailingBits };
  Kind kind = Kind::InvalidLength;
  std::size_t offset = 0;  // where in the (normalised) text the fault was found

  // "Invalid Base64: length is not a multiple of 4", "... invalid character at offset 5", ...
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Standard alphabet, length a multiple of 4, "=" only as the last one or two
// characters of the text, unused bits of the last group zero.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> decode_strict(std::string_view text);

// The forgiving form described above; fails only on non-zero unused bits.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> decode_store_data(std::string_view text);

}  // namespace qh_auth::base64
