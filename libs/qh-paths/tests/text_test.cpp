/*
 * Checks that a UTF-8 byte order mark is stripped only when complete, and that path text keeps
 * valid UTF-8 and shows U+FFFD for a bad byte.
 */
#include <qh_paths/text.hpp>

#include <string>

#include <gtest/gtest.h>

namespace qh_paths::node {
namespace QH_TEST_FILE {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(TextTest, StripUtf8Bom) {
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF"), "");
  // Two of the mark's three bytes are ordinary text and stay.
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(strip_utf8_bom("{}"), "{}");
}

TEST(TextTest, PathToText) {
  EXPECT_EQ(path_to_text(std::string("/a/\xFF/b")), "/a/" + std::string(R) + "/b");
  EXPECT_EQ(path_to_text("/home/анна"), "/home/анна");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_paths::node
