/*
 * Pins down what the JSON reader returns and the exact wording and place of its faults. The syntax
 * cases go through fault(), which flattens a parse_value result to one string that a table can
 * state. Number kinds and member order are checked on the parsed value itself. The last part hands
 * read_events a sink that refuses some values, to show that a refusal ends the reading and gets a
 * line and column just as a syntax fault does.
 */
#include "qh_json/events.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qh_json/value.hpp"

namespace QH_TEST_FILE {
namespace {

// Success becomes "ok", which no fault text here equals, so one comparison covers both outcomes.
std::string fault(std::string_view text) {
  auto r = qh_json::parse_value(text);
  return r ? std::string("ok") : r.error().message();
}

TEST(ReadEvents, FaultTextsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n \n", "EOF while parsing a value at line 3 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n  ", "ok"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
      {"}", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1x", "trailing characters at line 1 column 2"},
      {"12 \n ", "ok"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-", "invalid number at line 1 column 1"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[true,\n  false,\n  nope]", "expected ident at line 3 column 4"},
      {"null", "ok"},
      {"[1,2.5,\"x\"]", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fault(c.text), c.expected);
  }
}

TEST(ReadEvents, NestingLimitIs127Levels) {
  // The 128th bracket is refused as it opens, hence column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(fault(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(fault(deep), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays share one limit. The object is level 1, so the 127th bracket is level 128,
  // and it stands at column 5 + 127 = 132.
  const std::string objects = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(fault(objects), "recursion limit exceeded at line 1 column 132");
}

TEST(ReadEvents, NumberKindsStayApart) {
  using T = nlohmann::ordered_json::value_t;
  struct Case {
    std::string text;
    T kind;
  };
  // The spelling decides the kind: a fraction or an exponent makes a float even when the value is
  // whole, as in 1e2. An integer one step outside the 64-bit range, at either end, becomes a float
  // instead of a fault.
  const Case cases[] = {
      {"1", T::number_unsigned},
      {"-1", T::number_integer},
      {"1.0", T::number_float},
      {"1e2", T::number_float},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = qh_json::parse_value(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type(), c.kind);
  }
}

TEST(ReadEvents, MemberOrderKeptAndRepeatedKeyTakesLastValueInFirstPlace) {
  auto v = qh_json::parse_value(R"({"b":1,"a":{"x":[1]},"b":{"y":2},"c":null})");
  ASSERT_TRUE(v.has_value());
  // dump() writes members in stored order, so one comparison checks place and value together.
  EXPECT_EQ(v->dump(), R"({"b":{"y":2},"a":{"x":[1]},"c":null})");
}

// A sink that refuses a value reports the description at the value's place.
class RefuseStrings final : public qh_json::EventSink {
 public:
  Result on_null() override { return {}; }
  Result on_bool(bool) override { return {}; }
  Result on_signed(std::int64_t) override { return {}; }
  Result on_unsigned(std::uint64_t v) override {
    if (v == 7) return std::unexpected(qh_json::invalid_type(qh_json::found::integer(v), "a string"));
    return {};
  }
  Result on_float(double, std::string_view) override { return {}; }
  Result on_string(std::string&& s) override {
    return std::unexpected(qh_json::invalid_type(qh_json::found::string(s), "i64"));
  }
  Result on_key(std::string&&) override { return {}; }
  Result on_begin_object() override { return {}; }
  Result on_end_object() override { return {}; }
  Result on_begin_array() override { return {}; }
  Result on_end_array() override { return {}; }
};

TEST(ReadEvents, SinkFaultsCarryThePlaceOfTheValue) {
  RefuseStrings sink;
  // The place is the closing quote, with the backslash counted: column 8.
  auto r = qh_json::read_events("[1,\n  \"a\\\"b\"]", sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid type: string \"a\\\"b\", expected i64 at line 2 column 8");
  auto n = qh_json::read_events("[1, 7 ]", sink);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "invalid type: integer `7`, expected a string at line 1 column 5");
  // The array is never closed, yet the refusal is told and not the end of input, because the sink
  // is asked before the reader looks for `,` or `]`.
  auto last = qh_json::read_events("[1, 7", sink);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message(), "invalid type: integer `7`, expected a string at line 1 column 5");
}

}  // namespace

}  // namespace QH_TEST_FILE
