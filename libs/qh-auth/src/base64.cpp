/*
 * Forwards encoding to the shared Base64 codec, while decoding is done here and reports what is
 * wrong and at which offset. Lenient decoding rewrites its input to padded standard Base64 and
 * then runs the strict decoder on it.
 */
#include <qh_auth/base64.hpp>

#include <qh_base/base64.hpp>

#include <fmt/format.h>

namespace qh_auth::base64 {
std::string Base64Error::to_string() const {
  switch (kind) {
    case Kind::InvalidLength: return "Invalid Base64: length is not a multiple of 4";
    case Kind::InvalidCharacter: return fmt::format("Invalid Base64: invalid character at offset {}", offset);
    case Kind::InvalidPadding: return fmt::format("Invalid Base64: invalid padding at offset {}", offset);
    case Kind::NonZeroTrailingBits: return fmt::format("Invalid Base64: non-zero trailing bits at offset {}", offset);
  }
  return "Invalid Base64";
}

std::string encode(std::span<const std::uint8_t> bytes) { return qh_base::encode_base64(bytes); }

std::string encode(std::string_view bytes) { return qh_base::encode_base64(bytes); }

std::expected<std::vector<std::uint8_t>, Base64Error> decode_strict(std::string_view text) {
  using Kind = Base64Error::Kind;
  if (text.size() % 4 != 0) return std::unexpected(Base64Error{Kind::InvalidLength, text.size()});
  std::size_t padding = 0;
  // At most two trailing "=" are taken as padding; a third stays among the data and fails below,
  // so "A===" gives InvalidPadding at offset 1.
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  qh_base::Base64Bits bits;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = qh_base::base64_value(text[i]);
    if (v < 0) {
      return std::unexpected(Base64Error{text[i] == '=' ? Kind::InvalidPadding : Kind::InvalidCharacter, i});
    }
    bits.push(v, out);
  }
  // A group of 4 with two "=" carries 12 bits (4 unused), with one "=" 18 bits (2 unused).
  if (!bits.leftover_is_zero()) {
    return std::unexpected(Base64Error{Kind::NonZeroTrailingBits, data_chars - 1});
  }
  return out;
}

// Characters outside both alphabets, "=" included, are dropped and the padding is rebuilt, but the
// unused bits must still be zero.
std::expected<std::vector<std::uint8_t>, Base64Error> decode_store_data(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size() + 3);
  for (const char c : text) {
    if (c == '-') {
      normalised.push_back('+');
    } else if (c == '_') {
      normalised.push_back('/');
    } else if (qh_base::base64_value(c) >= 0) {
      normalised.push_back(c);
    }
  }
  // A lone last character carries only 6 bits, too few for a byte: "Zm9v-" becomes "Zm9v+" and
  // then "Zm9v".
  if (normalised.size() % 4 == 1) normalised.pop_back();
  while (normalised.size() % 4 != 0) normalised.push_back('=');
  return decode_strict(normalised);
}

}  // namespace qh_auth::base64
