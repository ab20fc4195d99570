#include "qh_json/records.hpp"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "qh_base/try.hpp"

namespace qh_json {
namespace {

using ValueKind = ValueType::Kind;

constexpr auto kLargestInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The place of the field named `key` (an alias's field is declared in its record).
std::size_t index_of(std::span<const Field> fields, std::string_view key) {
  std::size_t i = 0;
  while (fields[i].name != key || !fields[i].alias_of.empty()) ++i;
  return i;
}

// Follows the nesting: one frame per record, map or sequence being filled; the
// values of skipped keys (and, read leniently or as a document, of values that do
// not fit) are counted through, never looked at.
class RecordSink final : public EventSink {
 public:
  RecordSink(const ValueType& root, void* out, const RecordOptions& options)
      : m_options(options), m_next{.type = &root, .place = out, .null_empties = root.null_empties}, m_has_next(true) {
    m_frames.reserve(8);
  }

  Result on_key(std::string&& key) override {
    if (m_skip_depth > 0) return {};
    Frame& f = m_frames.back();
    m_has_next = true;
    if (f.type->kind == ValueKind::Map) {
      f.rank = f.index++;
      const ValueType* element = f.type->element;
      m_next = {.type = element, .place = f.type->insert(f.place, std::move(key)), .null_empties = element->null_empties};
      return {};
    }
    const auto fields = f.type->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field& field = fields[i];
      if (field.name != key) continue;
      f.rank = static_cast<std::uint32_t>(field.alias_of.empty() ? i : index_of(fields, field.alias_of));
      const std::uint32_t bit = 1u << f.rank;
      if ((f.seen & bit) != 0 && field.repeat_refused) return repeated(key);
      f.seen |= bit;
      m_next = {.type = field.type, .place = field.place(f.place), .null_empties = field.null_empties};
      return {};
    }
    m_next = {};  // skipped
    return {};
  }

  Result on_null() override {
    if (m_skip_depth > 0) return {};
    const Target t = QH_TRY(take());
    if (t.type == nullptr) return {};
    if (!t.null_empties) return refuse(t, found::null());
    t.type->empty(land(t));
    return {};
  }
  Result on_bool(bool v) override {
    if (m_skip_depth > 0) return {};
    const Target t = QH_TRY(take());
    if (t.type == nullptr) return {};
    if (t.type->kind != ValueKind::Boolean) return refuse(t, found::boolean(v));
    t.type->set_boolean(land(t), v);
    return {};
  }
  Result on_float(double v, std::string_view text) override {
    if (m_skip_depth > 0) return {};
    const Target t = QH_TRY(take());
    if (t.type == nullptr || took_number(t, v)) return {};
    return refuse(t, m_options.as_document ? found::floating(v) : found::floating(text));
  }
  Result on_string(std::string&& v) override {
    if (m_skip_depth > 0) return {};
    const Target t = QH_TRY(take());
    if (t.type == nullptr) return {};
    if (t.type->kind != ValueKind::Text) return refuse(t, found::string(v));
    t.type->set_text(land(t), std::move(v));
    return {};
  }
  Result on_signed(std::int64_t v) override {
    if (m_skip_depth > 0) return {};
    const Target t = QH_TRY(take());
    if (t.type == nullptr || took_number(t, static_cast<double>(v))) return {};
    if (t.type->kind != ValueKind::Integer) return refuse(t, found::integer(v));
    if (v < t.type->minimum) return fault(invalid_value(found::integer(v), t.type->below_minimum));
    if (v > t.type->maximum) return fault(invalid_value(found::integer(v), t.type->above_maximum));
    t.type->set_integer(land(t), v);
    return {};
  }
  Result on_unsigned(std::uint64_t v) override {
    if (m_skip_depth > 0) return {};
    if (v > kLargestInteger && m_options.out_of_range_anywhere) {
      if (m_has_next && m_next.type == nullptr) {
        m_has_next = false;
        return {};
      }
      return fault(invalid_value(found::integer(v), "i64"));
    }
    const Target t = QH_TRY(take());
    if (t.type == nullptr || took_number(t, static_cast<double>(v))) return {};
    if (t.type->kind == ValueKind::Unsigned) {
      t.type->set_unsigned(land(t), v);
      return {};
    }
    if (t.type->kind != ValueKind::Integer) return refuse(t, found::integer(v));
    if (v > static_cast<std::uint64_t>(t.type->maximum)) {
      return fault(invalid_value(found::integer(v), t.type->above_maximum));
    }
    t.type->set_integer(land(t), static_cast<std::int64_t>(v));
    return {};
  }

  Result on_begin_object() override { return open(true); }
  Result on_begin_array() override { return open(false); }
  Result on_end_object() override { return close(); }
  Result on_end_array() override { return close(); }

  // Read as a document: the fault to tell, if any.
  std::optional<std::string> take_fault() {
    if (!m_fault) return std::nullopt;
    return std::move(m_fault->description);
  }

 private:
  struct Frame {
    const ValueType* type;  // a Record, Map or Sequence
    void* place;            // what is being filled
    std::uint32_t seen = 0;   // Record: fields given so far
    std::uint32_t index = 0;  // Record written as an array: the next field; Map, Sequence: the next value
    std::uint32_t rank = 0;   // the value being read: its field's declared place, or its place in the sequence
  };
  // A fault found while reading as a document, and where it stands: the ranks of the
  // frames around it, outermost first.
  struct Fault {
    std::vector<std::uint32_t> where;
    std::string description;
  };
  // Where the value that begins now goes; no type: a skipped value.
  struct Target {
    const ValueType* type = nullptr;
    void* place = nullptr;
    bool null_empties = false;
    const ValueType* sequence = nullptr;  // set: the value is a new element of the sequence at `place`
  };

  // The place of the value that begins now: after a key, the key's; in a sequence,
  // a new element; in a record written as an array, the next field.
  std::expected<Target, std::string> take() {
    if (m_has_next) {
      m_has_next = false;
      return m_next;
    }
    Frame& f = m_frames.back();
    if (f.type->kind == ValueKind::Sequence) {
      f.rank = f.index++;
      const ValueType* element = f.type->element;
      return Target{.type = element, .place = f.place, .null_empties = element->null_empties, .sequence = f.type};
    }
    const auto fields = f.type->fields;
    if (f.index >= fields.size()) {
      if (f.type->array_form == ArrayForm::Trailing) return std::unexpected(std::string("trailing characters"));
      return std::unexpected("invalid length " + std::to_string(f.index + 1) + ", expected " +
                             std::string(f.type->expected) + " with " + std::to_string(fields.size()) + " elements");
    }
    f.rank = f.index;
    const Field& field = fields[f.index++];
    return Target{.type = field.type, .place = field.place(f.place), .null_empties = field.null_empties};
  }

  // The value is taken: its place (a sequence gets its new element now).
  static void* land(const Target& t) { return t.sequence != nullptr ? t.sequence->append(t.place) : t.place; }

  // A number field takes any number.
  static bool took_number(const Target& t, double v) {
    if (t.type->kind != ValueKind::Number) return false;
    t.type->set_number(land(t), v);
    return true;
  }

  // A value that does not fit its place: read leniently, the place is emptied.
  Result refuse(const Target& t, const std::string& found) {
    if (!m_options.lenient) return fault(invalid_type(found, t.type->expected));
    t.type->empty(land(t));
    return {};
  }

  // A field given twice; read as a document, its first value is the one looked at.
  Result repeated(std::string_view key) {
    m_next = {};
    return fault(duplicate_field(key), true);
  }

  // Stops the reading; read as a document, keeps the fault that comes first in
  // declared order (a key given twice before what its first value holds) and reads on.
  Result fault(std::string description, bool repeated = false) {
    if (!m_options.as_document) return std::unexpected(std::move(description));
    std::vector<std::uint32_t> where;
    where.reserve(m_frames.size());
    for (const Frame& f : m_frames) where.push_back(f.rank);
    if (!m_fault || where < m_fault->where || (repeated && where == m_fault->where)) {
      m_fault = Fault{std::move(where), std::move(description)};
    }
    return {};
  }

  Result open(bool object) {
    if (m_skip_depth > 0) {
      ++m_skip_depth;
      return {};
    }
    const Target t = QH_TRY(take());
    if (t.type == nullptr) {
      m_skip_depth = 1;
      return {};
    }
    bool fits = false;
    switch (t.type->kind) {
      case ValueKind::Record: fits = object || t.type->array_form != ArrayForm::Refused; break;
      case ValueKind::Map: fits = object; break;
      case ValueKind::Sequence: fits = !object; break;
      default: break;  // a scalar
    }
    if (!fits) {
      m_skip_depth = 1;  // read on (leniently or as a document) past it
      return refuse(t, object ? found::map() : found::sequence());
    }
    m_frames.push_back(Frame{.type = t.type, .place = t.type->open(land(t))});
    return {};
  }

  Result close() {
    if (m_skip_depth > 0) {
      --m_skip_depth;
      return {};
    }
    m_frames.pop_back();
    return {};
  }

  const RecordOptions& m_options;
  std::vector<Frame> m_frames;
  Target m_next;
  bool m_has_next = false;
  std::size_t m_skip_depth = 0;
  std::optional<Fault> m_fault;
};

}  // namespace

std::expected<void, JsonError> read_value(std::string_view text, const ValueType& type, void* out,
                                          const RecordOptions& options) {
  RecordSink sink(type, out, options);
  QH_TRY_VOID(read_events(text, sink, options.read));
  if (auto fault = sink.take_fault()) return std::unexpected(JsonError{std::move(*fault), 0, 0});
  return {};
}

}  // namespace qh_json
