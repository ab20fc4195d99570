// The canonical JSON form of a value (RFC 8785, the JSON Canonicalization Scheme),
// which signatures over whole answers cover.
//
//   auto v = qh_json::parse_value(R"({"b":1,"a":[true,null,"x\u0001"],"é":2.50,"A":1e21})");
//   qh_json::canonical_json(*v);  // {"A":1e+21,"a":[true,null,"x\u0001"],"b":1,"é":2.5}
//
// No white space; members sorted by key as UTF-16 code units; strings with the short
// escapes, other control characters as \u00xx, everything else as raw UTF-8; integers
// read as such and below 2^53 in magnitude in plain decimal, every other number as
// ECMAScript writes a double (non-finite values as null).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qh_json {

[[nodiscard]] std::string canonical_json(const nlohmann::ordered_json& value);

// Appends the ECMAScript text of a double ("0" for both zeros, "null" when not finite).
void append_ecmascript_number(std::string& out, double value);
[[nodiscard]] std::string ecmascript_number(double value);

// Appends a JSON string literal with the canonical escapes.
void append_canonical_string(std::string& out, std::string_view text);

// Orders UTF-8 texts as their UTF-16 code units compare: a character outside the Basic
// Multilingual Plane sorts by its surrogate pair, so before U+E000..U+FFFF.
[[nodiscard]] bool utf16_less(std::string_view a, std::string_view b);

}  // namespace qh_json
