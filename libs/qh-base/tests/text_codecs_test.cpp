// hex.hpp, percent.hpp and base64.hpp: the byte-to-text forms.
#include "qh_base/base64.hpp"
#include "qh_base/hex.hpp"
#include "qh_base/percent.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

TEST(Hex, BytesInEitherCase) {
  // The length is given because the first byte is zero, which would end a plain C string at once.
  const std::string bytes("\x00\x0F\xA5\xFF", 4);
  EXPECT_EQ(qh_base::to_hex(bytes), "000fa5ff");
  EXPECT_EQ(qh_base::to_hex(bytes, qh_base::HexCase::Upper), "000FA5FF");
  EXPECT_EQ(qh_base::to_hex(std::string_view()), "");
  // Existing text stays in front, so a caller can write its own prefix, here a backslash and x.
  std::string out = "\\x";
  qh_base::append_hex(out, 0x1B);
  EXPECT_EQ(out, "\\x1b");
}

TEST(PercentEncode, KeptSetAndSpaceRule) {
  // The caller's predicate decides which bytes stay as they are; it sees single bytes, so é is
  // judged and encoded as C3 and A9 separately. How a space is written is a separate argument.
  const auto unreserved = [](unsigned char c) {
    return qh_base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  };
  const struct {
    std::string text;
    qh_base::SpaceAs space;
    std::string encoded;
  } cases[] = {
      {"", qh_base::SpaceAs::Percent, ""},
      {"a-b.c_d~", qh_base::SpaceAs::Percent, "a-b.c_d~"},
      {"a b&c=d/é", qh_base::SpaceAs::Percent, "a%20b%26c%3Dd%2F%C3%A9"},
      {"a b+c", qh_base::SpaceAs::Plus, "a+b%2Bc"},
      {std::string("\0\x7F\xFF", 3), qh_base::SpaceAs::Plus, "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qh_base::percent_encode(c.text, unreserved, c.space), c.encoded);
  }
  // A different predicate lets the slash through, which keeps path separators intact while the
  // space is still encoded.
  EXPECT_EQ(qh_base::percent_encode("a/b c", [](unsigned char c) { return c == '/' || qh_base::is_ascii_alnum(c); }),
            "a/b%20c");
}

TEST(EncodeUriComponent, KeepsUnreservedBytes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"My Mod+1.jar", "My%20Mod%2B1.jar"},
      {"a/b", "a%2Fb"},
      {"é", "%C3%A9"},
      {"azAZ09-_.!~*'()", "azAZ09-_.!~*'()"},
      {"", ""},
      {std::string("\0", 1), "%00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(qh_base::encode_uri_component(c.in), c.out);
  }
}

TEST(Base64, EncodesWithPadding) {
  // One byte fills two letters and needs two padding signs, two bytes need one, three need none.
  // FB FF BF splits into 62, 63, 62, 63 and so covers both non-alphanumeric letters.
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"h", "aA=="}, {"hi", "aGk="}, {"hi!", "aGkh"}, {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(qh_base::encode_base64(c.bytes), c.text);
  }
}

TEST(Base64, LetterValuesAndBits) {
  EXPECT_EQ(qh_base::base64_value('A'), 0);
  EXPECT_EQ(qh_base::base64_value('z'), 51);
  EXPECT_EQ(qh_base::base64_value('9'), 61);
  EXPECT_EQ(qh_base::base64_value('+'), 62);
  EXPECT_EQ(qh_base::base64_value('/'), 63);
  // Padding has no value, just like foreign characters. '\xC3' is negative where char is signed,
  // which would break a table lookup that used it directly as an index.
  for (const char c : {'=', '-', '_', ' ', '\xC3', '\0'}) EXPECT_EQ(qh_base::base64_value(c), -1) << int(c);
  EXPECT_EQ(qh_base::base64_value('-', qh_base::Base64Letters::AlsoUrlSafe), 62);
  EXPECT_EQ(qh_base::base64_value('_', qh_base::Base64Letters::AlsoUrlSafe), 63);
  EXPECT_EQ(qh_base::base64_value('=', qh_base::Base64Letters::AlsoUrlSafe), -1);

  const auto decode = [](std::string_view text, bool& zero) {
    std::vector<std::uint8_t> out;
    // The bit state must live across the whole text, since a byte's bits are spread over
    // neighbouring letters.
    qh_base::Base64Bits bits;
    for (const char c : text) bits.push(qh_base::base64_value(c), out);
    zero = bits.leftover_is_zero();
    return std::string(out.begin(), out.end());
  };
  bool zero = false;
  // Three letters carry 18 bits: two bytes and two bits over. Here k is 36 (100100), leaving 00; l
  // below is 37 (100101), leaving 01, yet both decode to the same bytes.
  EXPECT_EQ(decode("aGk", zero), "hi");
  EXPECT_TRUE(zero);
  EXPECT_EQ(decode("aGl", zero), "hi");  // the last letter's two low bits are left over, not zero
  EXPECT_FALSE(zero);
  // Four letters make exactly 24 bits, and having nothing left over counts as zero.
  EXPECT_EQ(decode("aGkh", zero), "hi!");
  EXPECT_TRUE(zero);
}

}  // namespace

}  // namespace QH_TEST_FILE
