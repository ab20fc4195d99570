#include <qh_auth/base64.hpp>

#include <qh_security/base64.hpp>

#include <array>

#include <fmt/format.h>

namespace qh_auth::base64 {
namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    values[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> k_values = make_values();

}  // namespace

std::string Base64Error::to_string() const {
  switch (kind) {
    case Kind::InvalidLength: return "Invalid Base64: length is not a multiple of 4";
    case Kind::InvalidCharacter: return fmt::format("Invalid Base64: invalid character at offset {}", offset);
    case Kind::InvalidPadding: return fmt::format("Invalid Base64: invalid padding at offset {}", offset);
    case Kind::NonZeroTrailingBits: return fmt::format("Invalid Base64: non-zero trailing bits at offset {}", offset);
  }
  return "Invalid Base64";
}

std::string encode(std::span<const std::uint8_t> bytes) { return qh_security::encode_base64(bytes); }

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode_strict(std::string_view text) {
  using Kind = Base64Error::Kind;
  if (text.size() % 4 != 0) return std::unexpected(Base64Error{Kind::InvalidLength, text.size()});
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = k_values[c];
    if (v < 0) {
      return std::unexpected(Base64Error{c == '=' ? Kind::InvalidPadding : Kind::InvalidCharacter, i});
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // A group of 4 with two "=" carries 12 bits (4 unused), with one "=" 18 bits (2 unused).
  if (bits > 0 && (acc & ((1U << bits) - 1)) != 0) {
    return std::unexpected(Base64Error{Kind::NonZeroTrailingBits, data_chars - 1});
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode_store_data(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size() + 3);
  for (const char c : text) {
    if (c == '-') {
      normalised.push_back('+');
    } else if (c == '_') {
      normalised.push_back('/');
    } else if (c != '=' && k_values[static_cast<unsigned char>(c)] >= 0) {
      normalised.push_back(c);
    }
  }
  if (normalised.size() % 4 == 1) normalised.pop_back();
  while (normalised.size() % 4 != 0) normalised.push_back('=');
  return decode_strict(normalised);
}

}  // namespace qh_auth::base64
