/*
 * Pins down the encrypted form of the account store byte for byte. With a fixed key and nonce the
 * result must equal a text computed by another implementation; with the public call two results
 * must differ and still decrypt to the same accounts. The remaining tests cover damaged blobs and
 * the Base64 variants a reader has to accept. A change that breaks the exact comparison would also
 * leave files already written unreadable.
 */
#include <qh_auth/store.hpp>

#include <array>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include <qh_auth/base64.hpp>

#include "store_format.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_auth::SecretBytes;
namespace store = qh_auth::store;

SecretBytes fixed_key() {
  std::array<std::uint8_t, 32> key{};
  std::iota(key.begin(), key.end(), std::uint8_t{0});  // 00 01 .. 1f
  return SecretBytes(key);
}

std::array<std::uint8_t, 12> fixed_nonce() {
  std::array<std::uint8_t, 12> nonce{};
  std::iota(nonce.begin(), nonce.end(), std::uint8_t{0xA0});  // a0 a1 .. ab
  return nonce;
}

// A view and no copy: the text has to outlive the span, which the constants here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Dereferences the result unchecked, so it is meant for valid, padded Base64 constants.
std::vector<std::uint8_t> blob_of(std::string_view base64) { return *qh_auth::base64::decode_strict(base64); }

constexpr std::string_view k_accounts =
    R"({"Steve":{"microsoftAccessToken":"at-1","microsoftRefreshToken":"rt-1","minecraftAccessToken":"mc-1",)"
    R"("expiresAt":1700000000000,"profile":{"id":"abc","name":"Steve"}}})";

// Computed independently (AES-256-GCM of a second implementation) for key 00..1f and nonce a0..ab.
constexpr std::string_view k_file_text =
    R"({"enc":1,"data":"djEwoKGio6SlpqeoqaqrnTovWSC9Z51YHqW+bhmysQPDP2TT1CEJ731y6RTOGyPoVCaLghNxEX3xbat7FfCWIW8ULQSifw0pCmQ1wR6nipbO8UIBh8jCmYuRfey8rdy5SsjHoLLqLoEeW/SToG/57KkaiS+M6uPusnQ19smZCh5hVp7uBasMH//ulIRl3m+1Y98Zui7lNQ0i3OJ2aKv06bvOSZLylO2QqJ/PjZRATrB9PczLF1kO7rGuNYe0pCEqgyeS6qw="})";

TEST(StoreCrypto, FixedKeyAndNonceGiveTheExactFileText) {
  auto blob = qh_auth::detail::encrypt_store_data_with_nonce(fixed_key(), fixed_nonce(), bytes_of(k_accounts));
  ASSERT_TRUE(blob.has_value());
  // The layout is a 3-byte prefix, the 12-byte nonce, the ciphertext, as long as the plaintext,
  // and the 16-byte GCM tag.
  ASSERT_EQ(blob->size(), 3 + 12 + k_accounts.size() + 16);
  EXPECT_EQ(std::string(blob->begin(), blob->begin() + 3), "v10");
  EXPECT_EQ(qh_auth::detail::store_file_text(*blob), k_file_text);

  // The public decrypt takes no nonce: it reads it from the blob.
  auto plaintext = store::decrypt_store_data(fixed_key(), *blob);
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()), k_accounts);
}

// Using a nonce twice under one key breaks GCM, so the public call must not repeat it. Equal input
// giving different blobs shows the fresh nonce.
TEST(StoreCrypto, EncryptDrawsAFreshNonceEveryTime) {
  auto a = store::encrypt_store_data(fixed_key(), bytes_of(k_accounts));
  auto b = store::encrypt_store_data(fixed_key(), bytes_of(k_accounts));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*store::decrypt_store_data(fixed_key(), *a), *store::decrypt_store_data(fixed_key(), *b));
}

