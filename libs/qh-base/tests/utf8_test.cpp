#include "qh_base/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string input, expected;
  };
  const std::string r(R);
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"Квендархольм €𝄞", "Квендархольм €𝄞"},
      {"ok \xD0\x9F", "ok \xD0\x9F"},
      {"\x80", r},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are invalid alone
      {"\xE0\x80", r + r},                  // an overlong start: the lead alone is the subpart
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // a cut four-byte sequence is one replacement
      {"\xE2\x82", r},
      {"\xE2\x82" "a", r + "a"},
      {"\xF5\xFF", r + r},
      {"a\xC3", "a" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(qh_base::utf8_lossy(c.input), c.expected);
    EXPECT_EQ(qh_base::is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, DecodesSequencesWithTheirLength) {
  const struct {
    std::string text;
    bool valid;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"a", true, 1, U'a'},
      {"\xC3\xA9x", true, 2, 0xE9},
      {"\xE2\x82\xAC", true, 3, 0x20AC},
      {"\xF0\x9D\x84\x9E", true, 4, 0x1D11E},
      {"\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
      {"\xEF\xBB\xBF", true, 3, 0xFEFF},
      {"\xF0\x9D\x84", false, 3, 0xFFFD},  // cut short: the three bytes are one subpart
      {"\xED\xA0\x80", false, 1, 0xFFFD},
      {"\xC3", false, 1, 0xFFFD},
      {"\xBF", false, 1, 0xFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const qh_base::Utf8Sequence s = qh_base::decode_utf8(c.text);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.code_point, c.code_point);
  }
}

TEST(Utf8, CodePointsStepOverBadBytesOneAtATime) {
  const std::string text = "a\xC3\xA9\xFF\xE2\x80";  // a, é, a stray byte, a cut sequence
  std::vector<char32_t> seen;
  for (std::size_t at = 0; at < text.size();) seen.push_back(qh_base::next_code_point(text, at));
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(Utf8, AppendsEachEncodedLength) {
  std::string out;
  for (const char32_t c : {U'a', U'ж', U'€', U'𝄞'}) qh_base::append_utf8(out, c);
  EXPECT_EQ(out, "a\xD0\xB6\xE2\x82\xAC\xF0\x9D\x84\x9E");
  qh_base::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "a\xD0\xB6\xE2\x82\xAC\xF0\x9D\x84\x9E");
}

TEST(Utf8, CharBoundariesStepOverContinuationBytes) {
  const std::string text = "aж\U0001F600\x80" "b";  // 1, 2, 4 bytes, a stray continuation byte, 1
  struct Case {
    std::size_t at, next, prev;
  } cases[] = {
      {0, 1, 0},    // start
      {1, 3, 0},    // before ж
      {2, 3, 1},    // inside ж: back to its start, on to the emoji
      {3, 8, 1},    // before the emoji
      {5, 8, 3},    // inside it
      {7, 8, 3},    // the stray byte counts with the emoji before it
      {8, 9, 3},    // before b
      {9, 9, 8},    // the end
      {42, 9, 8},   // past the end counts as the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(qh_base::next_char(text, c.at), c.next);
    EXPECT_EQ(qh_base::prev_char(text, c.at), c.prev);
  }
  EXPECT_EQ(qh_base::next_char("", 0), 0u);
  EXPECT_EQ(qh_base::prev_char("", 0), 0u);
}

TEST(Utf8, CutsRoundToCharBoundaries) {
  const std::string text = "aж\U0001F600\x80" "b";  // as above
  struct Case {
    std::size_t at, floor, ceil;
  } cases[] = {
      {0, 0, 0},    // a boundary stays
      {1, 1, 1},
      {2, 1, 3},    // inside ж
      {3, 3, 3},
      {4, 3, 8},    // inside the emoji, the stray byte after it included
      {7, 3, 8},
      {8, 8, 8},
      {9, 9, 9},    // the end
      {42, 9, 9},   // past the end counts as the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(qh_base::floor_char_boundary(text, c.at), c.floor);
    EXPECT_EQ(qh_base::ceil_char_boundary(text, c.at), c.ceil);
  }
  // Text that opens with continuation bytes has no earlier start to go back to.
  EXPECT_EQ(qh_base::floor_char_boundary("\x80\x80" "a", 1), 0u);
  EXPECT_EQ(qh_base::ceil_char_boundary("\x80\x80", 0), 2u);
}

}  // namespace

}  // namespace QH_TEST_FILE
