/*
 * Checks read_flat_object, which hands the values of listed keys to a callback and skips the other
 * members. read() supplies a callback that acts as a small typed reader: it notes each value, then
 * refuses the wrong kinds. Its result pairs those notes with the final outcome, so a case shows
 * what reached the callback as well as how the call ended.
 */
#include "qh_json/flat_object.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using Kind = qh_json::MemberValue::Kind;

// The position in this list is the index the callback receives, and the checks in read() depend on
// it: 0 is name, 1 is count.
constexpr std::array<std::string_view, 2> kKeys = {"name", "count"};

// Reads "name" (a string or null) and "count" (an unsigned integer) and notes every
// value handed on as "<key index>:<found>".
struct Reading {
  std::vector<std::string> seen;
  std::string outcome;
};

Reading read(std::string_view text) {
  Reading reading;
  auto r = qh_json::read_flat_object(text, "struct Record", kKeys,
                                     [&](std::size_t key, qh_json::MemberValue&& value) -> qh_json::EventSink::Result {
                                       // Noted before it is judged, so a refused value shows up in
                                       // seen as well.
                                       reading.seen.push_back(std::to_string(key) + ":" + value.found());
                                       if (key == 0 && value.kind != Kind::String && value.kind != Kind::Null)
                                         return std::unexpected(qh_json::invalid_type(value.found(), "a string"));
                                       if (key == 1 && value.kind != Kind::Unsigned)
                                         return std::unexpected(qh_json::invalid_type(value.found(), "u64"));
                                       return {};
                                     });
  reading.outcome = r ? "ok" : r.error().message();
  return reading;
}

TEST(FlatObject, ListedMembersReachTheReaderAndTheRestIsSkipped) {
  // Keys must match exactly and stand at the top level. A repeated listed key is refused at the
  // key, before its value is handed on, while the unlisted x may repeat. Trailing text is found
  // after the callback has run, so a caller must wait for the result before relying on what the
  // callback stored.
  const struct {
    std::string text;
    std::string outcome;
    std::vector<std::string> seen;
  } cases[] = {
      {R"({"name":"a","count":2})", "ok", {"0:string \"a\"", "1:integer `2`"}},
      {R"({"x":{"name":5,"count":[{}]},"y":[{"name":1}],"name":null})", "ok", {"0:null"}},
      {R"({})", "ok", {}},
      {R"({"Name":1,"count ":"x"})", "ok", {}},
      {R"({"count":-1})", "invalid type: integer `-1`, expected u64 at line 1 column 11", {"1:integer `-1`"}},
      {R"({"count":2.50})", "invalid type: floating point `2.50`, expected u64 at line 1 column 13",
       {"1:floating point `2.50`"}},
      {R"({"name":{"a":1}})", "invalid type: map, expected a string at line 1 column 9", {"0:map"}},
      {R"({"count":[]})", "invalid type: sequence, expected u64 at line 1 column 10", {"1:sequence"}},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", {"0:string \"a\""}},
      {R"({"x":1,"x":2})", "ok", {}},
      {R"(["name"])", "invalid type: sequence, expected struct Record at line 1 column 1", {}},
      {R"("name")", "invalid type: string \"name\", expected struct Record at line 1 column 6", {}},
      {R"(null)", "invalid type: null, expected struct Record at line 1 column 4", {}},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14", {"0:string \"a\""}},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12",
       {"0:boolean `true`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Reading r = read(c.text);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.seen, c.seen);
  }
}

TEST(FlatObject, AnAcceptedContainerIsSkippedWhole) {
  std::vector<std::string> seen;
  // This callback accepts the map without looking inside. The inner count is neither handed on nor
  // taken as a first appearance, so the outer count still arrives.
  auto r = qh_json::read_flat_object(R"({"name":{"count":1,"name":[2]},"count":3})", "struct Record", kKeys,
                                     [&](std::size_t key, qh_json::MemberValue&& value) -> qh_json::EventSink::Result {
                                       seen.push_back(std::to_string(key) + ":" + value.found());
                                       return {};
                                     });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"0:map", "1:integer `3`"}));
}

TEST(FlatObject, NestingLimitHolds) {
  // x is not a listed key, so the depth limit is shown to hold for skipped values too.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(read(deep).outcome.rfind("recursion limit exceeded", 0), 0u);
}

}  // namespace

}  // namespace QH_TEST_FILE
