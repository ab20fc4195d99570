// Base64 as the launcher reads signatures and keys, and the standard writer.
//
//   qh_security::decode_base64_lenient("aGk=\n");   // bytes "hi"
//   qh_security::decode_base64_lenient("a-_b");     // read as "a+/b"
//   qh_security::encode_base64({'h', 'i'});         // "aGk="
//
// The lenient reader never fails: it keeps only base64 letters (turning "-" and "_"
// into "+" and "/"), drops a last lone character and ignores leftover bits, so a
// damaged text gives fewer or different bytes, which the signature check then refuses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh_security {

[[nodiscard]] std::vector<std::uint8_t> decode_base64_lenient(std::string_view text);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace qh_security
