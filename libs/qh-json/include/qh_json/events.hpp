// Reading a JSON text as a stream of events, for readers that build their own records.
//
//   struct Counter : qh_json::EventSink { ... };   // returns an error text to stop
//   Counter sink;
//   auto r = qh_json::read_events(body, sink);     // JsonError with line and column
//
// The reader takes exactly one JSON document: white space (space, tab, line feed,
// carriage return) may stand before and after it, anything else after it is
// "trailing characters"; a leading byte-order mark is not skipped ("expected value");
// arrays and objects nest at most `max_depth` deep ("recursion limit exceeded").
// Integers that fit in 64 bits arrive as on_signed (negative) or on_unsigned, every
// other number as on_float with the number's text. A sink that refuses an event
// returns the description of the fault; the reader adds where reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qh_json/error.hpp"

namespace qh_json {

class EventSink {
 public:
  using Result = std::expected<void, std::string>;

  virtual ~EventSink() = default;
  virtual Result on_null() = 0;
  virtual Result on_bool(bool value) = 0;
  virtual Result on_signed(std::int64_t value) = 0;
  virtual Result on_unsigned(std::uint64_t value) = 0;
  virtual Result on_float(double value, std::string_view text) = 0;
  virtual Result on_string(std::string&& value) = 0;
  virtual Result on_key(std::string&& key) = 0;
  virtual Result on_begin_object() = 0;
  virtual Result on_end_object() = 0;
  virtual Result on_begin_array() = 0;
  virtual Result on_end_array() = 0;
};

struct ReadOptions {
  std::size_t max_depth = 127;
};

[[nodiscard]] std::expected<void, JsonError> read_events(std::string_view text, EventSink& sink,
                                                         ReadOptions options = {});

// Descriptions of what a reader found, for its "invalid type" texts.
namespace found {
[[nodiscard]] std::string null();
[[nodiscard]] std::string boolean(bool value);
[[nodiscard]] std::string integer(std::int64_t value);
[[nodiscard]] std::string integer(std::uint64_t value);
[[nodiscard]] std::string floating(std::string_view text);
// A fraction or exponent by its value, as a JSON writer gives it back (1.50 as "1.5").
[[nodiscard]] std::string floating(double value);
[[nodiscard]] std::string string(std::string_view value);
[[nodiscard]] std::string sequence();
[[nodiscard]] std::string map();
}  // namespace found

// "invalid type: " + found + ", expected " + expected
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: " + found + ", expected " + expected
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
// "duplicate field `" + name + "`"
[[nodiscard]] std::string duplicate_field(std::string_view name);

}  // namespace qh_json