TEST(StoreCrypto, DecryptErrorsAndTheSmallestBlob) {
  const std::string not_encrypted = "Ciphertext does not appear to be encrypted.";
  const std::string bad_tag = "Error while decrypting the ciphertext provided to safeStorage.decryptString.";

  // Empty plaintext under the fixed key and nonce: exactly 31 bytes.
  const auto empty_blob = blob_of("djEwoKGio6SlpqeoqaqrXGmWJa9Lk6D4IgoqYRnF0A==");
  // 3 + 12 + 0 + 16 = 31, the smallest blob that can be valid.
  ASSERT_EQ(empty_blob.size(), 31U);
  auto empty = store::decrypt_store_data(fixed_key(), empty_blob);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto tampered = blob_of("djEwoKGio6SlpqeoqaqrnTovWSC9Z51YHqW+bhmysQPDP2TT1CEJ731y6RTOGyPoVCaLghNxEX3xbat7FfCWIW8ULQSifw0pCmQ1wR6nipbO8UIBh8jCmYuRfey8rdy5SsjHoLLqLoEeW/SToG/57KkaiS+M6uPusnQ19smZCh5hVp7uBasMH//ulIRl3m+1Y98Zui7lNQ0i3OJ2aKv06bvOSZLylO2QqJ/PjZRATrB9PczLF1kO7rGuNYe0pCEqgyeS6qw=");
  // Bytes 0 to 14 are prefix and nonce, so byte 20 lies in the ciphertext; one flipped bit must
  // fail the tag check.
  tampered[20] ^= 1;
  auto wrong_key = fixed_key();
  wrong_key.span()[0] ^= 1;

  // Two kinds of failure. A blob shorter than 31 bytes or without "v10" is turned away by its
  // form, so 30 bytes give the first error. One of the right form with a changed tag, ciphertext
  // or key gives the second, which does not tell which of them was wrong.
  const struct {
    std::string name;
    std::vector<std::uint8_t> blob;
    SecretBytes key;
    std::string error;
  } cases[] = {
      {"30 bytes", std::vector<std::uint8_t>(empty_blob.begin(), empty_blob.begin() + 30), fixed_key(), not_encrypted},
      {"empty", {}, fixed_key(), not_encrypted},
      {"no v10", [&] { auto b = empty_blob; b[2] = '1'; return b; }(), fixed_key(), not_encrypted},
      {"tag changed", [&] { auto b = empty_blob; b[30] ^= 0x80; return b; }(), fixed_key(), bad_tag},
      {"ciphertext changed", tampered, fixed_key(), bad_tag},
      {"other key", empty_blob, wrong_key, bad_tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = store::decrypt_store_data(c.key, c.blob);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail, c.error);
  }
}

TEST(StoreCrypto, DataTextDecodesLenientlyToTheSameBlob) {
  const std::string data = "djEwoKGio6SlpqeoqaqrXGmWJa9Lk6D4IgoqYRnF0A==";
  const auto expected = blob_of(data);
  const std::string url_safe_unpadded = "djEwoKGio6SlpqeoqaqrXGmWJa9Lk6D4IgoqYRnF0A";
  // The same text broken by both kinds of line end, with one more after the padding.
  const std::string split = "djEwoKGio6Slpqeo\nqaqrXGmWJa9Lk6D4\r\nIgoqYRnF0A==\n";
  for (const auto& text : {url_safe_unpadded, split}) {
    SCOPED_TRACE(text);
    auto decoded = store::decode_store_data_base64(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, expected);
  }
  // '-' and '_' are the URL-safe forms of '+' and '/'.
  EXPECT_EQ(*store::decode_store_data_base64("-_-_"), blob_of("+/+/"));
  // Missing padding is allowed, left-over bits are not: two characters carry 12 bits, 8 make a
  // byte, and the other 4 must be zero. 'h' is 33, binary 100001, and leaves 0001.
  EXPECT_FALSE(store::decode_store_data_base64("Zh").has_value());
}

}  // namespace

}  // namespace QH_TEST_FILE
