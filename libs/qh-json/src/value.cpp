/*
 * Parses text into an ordered JSON tree. The event reader feeds a builder that keeps a stack of
 * pointers to the open containers; a new value becomes the root, an array element or the value of
 * the latest key. On a fault the partial tree is discarded.
 */
#include "qh_json/value.hpp"
#include "qh_base/try.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh_json {
namespace {

using Value = nlohmann::ordered_json;

// Builds the document tree; a repeated key overwrites the value in place.
class ValueBuilder final : public EventSink {
 public:
  Value take() { return std::move(m_root); }

  Result on_null() override { return put(Value(nullptr)); }
  Result on_bool(bool v) override { return put(Value(v)); }
  Result on_signed(std::int64_t v) override { return put(Value(v)); }
  Result on_unsigned(std::uint64_t v) override { return put(Value(v)); }
  Result on_float(double v, std::string_view) override { return put(Value(v)); }
  Result on_string(std::string&& v) override { return put(Value(std::move(v))); }
  Result on_key(std::string&& key) override {
    // Creates the member, or finds the existing one and its original position: {"a":1,"b":2,"a":3}
    // becomes {"a":3,"b":2}.
    m_slot = &(*m_open.back())[key];
    return {};
  }
  Result on_begin_object() override {
    m_open.push_back(place(Value::object()));
    return {};
  }
  Result on_begin_array() override {
    m_open.push_back(place(Value::array()));
    return {};
  }
  Result on_end_object() override {
    m_open.pop_back();
    return {};
  }
  Result on_end_array() override {
    m_open.pop_back();
    return {};
  }

 private:
  Value* place(Value v) {
    if (m_open.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Value& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      // The pointer stays valid while this element is open, since its parent gains no siblings
      // until it closes.
      return &parent.back();
    }
    *m_slot = std::move(v);
    return m_slot;
  }
  Result put(Value v) {
    place(std::move(v));
    return {};
  }

  Value m_root;
  std::vector<Value*> m_open;
  Value* m_slot = nullptr;
};

}  // namespace

std::expected<nlohmann::ordered_json, JsonError> parse_value(std::string_view text, ReadOptions options) {
  ValueBuilder builder;
  QH_TRY_VOID(read_events(text, builder, options));
  // Moves the root out, leaving the builder spent.
  return builder.take();
}

}  // namespace qh_json
