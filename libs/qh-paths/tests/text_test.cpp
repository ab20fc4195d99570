#include <qh_paths/text.hpp>

#include <string>

#include <gtest/gtest.h>

namespace qh_paths::node {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(TextTest, Utf8LossyReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string input, expected;
  };
  const std::string r(R);
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"Квендархольм €𝄞", "Квендархольм €𝄞"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                 // overlong lead bytes are invalid alone
      {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                 // a cut four-byte sequence is one replacement
      {"\xE2\x82" "a", r + "a"},
      {"\xF5\xFF", r + r},
      {"a\xC3", "a" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(TextTest, StripUtf8Bom) {
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF"), "");
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(strip_utf8_bom("{}"), "{}");
}

TEST(TextTest, PathToText) {
  EXPECT_EQ(path_to_text(std::string("/a/\xFF/b")), "/a/" + std::string(R) + "/b");
  EXPECT_EQ(path_to_text("/home/анна"), "/home/анна");
}

}  // namespace
}  // namespace qh_paths::node
