/*
 * Checks canonical JSON output: sorted keys, number texts and string escapes. Most cases parse
 * JSON text and serialize the tree again, so they cover the parser as well; the number table and
 * the key comparison are also tested directly. Expected strings are compared byte for byte, with
 * non-ASCII text spelled as UTF-8 bytes.
 */
#include "qh_json/canonical.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qh_json/value.hpp"

namespace QH_TEST_FILE {
namespace {

// A failed parse records a test failure with its message and yields an empty string, so the
// calling test carries on without touching a missing value.
std::string canon(std::string_view text) {
  auto v = qh_json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return v ? qh_json::canonical_json(*v) : std::string();
}

TEST(CanonicalJson, LauncherExampleObject) {
  EXPECT_EQ(canon("{\"b\": 1, \"a\": [true, null, \"x\\u0001\"], \"\xC3\xA9\": 2.50, \"A\": 1e21}"),
            "{\"A\":1e+21,\"a\":[true,null,\"x\\u0001\"],\"b\":1,\"\xC3\xA9\":2.5}");
}

// RFC 8785 section 3.2.2.
TEST(CanonicalJson, RfcSampleObject) {
  const std::string input = R"({
    "numbers": [333333333.33333329, 1E30, 4.50,
                2e-3, 0.000000000000000000000000001],
    "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
    "literals": [null, true, false]
  })";
  EXPECT_EQ(canon(input),
            "{\"literals\":[null,true,false],\"numbers\":[333333333.3333333,1e+30,4.5,0.002,1e-27],"
            "\"string\":\"\xE2\x82\xAC$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}");
}

// RFC 8785 section 3.2.3: keys sorted by UTF-16 code units.
TEST(CanonicalJson, RfcKeyOrder) {
  const std::string input = R"({
    "\u20ac": "Euro Sign",
    "\r": "Carriage Return",
    "\ufb33": "Hebrew Letter Dalet With Dagesh",
    "1": "One",
    "\ud83d\ude00": "Emoji: Grinning Face",
    "\u0080": "Control",
    "\u00f6": "Latin Small Letter O With Diaeresis"
  })";
  auto v = qh_json::parse_value(input);
  ASSERT_TRUE(v.has_value());
  const std::string out = qh_json::canonical_json(*v);
  std::vector<std::string> values;
  auto sorted = qh_json::parse_value(out);
  ASSERT_TRUE(sorted.has_value());
  // The parsed tree keeps members in text order, so walking it shows the order in which the
  // serializer wrote them.
  for (const auto& [k, val] : sorted->items()) values.push_back(val.get<std::string>());
  // The emoji comes before the Hebrew letter because its first code unit, D83D, is below FB33.
  // Sorting by code point or by UTF-8 bytes would swap the two.
  const std::vector<std::string> expected = {"Carriage Return",
                                             "One",
                                             "Control",
                                             "Latin Small Letter O With Diaeresis",
                                             "Euro Sign",
                                             "Emoji: Grinning Face",
                                             "Hebrew Letter Dalet With Dagesh"};
  EXPECT_EQ(values, expected);
}

// RFC 8785 appendix B: IEEE 754 bit patterns and their ECMAScript texts.
TEST(CanonicalJson, RfcNumberTable) {
  struct Case {
    std::uint64_t bits;
    const char* text;
  };
  // Neighbouring bit patterns pin down rounding and the change of notation: one step below 1e+21
  // is still written in full, and one step below 0.000001 already takes an exponent. Both zeros
  // give "0", while NaN and infinity, which JSON cannot express, give "null".
  const Case cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x7fffffffffffffff, "null"},
      {0x7ff0000000000000, "null"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The double is built from its bits, so a decimal parser's rounding cannot affect the result.
    EXPECT_EQ(qh_json::ecmascript_number(std::bit_cast<double>(c.bits)), c.text);
  }
}

TEST(CanonicalJson, NumbersAsTheLauncherReadsThem) {
  struct Case {
    const char* json;
    const char* text;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to the even neighbour
  // ending in 992, while 2^53 - 1 survives exactly. 18446744073709551616 is 2^64, one past the
  // unsigned range, so it is read as a double and printed with its shortest digits padded by
  // zeros.
  const Case cases[] = {
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"9007199254740993", "9007199254740992"},
      {"-9007199254740993", "-9007199254740992"},
      {"9007199254740991", "9007199254740991"},
      {"-9007199254740991", "-9007199254740991"},
      {"18446744073709551616", "18446744073709552000"},
      {"-0.0", "0"},
      {"-0", "0"},
      {"2.50", "2.5"},
      {"100", "100"},
      {"1.5e-10", "1.5e-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(canon(c.json), c.text);
  }
}

TEST(CanonicalJson, StringEscapes) {
  // Control characters with a short escape use it and the others take four lower-case hex digits;
  // 0x7F and the slash are written as they are.
  EXPECT_EQ(canon(R"("\"\\\b\t\n\f\r\u0000\u001f\u007f\/")"),
            "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0000\\u001f\x7f/\"");
}

TEST(Utf16Order, SurrogatesCompareAsCodeUnits) {
  // The first key starts with byte C3, which would sort ahead of the letters if bytes were
  // compared as signed char.
  std::vector<std::string> keys = {"\xC3\xA4", "a", "B"};
  std::sort(keys.begin(), keys.end(), qh_json::utf16_less);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "\xC3\xA4"}));
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string last_bmp = "\xEF\xBF\xBF";    // U+FFFF
  // U+1F600 is the pair D83D DE00 in UTF-16, so it sorts below FFFF, although its first UTF-8 byte
  // F0 is above EF.
  EXPECT_TRUE(qh_json::utf16_less(astral, last_bmp));
  EXPECT_FALSE(qh_json::utf16_less(last_bmp, astral));
  EXPECT_TRUE(qh_json::utf16_less("ab", "abc"));
  // Equal strings must not be less than each other, as std::sort requires of its comparison.
  EXPECT_FALSE(qh_json::utf16_less("abc", "abc"));
  // Both are surrogate pairs, and the leading units decide: D800 is below D83D.
  EXPECT_TRUE(qh_json::utf16_less("\xF0\x90\x80\x80", "\xF0\x9F\x98\x80"));
}

}  // namespace

}  // namespace QH_TEST_FILE
