/*
 * Checks helpers that work on UTF-8 text by code point: stepping, trimming, truncating and
 * lower-casing. Inputs and results stay UTF-8 even where the limit is counted in UTF-16 units.
 * Damaged input is stepped through with replacement characters instead of stopping the walk.
 */
#include "qh_base/unicode.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using namespace qh_base::unicode;

TEST(Unicode, CodePointsStepOverBadBytesOneAtATime) {
  const std::string text = "a\xC3\xA9\xFF\xE2\x80";  // a, é, a stray byte, a cut sequence
  std::vector<char32_t> seen;
  // The call itself moves `at` forward, by one for a bad byte, which is what ends this loop.
  for (std::size_t at = 0; at < text.size();) seen.push_back(next_code_point(text, at));
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  a b\t\n", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},             // U+3000, U+00A0
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {"\xE2\x80\xA8\xC2\x85", ""},               // U+2028, U+0085
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(Unicode, TruncateUtf16CountsSurrogatePairs) {
  const std::string text199(199, 'a');
  // The emoji takes two units, 199 + 2 = 201, so a limit of 200 drops it whole instead of
  // splitting the pair.
  EXPECT_EQ(truncate_utf16(text199 + "\U0001F600", 200), text199);
  EXPECT_EQ(truncate_utf16(text199 + "\U0001F600", 201), text199 + "\U0001F600");
  EXPECT_EQ(truncate_utf16("жж", 1), "ж");
  EXPECT_EQ(truncate_utf16("\U0001F600", 1), "");
  EXPECT_EQ(truncate_utf16("", 5), "");
}

TEST(Unicode, SimpleAndFullLowerCasingDifferOnlyForDottedCapitalI) {
  EXPECT_EQ(to_lower("-XX:OnError=\xC3\x80\xD0\x96"), "-xx:onerror=\xC3\xA0\xD0\xB6");
  EXPECT_EQ(to_lower_full("-XX:OnError=\xC3\x80\xD0\x96"), "-xx:onerror=\xC3\xA0\xD0\xB6");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i");
  // Full casing keeps the dot as a separate U+0307, so two bytes grow to three.
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");
}

}  // namespace

}  // namespace QH_TEST_FILE
