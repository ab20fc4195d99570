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

// A later occurrence of a key is stored under this prefix with DuplicateKeys::Mark.
// The reader takes only valid UTF-8, in which the byte 0xff never occurs, so no key
// of the text can look like it.
constexpr std::string_view kDuplicateMark{"\xff"};

std::string marked(std::string_view key) { return std::string(kDuplicateMark).append(key); }

// Builds the document tree; a repeated key overwrites the value in place, or with
// DuplicateKeys::Mark goes beside the first under the marked key.
class ValueBuilder final : public EventSink {
 public:
  explicit ValueBuilder(DuplicateKeys duplicates) : m_duplicates(duplicates) {}

  Value take() { return std::move(m_root); }

  Result on_null() override { return put(Value(nullptr)); }
  Result on_bool(bool v) override { return put(Value(v)); }
  Result on_signed(std::int64_t v) override { return put(Value(v)); }
  Result on_unsigned(std::uint64_t v) override { return put(Value(v)); }
  Result on_float(double v, std::string_view) override { return put(Value(v)); }
  Result on_string(std::string&& v) override { return put(Value(std::move(v))); }
  Result on_key(std::string&& key) override {
    Value& object = *m_open.back();
    if (m_duplicates == DuplicateKeys::Mark && object.contains(key)) key = marked(key);
    m_slot = &object[key];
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
      return &parent.back();
    }
    *m_slot = std::move(v);
    return m_slot;
  }
  Result put(Value v) {
    place(std::move(v));
    return {};
  }

  DuplicateKeys m_duplicates;
  Value m_root;
  std::vector<Value*> m_open;
  Value* m_slot = nullptr;
};

}  // namespace

std::expected<nlohmann::ordered_json, JsonError> parse_value(std::string_view text, ReadOptions options,
                                                             DuplicateKeys duplicates) {
  ValueBuilder builder(duplicates);
  QH_TRY_VOID(read_events(text, builder, options));
  return builder.take();
}

bool given_twice(const nlohmann::ordered_json& object, std::string_view key) {
  return object.is_object() && object.contains(marked(key));
}

}  // namespace qh_json
