/*
 * Reads a JSON object one level deep and passes the values of the listed keys to a callback as
 * they are parsed. The event reader drives a sink that counts nesting depth; a key at depth 1
 * selects a member, and the next value consumes that selection. Nested containers are announced by
 * kind alone and their contents are ignored. A listed key that is absent raises no fault, so the
 * caller has to notice it.
 */
#include "qh_json/flat_object.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace qh_json {

std::string MemberValue::found() const {
  switch (kind) {
    case Kind::Null: return found::null();
    case Kind::Bool: return found::boolean(boolean);
    case Kind::Signed: return found::integer(signed_number);
    case Kind::Unsigned: return found::integer(unsigned_number);
    case Kind::Float: return found::floating(text);
    case Kind::String: return found::string(text);
    case Kind::Object: return found::map();
    case Kind::Array: return found::sequence();
  }
  return found::null();
}

namespace {

using Kind = MemberValue::Kind;

// Follows the nesting: the top-level object is depth 1, and only the values of its
// listed members are handed on.
class FlatObjectSink final : public EventSink {
 public:
  FlatObjectSink(std::string_view record, std::span<const std::string_view> keys, const MemberReader& read_member)
      : m_record(record), m_keys(keys), m_read_member(read_member), m_seen(keys.size(), false) {}

  Result on_null() override { return scalar(MemberValue{}); }
  Result on_bool(bool v) override {
    MemberValue value{.kind = Kind::Bool};
    value.boolean = v;
    return scalar(std::move(value));
  }
  Result on_signed(std::int64_t v) override {
    MemberValue value{.kind = Kind::Signed};
    value.signed_number = v;
    return scalar(std::move(value));
  }
  Result on_unsigned(std::uint64_t v) override {
    MemberValue value{.kind = Kind::Unsigned};
    value.unsigned_number = v;
    return scalar(std::move(value));
  }
  Result on_float(double, std::string_view t) override {
    MemberValue value{.kind = Kind::Float};
    value.text = t;
    return scalar(std::move(value));
  }
  Result on_string(std::string&& v) override {
    MemberValue value{.kind = Kind::String};
    value.text = std::move(v);
    return scalar(std::move(value));
  }
  // Clearing the selection first means an unlisted key leaves nothing selected and its value is
  // dropped. Keys inside nested containers stop at the depth test, so they can neither match nor
  // count as repeats.
  Result on_key(std::string&& key) override {
    m_member.reset();
    if (m_depth != 1) return {};
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      if (m_keys[i] != key) continue;
      // Refused at the key, before the second value is read. Unlisted keys may repeat freely.
      if (m_seen[i]) return std::unexpected(duplicate_field(key));
      m_seen[i] = true;
      m_member = i;
      break;
    }
    return {};
  }
  Result on_begin_object() override { return open(Kind::Object); }
  Result on_end_object() override { return close(); }
  Result on_begin_array() override { return open(Kind::Array); }
  Result on_end_array() override { return close(); }

 private:
  Result scalar(MemberValue&& value) {
    // A scalar at depth 0 is the whole document, where an object was required.
    if (m_depth == 0) return std::unexpected(invalid_type(value.found(), m_record));
    return hand_on(std::move(value));
  }
  Result open(Kind kind) {
    if (m_depth == 0 && kind != Kind::Object) return std::unexpected(invalid_type(found::sequence(), m_record));
    // Runs before the depth is raised, because the container itself is still a value of the depth
    // 1 object. For key "a" and {"a":{"a":1}}, the callback gets index 0 with Kind::Object, and
    // the inner "a" passes unseen at depth 2.
    if (auto r = hand_on(MemberValue{.kind = kind}); !r) return r;
    ++m_depth;
    return {};
  }
  Result close() {
    --m_depth;
    return {};
  }
  Result hand_on(MemberValue&& value) {
    if (m_depth != 1 || !m_member) return {};
    // Taking the index also clears it, so one key delivers one value.
    const std::size_t key = *std::exchange(m_member, std::nullopt);
    return m_read_member(key, std::move(value));
  }

  std::string_view m_record;
  std::span<const std::string_view> m_keys;
  const MemberReader& m_read_member;
  std::vector<bool> m_seen;
  std::size_t m_depth = 0;
  std::optional<std::size_t> m_member;
};

}  // namespace

// Members read before a later fault have already been handed on, so an error does not mean that
// `read_member` was never called.
std::expected<void, JsonError> read_flat_object(std::string_view text, std::string_view record,
                                                std::span<const std::string_view> keys,
                                                const MemberReader& read_member, ReadOptions options) {
  FlatObjectSink sink(record, keys, read_member);
  return read_events(text, sink, options);
}

}  // namespace qh_json
