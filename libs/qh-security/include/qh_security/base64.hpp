// Base64 as the launcher reads signatures and public keys, and the standard
// writer. (The account store's "data" member has a stricter reader of its
// own: qh_auth::base64::decode_store_data.)
//
//   qh_security::decode_signature_base64("aGk=\n");   // bytes "hi"
//   qh_security::decode_signature_base64("a-_b");      // read as "a+/b"
//   qh_security::encode_base64({'h', 'i'});            // "aGk="
//
// The signature reader never fails: it keeps only base64 letters (turning "-" and "_"
// into "+" and "/"), drops a last lone character and ignores leftover bits, so a
// damaged text gives fewer or different bytes, which the signature check then refuses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qh_base/base64.hpp>

namespace qh_security {

[[nodiscard]] std::vector<std::uint8_t> decode_signature_base64(std::string_view text);
using qh_base::encode_base64;

}  // namespace qh_security
