/*
 * Feeds JSON texts to parse_asset_index and checks the index or the error message that comes back.
 * Reading is lenient about what is absent, null or unknown, but strict about wrong types and about
 * a known field given twice. The first test covers accepted documents, the second looks for the
 * telling part of each error, and the last pins whole messages with their line and column. No
 * signature is verified here; it is only read as a string.
 */
#include "qh_sync/asset_index.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::assets::parse_asset_index;

// Four members of "objects" give three entries, because "b.ogg" comes twice. Unknown fields such
// as "x" and "other" are skipped whatever they hold.
TEST(AssetIndex, ReadsObjectsInDocumentOrder) {
  auto index = parse_asset_index(R"({"x": [1], "objects": {
      "b.ogg": {"hash": "bb11", "size": 4, "other": {"hash": 1}},
      "a.png": {"hash": null, "size": null},
      "b.ogg": {"hash": "bb22"},
      "c": {}
    }, "signature": "c2ln"})");
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->objects.size(), 3u);
  auto it = index->objects.begin();
  EXPECT_EQ(it->first, "b.ogg");  // first place, last value
  // The later value replaces the earlier one as a whole. It has no size, so the size is 0 and not
  // the 4 of the first.
  EXPECT_EQ(it->second, (qh_sync::AssetFile{"bb22", 0}));
  ++it;
  EXPECT_EQ(it->first, "a.png");
  // A null hash or size reads the same as a missing one.
  EXPECT_EQ(it->second, qh_sync::AssetFile{});
  EXPECT_EQ(index->signature, "c2ln");

  // A null signature counts as none, and neither top-level field is required.
  auto unsigned_index = parse_asset_index(R"({"objects": {}, "signature": null})");
  ASSERT_TRUE(unsigned_index);
  EXPECT_FALSE(unsigned_index->signature);
  auto empty = parse_asset_index("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
}

// A repeated field is an error only for the names the reader knows; a repeated object name is
// allowed, as the test above shows. The size 9223372036854775808 is one more than the largest
// signed 64-bit number.
TEST(AssetIndex, StrictErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"objects": {}, "objects": {}})", "duplicate field `objects`"},
      {R"({"signature": "a", "signature": "b"})", "duplicate field `signature`"},
      {R"({"objects": {"a": {"hash": "x", "hash": "y"}}})", "duplicate field `hash`"},
      {R"({"objects": {"a": {"size": 1, "size": 1}}})", "duplicate field `size`"},
      {R"({"objects": {"a": {"size": 2.5}}})", "expected i64"},
      {R"({"objects": {"a": {"size": 9223372036854775808}}})", "expected i64"},
      {R"({"objects": {"a": 3}})", "expected struct AssetFile"},
      {R"({"objects": []})", "expected a map"},
      {R"({"signature": 7})", "expected a string"},
      {R"("x")", "expected struct AssetFilesResponse"},
  };
  for (const auto& [body, text] : cases) {
    auto index = parse_asset_index(body);
    ASSERT_FALSE(index) << body;
    EXPECT_NE(index.error().message().find(text), std::string::npos) << body << " gave " << index.error().message();
  }
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(AssetIndex, WhatEachInputGives) {
  // Columns count from 1. A scalar of the wrong type is reported at its last character and an
  // array or object at its opening bracket: in {"objects": null} the null fills columns 13 to 16,
  // giving 16, while in {"objects": []} the bracket at 13 is named. A duplicate field is reported
  // at the closing quote of the second key, before its value is read, and a newline starts the
  // column again at 1.
  const struct {
    const char* body;
    // Numbers out of range differ by side. 18446744073709551615 still fits an unsigned 64-bit
    // integer and is called an integer with an invalid value, but -9223372036854775809 is below
    // the signed range and is called a floating point of the wrong type. A size of -5 is accepted,
    // so callers can't count on it being positive.
    const char* message;
  } cases[] = {
      {"{\"objects\": {\"a\": {\"hash\": \"x\", \"size\": 1}}, \"signature\": \"s\"}", ""},
      {"{\"objects\": null}", "invalid type: null, expected a map at line 1 column 16"},
      {"{\"objects\": {\"a\": null}}", "invalid type: null, expected struct AssetFile at line 1 column 22"},
      {"{\"objects\": {\"a\": []}}", "invalid type: sequence, expected struct AssetFile at line 1 column 19"},
      {"{\"objects\": {\"a\": {\"hash\": 1}}}", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {"{\"objects\": {\"a\": {\"hash\": []}}}", "invalid type: sequence, expected a string at line 1 column 28"},
      {"{\"objects\": {\"a\": {\"hash\": {}}}}", "invalid type: map, expected a string at line 1 column 28"},
      {"{\"objects\": {\"a\": {\"size\": -5}}}", ""},
      {"{\"objects\": {\"a\": {\"size\": true}}}", "invalid type: boolean `true`, expected i64 at line 1 column 31"},
      {"{\"objects\": {\"a\": {\"size\": 18446744073709551615}}}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 47"},
      {"{\"objects\": {\"a\": {\"size\": -9223372036854775809}}}", "invalid type: floating point `-9223372036854775809`, expected i64 at line 1 column 47"},
      {"{\"objects\": {\"a\": {\"hash\": 18446744073709551615}}}", "invalid type: integer `18446744073709551615`, expected a string at line 1 column 47"},
      {"{\"signature\": 18446744073709551615}", "invalid type: integer `18446744073709551615`, expected a string at line 1 column 34"},
      {"{\"signature\": []}", "invalid type: sequence, expected a string at line 1 column 15"},
      {"{\"signature\": {}}", "invalid type: map, expected a string at line 1 column 15"},
      {"{\"objects\": 1}", "invalid type: integer `1`, expected a map at line 1 column 13"},
      {"{\"objects\": \"x\"}", "invalid type: string \"x\", expected a map at line 1 column 15"},
      {"[]", "invalid type: sequence, expected struct AssetFilesResponse at line 1 column 1"},
      {"null", "invalid type: null, expected struct AssetFilesResponse at line 1 column 4"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected struct AssetFilesResponse at line 1 column 20"},
      {"{\"x\": {\"objects\": 1, \"y\": [{}, [null]]}, \"objects\": {}}", ""},
      {"{\"objects\": {\"a\": {\"q\": {\"hash\": 1}, \"hash\": \"h\"}}}", ""},
      {"{\"objects\": {\"a\": {}, \"a\": {\"hash\": \"h\", \"hash\": \"i\"}}}", "duplicate field `hash` at line 1 column 47"},
      {"{\n\"objects\": {\n\"a\": {\"size\": 1,\n \"size\": 2}}}", "duplicate field `size` at line 4 column 7"},
      {"{\"objects\": {}} x", "trailing characters at line 1 column 17"},
      {"{\"objects\": {\"a\": {\"hash\": \"x\"}}", "EOF while parsing an object at line 1 column 32"},
      {"{\"objects\": {\"a\": {\"size\": 2.5}}}", "invalid type: floating point `2.5`, expected i64 at line 1 column 30"},
      {"{\"objects\": {\"a\": 3}}", "invalid type: integer `3`, expected struct AssetFile at line 1 column 19"},
      {"{\"objects\": []}", "invalid type: sequence, expected a map at line 1 column 13"},
      {"{\"signature\": 7}", "invalid type: integer `7`, expected a string at line 1 column 15"},
      {"\"x\"", "invalid type: string \"x\", expected struct AssetFilesResponse at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = parse_asset_index(c.body);
    // An accepted text becomes an empty string, so one comparison catches both a wrong message and
    // an input accepted or refused by mistake.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
