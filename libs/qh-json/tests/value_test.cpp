#include "qh_json/value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace QH_TEST_FILE {
namespace {

TEST(ParseValue, MarkedDuplicatesKeepTheFirstValueAndAreFoundPerObject) {
  auto v = qh_json::parse_value(R"({"ip":"a","name":"n","ip":"b","list":[{"ip":1},{"ip":2,"ip":3,"ip":4}]})", {},
                                qh_json::DuplicateKeys::Mark);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ((*v)["ip"], "a");
  EXPECT_TRUE(qh_json::given_twice(*v, "ip"));
  EXPECT_FALSE(qh_json::given_twice(*v, "name"));
  EXPECT_FALSE(qh_json::given_twice(*v, "absent"));
  const auto& list = (*v)["list"];
  EXPECT_FALSE(qh_json::given_twice(list[0], "ip"));
  EXPECT_TRUE(qh_json::given_twice(list[1], "ip"));
  EXPECT_EQ(list[1]["ip"], 2);
  EXPECT_FALSE(qh_json::given_twice(list, "ip"));  // not an object

  // Without marking, the last value stands in the first place and nothing is marked.
  auto plain = qh_json::parse_value(R"({"ip":"a","name":"n","ip":"b"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"ip":"b","name":"n"})");
  EXPECT_FALSE(qh_json::given_twice(*plain, "ip"));
}

}  // namespace

}  // namespace QH_TEST_FILE
