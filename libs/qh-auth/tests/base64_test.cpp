/*
 * Pins down the two Base64 decoders against each other. The strict one must name the exact reason
 * for each refusal, while the lenient one must repair white space, padding, the URL-safe alphabet
 * and stray characters before decoding. The last test marks the limit of that repair: non-zero
 * unused bits are an error in both.
 */
#include <qh_auth/base64.hpp>

#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_auth::base64::Base64Error;
using qh_auth::base64::decode_store_data;
using qh_auth::base64::decode_strict;
using qh_auth::base64::encode;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The last case covers bytes above 0x7F: ff fe fd splits into the 6-bit values 63, 63, 59, 61,
// which are "//79".
TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const struct {
    std::string plain;
    std::string encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(encode(c.plain), c.encoded);
    auto decoded = decode_strict(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text_of(*decoded), c.plain);
  }
}

// The kinds also fix the order of the checks: "Zm9v\n" has five characters and fails on length,
// while "Zm\n9" has four and gets as far as the character check.
TEST(Base64, StrictDecoderRejectsWhatTheLenientOneRepairs) {
  using Kind = Base64Error::Kind;
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {"Zm9", Kind::InvalidLength},           // padding required
      {"Zm9v\n", Kind::InvalidLength},        // no white space
      {"Zm-v", Kind::InvalidCharacter},       // URL-safe alphabet
      {"Zm\n9", Kind::InvalidCharacter},
      {"Z===", Kind::InvalidPadding},
      {"Zm=v", Kind::InvalidPadding},         // "=" inside
      {"Zh==", Kind::NonZeroTrailingBits},    // "f" is "Zg=="; "h" sets an unused bit
      {"Zm9=", Kind::NonZeroTrailingBits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_strict(c.text);
    // ASSERT rather than EXPECT, because error() must not be read from a result that holds a
    // value.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_FALSE(decoded.error().to_string().empty());
  }
}

// In "Zm9vY" the lone "Y" carries 6 bits, too few for a byte, so it is dropped and "foo" remains.
TEST(Base64, LenientDecoderNormalisesBeforeDecodingStrictly) {
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\n", "foobar"},          // line breaks anywhere
      {" Zm 9v\tYm Fy ", "foobar"},           // white space anywhere
      {"Zm9vYg", "foob"},                      // padding missing
      {"Zm9vYg=", "foob"},                     // padding short
      {"Zm9vYg====", "foob"},                  // padding long
      {"Zm=9vYmFy", "foobar"},                 // "=" in the middle is dropped
      {"__79", "\xff\xfe\xfd"},               // URL-safe "_" is "/"
      {"-_-_", "\xfb\xff\xbf"},               // URL-safe "-" is "+"
      {"Zm9vY", "foo"},                        // a last lone character is dropped
      {"Zm9v*Y!m#F$y", "foobar"},             // other characters are dropped
      {"", ""},
      {"====", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_store_data(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(text_of(*decoded), c.plain);
  }
}

// "Zm9" is padded to "Zm9=", where "9" is 61, binary 111101: its last two bits belong to no byte
// and are 01. The valid spelling of "fo" ends in "8", 111100.
TEST(Base64, LenientDecoderStillRejectsNonZeroUnusedBits) {
  for (const std::string text : {"Zh", "Zh==", "Zm9", "Zm9\n"}) {
    SCOPED_TRACE(text);
    auto decoded = decode_store_data(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, Base64Error::Kind::NonZeroTrailingBits);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
