/*
 * Checks that parse_value leaves a repeated key where it first stood but gives it the value read
 * last.
 */
#include "qh_json/value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace QH_TEST_FILE {
namespace {

TEST(ParseValue, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue) {
  auto plain = qh_json::parse_value(R"({"ip":"a","name":"n","ip":"b"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"ip":"b","name":"n"})");
}

}  // namespace

}  // namespace QH_TEST_FILE
