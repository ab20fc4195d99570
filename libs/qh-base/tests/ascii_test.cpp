/*
 * Checks the ASCII character classes, the hex digit values and the case-insensitive comparisons.
 * The class tests go through all 256 byte values, so a byte accepted by mistake shows up as well
 * as one left out.
 */
#include "qh_base/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

TEST(Ascii, ClassesCoverAsciiOnly) {
  // Each class, by the characters it holds among all 256 bytes.
  const struct {
    const char* name;
    bool (*test)(char32_t) noexcept;
    // In ascending byte order, because the loop below collects the matches from 0 to 255: digits,
    // then upper case, then lower case.
    std::string members;
  } classes[] = {
      {"digit", qh_base::is_ascii_digit, "0123456789"},
      {"upper", qh_base::is_ascii_upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"lower", qh_base::is_ascii_lower, "abcdefghijklmnopqrstuvwxyz"},
      {"alpha", qh_base::is_ascii_alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"alnum", qh_base::is_ascii_alnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"hex", qh_base::is_ascii_hex_digit, "0123456789ABCDEFabcdef"},
      {"space", qh_base::is_ascii_space, "\t\n\v\f\r "},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    std::string seen;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);  // bytes from 0x80 are negative chars
      // Where char is signed, 0x80 reaches the char32_t parameter as 0xFFFFFF80 from a char but as
      // 0x80 from an unsigned char. Both must get the same answer.
      EXPECT_EQ(c.test(byte), c.test(static_cast<unsigned char>(b))) << b;
      if (c.test(byte)) seen += byte;
    }
    EXPECT_EQ(seen, c.members);
  }
  EXPECT_FALSE(qh_base::is_ascii_digit(U'٣'));  // an Arabic-Indic digit is not ASCII
  EXPECT_FALSE(qh_base::is_ascii_alpha(-1));    // a parser's end of input
}

TEST(Ascii, ControlsAreC0AndDelete) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(qh_base::is_ascii_control(static_cast<char>(b)), b < 0x20 || b == 0x7F);
  }
}

TEST(Ascii, HexDigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Runs parallel to `digits`, so 10 to 15 appear twice, once for each letter case.
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(qh_base::hex_digit_value(digits[i]), values[i]) << digits[i];
}

TEST(Ascii, CaseRulesChangeOnlyAsciiLetters) {
  EXPECT_EQ(qh_base::ascii_lower("HTTPS://Host/ÄÖ"), "https://host/ÄÖ");
  EXPECT_TRUE(qh_base::iequals("Content-Type", "content-TYPE"));
  // In UTF-8 these are C3 84 and C3 A4, which differ only in bit 0x20, as "A" and "a" do. A
  // comparison that ignored that bit in every byte would wrongly match them.
  EXPECT_FALSE(qh_base::iequals("Ä", "ä"));
  EXPECT_FALSE(qh_base::iequals("abc", "ab"));
  EXPECT_TRUE(qh_base::istarts_with("Java.exe", "JAVA"));
  // A text shorter than the prefix does not match, even though all it has agrees.
  EXPECT_FALSE(qh_base::istarts_with("ja", "java"));
  EXPECT_TRUE(qh_base::iends_with("skin.PNG", ".png"));
  EXPECT_FALSE(qh_base::iends_with("png", ".png"));
}

}  // namespace

}  // namespace QH_TEST_FILE
