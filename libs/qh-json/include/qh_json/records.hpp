// Reading JSON records straight from the events (no document tree), from a
// declaration of their fields: each field once, with its key, where its value goes
// and what that value must be.
//
//   struct Asset { std::optional<std::string> hash; std::int64_t size = 0; };
//   struct Index { qh_json::OrderedMap<Asset> objects; };
//
//   constexpr qh_json::Field kAssetFields[] = {
//       qh_json::field<&Asset::hash>("hash", qh_json::kText<std::optional<std::string>>),
//       qh_json::field<&Asset::size>("size", qh_json::kInteger<std::int64_t>, qh_json::Null::Empties),
//   };
//   constexpr auto kAsset = qh_json::record_of<Asset>("struct Asset", kAssetFields);
//   constexpr auto kObjects = qh_json::map_of<qh_json::OrderedMap<Asset>>(kAsset);
//   constexpr qh_json::Field kIndexFields[] = {qh_json::field<&Index::objects>("objects", kObjects)};
//   constexpr auto kIndex = qh_json::record_of<Index>("struct Index", kIndexFields);
//
//   auto index = qh_json::read_record(body, kIndex);   // std::expected<Index, JsonError>
//   // index.error().message(): "duplicate field `hash` at line 3 column 20", ...
//
// The rules, written once for every record:
// - A record is an object. Members with keys it does not declare are skipped
//   whatever their shape; a declared key given twice is refused ("duplicate field
//   `<key>`") before its value is read, unless the field takes the last value
//   (Repeat::LastWins). A field may answer to a second key (alias): both land in
//   one place and count as one field for that check. Absent fields keep the values
//   the record starts with.
// - A record may also be written as an array of its fields' values in declared
//   order where its type allows it (ArrayForm); fewer values than fields leave the
//   rest as they start.
// - A value of another kind than its place wants is refused with
//   "invalid type: <found>, expected <what>" (the texts of qh_json::found); null is
//   taken only by an optional (which it empties) and by a field declared
//   Null::Empties (which takes its empty value). true and false go only where a
//   boolean goes. An integer goes only where an integer goes and must fit its range
//   (64 signed bits unless the field says otherwise: "invalid value: integer `N`,
//   expected i64"); a fraction or an exponent is refused. A number field
//   (kNumber) takes any number as a double.
// - A map (OrderedMap, or a container of the caller's with the same
//   insert_or_assign) takes each key's value as its element type says; a key given
//   twice keeps its first place and its last value. A sequence (std::vector) takes
//   its elements in order.
// - Every error stops the reading with where it stopped (JsonError); strictness,
//   positions and the nesting limit are those of read_events. The output is then
//   partly filled and is to be dropped. RecordOptions can make a reader lenient
//   (a value that does not fit is taken as absent) or tell its faults as a reader
//   of the whole document would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qh_base/try.hpp"
#include "qh_json/error.hpp"
#include "qh_json/events.hpp"
#include "qh_json/ordered_map.hpp"

namespace qh_json {

// A record written as an array of its fields' values.
enum class ArrayForm : std::uint8_t {
  Refused,   // "invalid type: sequence, expected <record>"
  Trailing,  // taken; a value past the last field: "trailing characters"
  Length,    // taken; a value past the last field: "invalid length N, expected <record> with K elements"
};

// What null does to a field: what its type says (an optional empties, anything else
// refuses), or it takes the field's empty value (0, "", an empty map or list).
enum class Null : std::uint8_t { ByType, Empties };

// A field's key given twice: refused, or the last value is kept.
enum class Repeat : std::uint8_t { Refused, LastWins };

struct Field;

// What a value must be and how it lands in its place; Type<T> below builds it for a
// C++ type T and checks that fields and elements fit.
struct ValueType {
  enum class Kind : std::uint8_t { Text, Integer, Unsigned, Number, Boolean, Record, Map, Sequence };

