/*
 * Derives a version 3 UUID from the MD5 of prefix plus name, so equal inputs give equal ids.
 */
#include <qh_game/uuid.hpp>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <qh_base/hex.hpp>

namespace qh_game::uuid {

std::string player_uuid(std::string_view prefix, std::string_view name) {
  std::string input;
  input.reserve(prefix.size() + name.size());
  input.append(prefix).append(name);

  std::array<unsigned char, 16> d{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), d.data(), &length, EVP_md5(), nullptr);
  // Byte 6 gets the version 3 in its high half; byte 8 gets the top bits 10, so its first digit is
  // 8, 9, a or b.
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x30);
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);

  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    qh_base::append_hex(out, d[i]);
  }
  return out;
}

}  // namespace qh_game::uuid
