#include "qh_sync/asset_index.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::assets::parse_asset_index;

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
  EXPECT_EQ(it->second, (qh_sync::AssetFile{"bb22", 0}));
  ++it;
  EXPECT_EQ(it->first, "a.png");
  EXPECT_EQ(it->second, qh_sync::AssetFile{});
  EXPECT_EQ(index->signature, "c2ln");

  auto unsigned_index = parse_asset_index(R"({"objects": {}, "signature": null})");
  ASSERT_TRUE(unsigned_index);
  EXPECT_FALSE(unsigned_index->signature);
  auto empty = parse_asset_index("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
}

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

}  // namespace

}  // namespace QH_TEST_FILE