  Kind kind = Kind::Text;
  std::string_view expected;              // as "invalid type" texts name it
  bool null_empties = false;              // an optional: null empties it
  // Integer: the range, and what "invalid value: integer `N`, expected …" names
  // below and above it (above includes past 64 signed bits).
  std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
  std::string_view below_minimum = "i64";
  std::string_view above_maximum = "i64";
  ArrayForm array_form = ArrayForm::Refused;  // Record
  std::span<const Field> fields;          // Record
  const ValueType* element = nullptr;     // Map: each value; Sequence: each element
  void (*empty)(void* place) = nullptr;
  void (*set_text)(void* place, std::string&& value) = nullptr;          // Text
  void (*set_integer)(void* place, std::int64_t value) = nullptr;        // Integer
  void (*set_unsigned)(void* place, std::uint64_t value) = nullptr;      // Unsigned
  void (*set_number)(void* place, double value) = nullptr;               // Number
  void (*set_boolean)(void* place, bool value) = nullptr;                // Boolean
  void* (*open)(void* place) = nullptr;   // Record, Map, Sequence: empties the place, returns what is filled
  void* (*insert)(void* map, std::string&& key) = nullptr;  // Map: the fresh value under the key
  void* (*append)(void* sequence) = nullptr;                // Sequence: a fresh last element
};

template <class T>
struct Type {
  ValueType erased;
};

struct Field {
  std::string_view name;
  const ValueType* type = nullptr;
  void* (*place)(void* record) = nullptr;
  const void* record = nullptr;  // the record type the field belongs to (checked by record_of)
  bool null_empties = false;
  bool repeat_refused = true;
  std::string_view alias_of{};  // an alias: the key of the field whose place and repeat check it shares
};

namespace records_detail {

template <class T>
struct Optional : std::false_type {
  using Inner = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
using Inner = typename Optional<T>::Inner;

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Value = T;
};

template <class R>
inline constexpr char kRecordTag = 0;

template <auto Member>
void* place(void* record) {
  return &(static_cast<typename MemberOf<decltype(Member)>::Record*>(record)->*Member);
}
template <class T>
void empty(void* place) {
  *static_cast<T*>(place) = T{};
}
template <class T>
void set_text(void* place, std::string&& value) {
  *static_cast<T*>(place) = std::move(value);
}
template <class T>
void set_integer(void* place, std::int64_t value) {
  *static_cast<T*>(place) = static_cast<Inner<T>>(value);  // within the range checked before
}
template <class T>
void set_unsigned(void* place, std::uint64_t value) {
  *static_cast<T*>(place) = value;
}
template <class T>
void set_number(void* place, double value) {
  *static_cast<T*>(place) = value;
}
template <class T>
void set_boolean(void* place, bool value) {
  *static_cast<T*>(place) = value;
}
template <class T>
void* open(void* place) {
  T& value = *static_cast<T*>(place);
  if constexpr (Optional<T>::value) {
    return &value.emplace();
  } else {
    value = T{};
    return &value;
  }
}
template <class M>
void* insert(void* map, std::string&& key) {
  return &static_cast<M*>(map)->insert_or_assign(std::move(key), typename M::mapped_type{});
}
template <class V>
void* append(void* sequence) {
  return &static_cast<std::vector<V>*>(sequence)->emplace_back();
}

template <class T>
struct SequenceOf;
template <class V>
struct SequenceOf<std::vector<V>> {
  using Value = V;
};

template <class T>
constexpr ValueType base(ValueType::Kind kind, std::string_view expected) {
  ValueType t;
  t.kind = kind;
  t.expected = expected;
  t.null_empties = Optional<T>::value;
  t.empty = &empty<T>;
  return t;
}
template <class T, class N>
constexpr ValueType integer(std::string_view name) {
  static_assert(std::is_same_v<Inner<T>, N>, "the field holds the integer type its kind reads");
  ValueType t = base<T>(ValueType::Kind::Integer, name);
  t.minimum = std::numeric_limits<N>::min();
  t.maximum = std::numeric_limits<N>::max();
  t.below_minimum = name;
  t.above_maximum = name;
  t.set_integer = &set_integer<T>;
  return t;
}

template <class T>
constexpr ValueType container(ValueType::Kind kind, std::string_view expected, const ValueType& element) {
  ValueType t = base<T>(kind, expected);
  t.element = &element;
  t.open = &open<T>;
  return t;
}

}  // namespace records_detail

// A string: std::string or std::optional<std::string>.
template <class T>
inline constexpr Type<T> kText = [] {
  static_assert(std::is_same_v<records_detail::Inner<T>, std::string>, "a text field holds std::string");
  ValueType t = records_detail::base<T>(ValueType::Kind::Text, "a string");
  t.set_text = &records_detail::set_text<T>;
  return Type<T>{t};
}();

// A whole number in 64 signed bits: std::int64_t or std::optional<std::int64_t>.
template <class T>
inline constexpr Type<T> kInteger = Type<T>{records_detail::integer<T, std::int64_t>("i64")};

// The same, refusing a negative number ("invalid value: integer `-1`, expected u64").
template <class T>
inline constexpr Type<T> kNonNegativeInteger = [] {
  ValueType t = records_detail::integer<T, std::int64_t>("i64");
  t.minimum = 0;
  t.below_minimum = "u64";
  return Type<T>{t};
}();

// A whole number in 32 signed bits: std::int32_t or std::optional<std::int32_t>.
// Wrong kinds and numbers out of that range both name it: "expected i32".
template <class T>
inline constexpr Type<T> kInteger32 = Type<T>{records_detail::integer<T, std::int32_t>("i32")};

// A whole number from 0 to 2^64 - 1: std::uint64_t or std::optional<std::uint64_t>.
// A negative number counts as a value of another kind ("invalid type: integer
// `-1`, expected u64").
template <class T>
inline constexpr Type<T> kUnsigned = [] {
  static_assert(std::is_same_v<records_detail::Inner<T>, std::uint64_t>, "an unsigned field holds std::uint64_t");
  ValueType t = records_detail::base<T>(ValueType::Kind::Unsigned, "u64");
  t.set_unsigned = &records_detail::set_unsigned<T>;
  return Type<T>{t};
}();

// Any number, as a double: double or std::optional<double>. An integer is taken as
// the nearest double.
template <class T>
inline constexpr Type<T> kNumber = [] {
  static_assert(std::is_same_v<records_detail::Inner<T>, double>, "a number field holds double");
  ValueType t = records_detail::base<T>(ValueType::Kind::Number, "f64");
  t.set_number = &records_detail::set_number<T>;
  return Type<T>{t};
}();

// true or false: bool or std::optional<bool>.
template <class T>
inline constexpr Type<T> kBoolean = [] {
  static_assert(std::is_same_v<records_detail::Inner<T>, bool>, "a boolean field holds bool");
  ValueType t = records_detail::base<T>(ValueType::Kind::Boolean, "a boolean");
  t.set_boolean = &records_detail::set_boolean<T>;
  return Type<T>{t};
}();

// A record T (or std::optional<T>) with the fields declared for it. The fields must
// stay in place as long as the type (a constant array), at most 32 of them.
template <class T>
consteval Type<T> record_of(std::string_view name, std::span<const Field> fields,
                            ArrayForm array_form = ArrayForm::Refused) {
  using R = records_detail::Inner<T>;
  if (fields.size() > 32) throw "a record has at most 32 fields";
  for (const Field& f : fields) {
    if (f.record != &records_detail::kRecordTag<R>) throw "a field of another record";
  }
  for (const Field& f : fields) {
    if (f.alias_of.empty()) continue;
    if (array_form != ArrayForm::Refused) throw "an alias in a record that may be an array";
    bool found = false;
    for (const Field& g : fields) {
      if (g.alias_of.empty() && g.name == f.alias_of && g.place == f.place) found = true;
    }
    if (!found) throw "an alias names a field of its record";
  }
  ValueType t = records_detail::base<T>(ValueType::Kind::Record, name);
  t.array_form = array_form;
  t.fields = fields;
  t.open = &records_detail::open<T>;
  return Type<T>{t};
}

// An OrderedMap<V> (or an optional of one) whose values are read as `element`.
// Another container M may take the keys straight where they are kept: it names its
// value type (M::mapped_type) and offers `V& insert_or_assign(std::string key, V)`
// as OrderedMap does; the value it returns is filled before the next key comes.
template <class T, class V>
consteval Type<T> map_of(const Type<V>& element) {
  using M = records_detail::Inner<T>;
  static_assert(std::is_same_v<typename M::mapped_type, V>, "the element type is the map's value type");
  ValueType t = records_detail::container<T>(ValueType::Kind::Map, "a map", element.erased);
  t.insert = &records_detail::insert<M>;
  return Type<T>{t};
}

// A std::vector<V> (or an optional of one) whose elements are read as `element`.
template <class T, class V>
consteval Type<T> sequence_of(const Type<V>& element) {
  static_assert(std::is_same_v<typename records_detail::SequenceOf<records_detail::Inner<T>>::Value, V>,
                "the element type is the vector's value type");
  ValueType t = records_detail::container<T>(ValueType::Kind::Sequence, "a sequence", element.erased);
  t.append = &records_detail::append<V>;
  return Type<T>{t};
}

// The field `key` of a record, held by the data member `Member`, read as `type`.
template <auto Member, class T>
constexpr Field field(std::string_view key, const Type<T>& type, Null null = Null::ByType,
                      Repeat repeat = Repeat::Refused) {
  using M = records_detail::MemberOf<decltype(Member)>;
  static_assert(std::is_same_v<typename M::Value, T>, "the field's type is the member's type");
  return Field{.name = key,
               .type = &type.erased,
               .place = &records_detail::place<Member>,
               .record = &records_detail::kRecordTag<typename M::Record>,
               .null_empties = null == Null::Empties || type.erased.null_empties,
               .repeat_refused = repeat == Repeat::Refused};
}

// A second key for `field`: its value lands in the same place, read the same way,
// and a record giving both keys is refused as giving the field twice ("duplicate
// field `<the later key>`"). Only for a record that is never written as an array.
constexpr Field alias(std::string_view key, const Field& field) {
  Field f = field;
  f.name = key;
  f.alias_of = field.name;
  return f;
}

struct RecordOptions {
  ReadOptions read{};
  // An integer above the 64-bit signed range is refused as out of range
  // ("invalid value: integer `N`, expected i64") wherever it stands, not only where
  // an integer goes (what the add-on list has always answered).
  bool out_of_range_anywhere = false;
  // A value of another kind than its place wants, or null where null is not taken,
  // empties the place (as null empties an optional: a record, map or list left out
  // is empty) and is passed over, instead of stopping the reading. Faults of the
  // text still stop it.
  bool lenient = false;
  // Faults are told as by a reader that takes the whole document first and then
  // looks at the fields in their declared order: a fault of the text anywhere wins
  // (with its place); else the first field in declared order (the first element of
  // a sequence) that is given twice or does not fit, without a place, a fraction
  // named by its value as written back ("1.5" for 1.50, "100.0" for 1e2). For
  // records never written as arrays.
  bool as_document = false;
};

// Reads `text` as one value of `type` into `out` (a value of the type's C++ type).
[[nodiscard]] std::expected<void, JsonError> read_value(std::string_view text, const ValueType& type, void* out,
                                                        const RecordOptions& options = {});

// Reads `text` as one value of `type`.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_record(std::string_view text, const Type<T>& type,
                                                      const RecordOptions& options = {}) {
  T out{};
  QH_TRY_VOID(read_value(text, type.erased, &out, options));
  return out;
}

}  // namespace qh_json
