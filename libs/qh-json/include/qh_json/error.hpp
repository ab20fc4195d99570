// The JSON reader's error: a description of the fault and where reading stopped.
//
//   auto v = qh_json::parse_value("{} x");
//   v.error().message();  // "trailing characters at line 1 column 4"
//
// The line counts from 1; the column is the byte position within that line of the
// byte at which reading stopped, counted from 1, or the length of the last line when
// the text ended too early (so an empty text stops at line 1 column 0).
#pragma once

#include <cstddef>
#include <string>

namespace qh_json {

struct JsonError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  // The description followed by " at line L column C".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace qh_json
