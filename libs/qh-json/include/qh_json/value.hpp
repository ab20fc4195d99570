// Reading a whole JSON document into a generic value.
//
//   auto v = qh_json::parse_value(R"({"b":1,"a":[true,null]})");
//   // *v is an nlohmann::ordered_json: members in the order of the text, 1 kept as an
//   // integer, 2.5 or 1e3 kept as floating point
//   qh_json::parse_value("{} x").error().message();  // "trailing characters at line 1 column 4"
//
// Any kind of value is accepted at the top. A key given twice in one object keeps the
// position of its first occurrence and the value of its last. Strictness, positions
// and limits are those of read_events (qh_json/events.hpp).
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qh_json/error.hpp"
#include "qh_json/events.hpp"

namespace qh_json {

[[nodiscard]] std::expected<nlohmann::ordered_json, JsonError> parse_value(std::string_view text,
                                                                          ReadOptions options = {});

}  // namespace qh_json
