// Reading a record that is one JSON object with plain members (the small answers and
// state files: a token, a flag, a version).
//
//   constexpr std::array<std::string_view, 2> kKeys = {"ok", "isNew"};
//   bool is_new = false;
//   auto read = qh_json::read_flat_object(body, "struct InstallResponse", kKeys,
//       [&](std::size_t key, qh_json::MemberValue&& value) -> qh_json::EventSink::Result {
//         if (value.kind == qh_json::MemberValue::Kind::Null) return {};
//         if (value.kind != qh_json::MemberValue::Kind::Bool)
//           return std::unexpected(qh_json::invalid_type(value.found(), "a boolean"));
//         if (key == 1) is_new = value.boolean;
//         return {};
//       });
//   // read.error().message(): "duplicate field `isNew` at line 1 column 20", ...
//
// The text must be one object; anything else stops the reading with
// "invalid type: <found>, expected <record>". The value of every member whose key is
// listed reaches the callback with the key's place in the list; a listed key given a
// second time is refused ("duplicate field `<key>`") before its value is read. A listed
// member whose value is an object or an array reaches the callback as it opens, with
// kind Object or Array (its contents are skipped when the callback lets it pass).
// Members with other keys are skipped whatever their shape. An error the callback
// returns stops the reading, with the place where the value stood. Strictness,
// positions and limits are those of read_events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "qh_json/error.hpp"
#include "qh_json/events.hpp"

namespace qh_json {

// The value of one listed member.
struct MemberValue {
  enum class Kind { Null, Bool, Signed, Unsigned, Float, String, Object, Array };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_number = 0;      // a negative integer
  std::uint64_t unsigned_number = 0;   // an integer from 0 to 2^64 - 1
  std::string text{};                  // a string's value, or a floating-point number as written

  // What was found, as the "invalid type" texts name it (qh_json::found).
  [[nodiscard]] std::string found() const;
};

using MemberReader = std::function<EventSink::Result(std::size_t key, MemberValue&& value)>;

[[nodiscard]] std::expected<void, JsonError> read_flat_object(std::string_view text, std::string_view record,
                                                             std::span<const std::string_view> keys,
                                                             const MemberReader& read_member,
                                                             ReadOptions options = {});

}  // namespace qh_json
