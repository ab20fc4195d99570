/*
 * Checks the table-driven record reader. Constexpr field tables tie JSON keys to struct members,
 * record_of, sequence_of and map_of build nested readers from them, and read_record runs the
 * result over a text. The structs come in three groups: documents with items, clips, and stations
 * with readings. Most tests flatten the result or its error to a string and compare it with a
 * table of cases. The document tables are read again under other RecordOptions, to show which
 * faults an option changes.
 */
#include "qh_json/records.hpp"

#include <cstdint>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_json::ArrayForm;
using qh_json::field;
using qh_json::kInteger;
using qh_json::kNonNegativeInteger;
using qh_json::kText;
using qh_json::Null;
using qh_json::OrderedMap;
using qh_json::Repeat;

// Tests build items as aggregates, so the member order counts: {"b", std::nullopt, 4,
// std::nullopt} fills name, note, size and count and leaves shown false.
struct Item {
  std::string name;
  std::optional<std::string> note;
  std::int64_t size = 0;
  std::optional<std::int64_t> count;
  bool shown = false;

  // Lets EXPECT_EQ compare whole vectors and optionals of items.
  friend bool operator==(const Item&, const Item&) = default;
};

struct Doc {
  // Optional, so that null stays apart from an empty list: "items": null gives no vector, [] gives
  // an empty one.
  std::optional<std::vector<Item>> items;
  OrderedMap<Item> by_name;
  std::vector<std::string> tags;
  std::optional<Item> best;
  std::optional<std::string> last;
  std::int64_t id = 0;
};

// The order of this table is the order of the values in the array form and the order in which
// faults are told under as_document, so moving a line changes both. In ["b", null, 4] the 4 is the
// size because that field stands third. Null::Empties is for members that cannot hold null
// themselves: {"name": null} reads as an empty name.
constexpr qh_json::Field kItemFields[] = {
    field<&Item::name>("name", kText<std::string>, Null::Empties),
    field<&Item::note>("note", kText<std::optional<std::string>>),
    field<&Item::size>("size", kInteger<std::int64_t>, Null::Empties),
    field<&Item::count>("count", kInteger<std::optional<std::int64_t>>),
    field<&Item::shown>("shown", qh_json::kBoolean<bool>, Null::Empties),
};
// Items in a list may be written as arrays; items in the map may not.
constexpr auto kListedItem = qh_json::record_of<Item>("struct Item", kItemFields, ArrayForm::Trailing);
// With no ArrayForm given, the record is taken from an object alone, and {"k": []} is refused as a
// sequence.
constexpr auto kMappedItem = qh_json::record_of<Item>("struct Item", kItemFields);
// The optional target takes null by itself: "best": null leaves no item, while {"count": null}
// gives one with default values.
constexpr auto kBestItem = qh_json::record_of<std::optional<Item>>("struct Item", kItemFields);
constexpr auto kItems = qh_json::sequence_of<std::optional<std::vector<Item>>>(kListedItem);
// A repeated key in the map is no fault, unlike a repeated field in a record. The later item takes
// the earlier one's place.
constexpr auto kByName = qh_json::map_of<OrderedMap<Item>>(kMappedItem);
constexpr auto kTags = qh_json::sequence_of<std::vector<std::string>>(kText<std::string>);

// tags and id are neither optional nor marked Null::Empties, so null is refused for them. last is
// the one field here that may be repeated.
constexpr qh_json::Field kDocFields[] = {
    field<&Doc::items>("items", kItems),
    field<&Doc::by_name>("byName", kByName, Null::Empties),
    field<&Doc::tags>("tags", kTags),
    field<&Doc::best>("best", kBestItem),
    field<&Doc::last>("last", kText<std::optional<std::string>>, Null::ByType, Repeat::LastWins),
    field<&Doc::id>("id", kNonNegativeInteger<std::int64_t>),
};
// ArrayForm::Length and Trailing differ in the fault for too many values. Seven values for these
// six fields give "invalid length 7", where a listed Item reports trailing characters at the first
// value too many.
constexpr auto kDoc = qh_json::record_of<Doc>("struct Doc", kDocFields, ArrayForm::Length);

// Success gives an empty string, so an expected "" in a table means that the text is accepted.
std::string outcome(std::string_view text, qh_json::RecordOptions options = {}) {
  auto r = qh_json::read_record(text, kDoc, options);
  return r ? "" : r.error().message();
}

TEST(Records, ReadsDeclaredFieldsAndSkipsTheRest) {
  // The "items" inside x belongs to a skipped member, so it neither fills the field nor makes the
  // real one a duplicate.
  auto r = qh_json::read_record(R"({"x": {"items": 1, "y": [{}, [null, {"z": 2}]]},
      "items": [{"name": "a", "size": -3, "count": 2, "other": [1], "shown": true}, ["b", null, 4], {"name": null}, ["c"]],
      "byName": {"k": {"note": "n"}, "j": {}, "k": {"size": 7}},
      "tags": ["t1", "t2"], "best": {"count": null}, "last": "one", "last": null, "last": "two", "id": 9})",
                                kDoc);
  ASSERT_TRUE(r) << r.error().message();
  const Doc& doc = *r;
  ASSERT_TRUE(doc.items);
  // The array items stop early, and the fields that got no value keep their defaults.
  EXPECT_EQ(*doc.items, (std::vector<Item>{{"a", std::nullopt, -3, 2, true}, {"b", std::nullopt, 4, std::nullopt}, {},
                                           {"c", std::nullopt, 0, std::nullopt}}));
  ASSERT_EQ(doc.by_name.size(), 2u);
  EXPECT_EQ(doc.by_name.begin()->first, "k");  // first place, last value
  // The two objects under k are not merged: the note "n" from the first is gone.
  EXPECT_EQ(doc.by_name.begin()->second, (Item{"", std::nullopt, 7, std::nullopt}));
  EXPECT_EQ(doc.tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(doc.best, Item{});
  EXPECT_EQ(doc.last, "two");
  EXPECT_EQ(doc.id, 9);

  // Null takes two routes here: items and best are optional and end up without a value, while
  // byName is cleared by Null::Empties.
  auto emptied = qh_json::read_record(R"({"items": null, "byName": null, "best": null})", kDoc);
  ASSERT_TRUE(emptied);
  EXPECT_FALSE(emptied->items);
  EXPECT_TRUE(emptied->by_name.empty());
  EXPECT_FALSE(emptied->best);
  auto short_array = qh_json::read_record(R"([[], {}, ["x"]])", kDoc);  // fewer values than fields
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->items, std::vector<Item>{});
  EXPECT_EQ(short_array->tags, std::vector<std::string>{"x"});
}

TEST(Records, RefusalsSayWhatWasExpectedAndWhere) {
  // A scalar is told at its last character, a container at its opening bracket and a repeated key
  // at its closing quote. The 1.5 fills columns 21 to 23 and is told at 23, while the [] given for
  // note is told at 21. "invalid value" means the right kind but out of range: 9223372036854775808
  // is one above the largest i64, so it is a bad value for size but a bad type for note, which
  // wants text.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"items": [], "items": []})", "duplicate field `items` at line 1 column 21"},
      {"{\"items\": [{\"size\": 1,\n  \"size\": 2}]}", "duplicate field `size` at line 2 column 8"},
      {R"({"byName": {"k": {"note": "a", "note": "b"}}})", "duplicate field `note` at line 1 column 37"},
      {R"({"items": [{"size": 1.5}]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {R"({"items": [{"size": "1"}]})", "invalid type: string \"1\", expected i64 at line 1 column 23"},
      {R"({"items": [{"size": 9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {R"({"items": [{"note": 9223372036854775808}]})",
       "invalid type: integer `9223372036854775808`, expected a string at line 1 column 39"},
      {R"({"items": [{"note": true}]})", "invalid type: boolean `true`, expected a string at line 1 column 24"},
      {R"({"items": [{"note": []}]})", "invalid type: sequence, expected a string at line 1 column 21"},
      {R"({"items": [{"count": {}}]})", "invalid type: map, expected i64 at line 1 column 22"},
      {R"({"items": [{"shown": 1}]})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"items": [{"shown": "true"}]})", "invalid type: string \"true\", expected a boolean at line 1 column 27"},
      {R"({"items": [{"size": false}]})", "invalid type: boolean `false`, expected i64 at line 1 column 25"},
      {R"({"items": [null]})", "invalid type: null, expected struct Item at line 1 column 15"},
      {R"({"items": [["a", null, 1, 2, true, 3]]})", "trailing characters at line 1 column 36"},
      {R"({"items": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"byName": {"k": []}})", "invalid type: sequence, expected struct Item at line 1 column 18"},
      {R"({"byName": {"k": null}})", "invalid type: null, expected struct Item at line 1 column 21"},
      {R"({"byName": []})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"tags": [null]})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"tags": null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"best": 1})", "invalid type: integer `1`, expected struct Item at line 1 column 10"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"id": null})", "invalid type: null, expected i64 at line 1 column 11"},
      {R"([null, {}, [], null, null, 1, 2])", "invalid length 7, expected struct Doc with 6 elements at line 1 column 31"},
      {R"("doc")", "invalid type: string \"doc\", expected struct Doc at line 1 column 5"},
      {R"(18446744073709551615)", "invalid type: integer `18446744073709551615`, expected struct Doc at line 1 column 20"},
      {R"({"x": [1, }]})", "expected value at line 1 column 11"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(c.body), c.message);
  }
}

TEST(Records, OutOfRangeAnywhereRefusesABigIntegerWhereverItStands) {
  // With this option a big integer is told as out of range for i64 even where the field wants text
  // or the array has no field left for it. Members that are not declared are still skipped, big
  // integers included.
  const qh_json::RecordOptions anywhere{.read = {}, .out_of_range_anywhere = true};
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"last": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 29"},
      {R"([null, {}, [], null, null, 1, 18446744073709551615])",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 50"},
      {R"({"skipped": 18446744073709551615, "deep": [18446744073709551615]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(c.body, anywhere), c.message);
  }
}

// A record with a 32-bit number, an unsigned one and a flag that answers to two keys.
struct Clip {
  std::string url;
  std::optional<std::int32_t> width;
  bool video = false;
  std::optional<std::uint64_t> bytes;
};

// A constant of its own, because the table needs the field twice: under its own key and as the
// argument of alias().
constexpr qh_json::Field kVideoField = field<&Clip::video>("video", qh_json::kBoolean<bool>, Null::Empties);
// Both keys fill the one video member and count as one field, so whichever comes second is the
// duplicate, and the fault names that key. The alias keeps the rule for null: "isVideo": null
// reads as false.
constexpr qh_json::Field kClipFields[] = {
    field<&Clip::url>("url", kText<std::string>),
    field<&Clip::width>("width", qh_json::kInteger32<std::optional<std::int32_t>>),
    kVideoField,
    qh_json::alias("isVideo", kVideoField),
    field<&Clip::bytes>("bytes", qh_json::kUnsigned<std::optional<std::uint64_t>>),
};
constexpr auto kClip = qh_json::record_of<Clip>("struct Clip", kClipFields);

TEST(Records, Integer32UnsignedAndAliasedKeys) {
  // The i32 limits are tried from both sides: 2147483647 and -2147483648 are taken, one step
  // further is an invalid value. A negative number for bytes is an invalid type, unlike the
  // negative id of a Doc, which is an invalid value.
  const struct {
    const char* body;
    const char* gives;  // url|width|video|bytes, or the whole error
  } cases[] = {
      {R"({"width": 2147483647, "url": "a"})", "a|2147483647|0|-"},
      {R"({"width": -2147483648})", "|-2147483648|0|-"},
      {R"({"width": null})", "|-|0|-"},
      {R"({"width": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 20"},
      {R"({"width": -2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 21"},
      {R"({"width": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i32 at line 1 column 30"},
      {R"({"width": 1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 13"},
      {R"({"width": "1"})", "invalid type: string \"1\", expected i32 at line 1 column 13"},
      {R"({"width": [1]})", "invalid type: sequence, expected i32 at line 1 column 11"},
      {R"({"isVideo": true})", "|-|1|-"},
      {R"({"isVideo": null, "url": "b"})", "b|-|0|-"},
      {R"({"video": true, "isVideo": false})", "duplicate field `isVideo` at line 1 column 25"},
      {R"({"isVideo": true, "video": false})", "duplicate field `video` at line 1 column 25"},
      {R"({"isVideo": true, "isVideo": true})", "duplicate field `isVideo` at line 1 column 27"},
      {R"({"isVideo": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"url": "a", "isVideo": true, "url": "b"})", "duplicate field `url` at line 1 column 35"},
      {R"({"bytes": 18446744073709551615})", "|-|0|18446744073709551615"},
      {R"({"bytes": 0, "url": "c"})", "c|-|0|0"},
      {R"({"bytes": null})", "|-|0|-"},
      {R"({"bytes": -1})", "invalid type: integer `-1`, expected u64 at line 1 column 12"},
      {R"({"bytes": 1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 13"},
      {R"({"bytes": {}})", "invalid type: map, expected u64 at line 1 column 11"},
      {R"({"bytes": 1, "bytes": 2})", "duplicate field `bytes` at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = qh_json::read_record(c.body, kClip);
    // An empty optional prints as "-", which keeps a missing number apart from a 0.
    const std::string gives =
        r ? r->url + "|" + (r->width ? std::to_string(*r->width) : "-") + "|" + (r->video ? "1" : "0") + "|" +
              (r->bytes ? std::to_string(*r->bytes) : "-")
          : r.error().message();
    EXPECT_EQ(gives, c.gives);
  }
}

// Numbers as doubles, read leniently, into a map of the caller's that keeps the keys
// in the order they came and counts what it was given.
struct Reading {
  std::optional<double> value;
  std::optional<std::string> unit;
};

class Readings {
 public:
  using mapped_type = Reading;
  // Each call is noted, repeats included, so the keys a, b, a leave "a;b;a;". The returned
  // reference is to the one stored value, which the next call overwrites, so it must not be relied
  // on after that.
  Reading& insert_or_assign(std::string key, Reading value) {
    keys += key + ";";
    m_last = std::move(value);
    return m_last;
  }
  std::string keys;

 private:
  Reading m_last;
};

struct Station {
  std::optional<Reading> latest;
  std::optional<Readings> all;
};

// value may be repeated and unit may not; the lenient cases below depend on this difference.
constexpr qh_json::Field kReadingFields[] = {
    field<&Reading::value>("value", qh_json::kNumber<std::optional<double>>, Null::ByType, Repeat::LastWins),
    field<&Reading::unit>("unit", kText<std::optional<std::string>>),
};
constexpr auto kReading = qh_json::record_of<Reading>("struct Reading", kReadingFields);
// Same table as kReading, but with an optional target for the member latest. kReading makes the
// plain Reading that insert_or_assign takes.
constexpr auto kLatest = qh_json::record_of<std::optional<Reading>>("struct Reading", kReadingFields);
constexpr auto kAll = qh_json::map_of<std::optional<Readings>>(kReading);
constexpr qh_json::Field kStationFields[] = {
    field<&Station::latest>("latest", kLatest),
    field<&Station::all>("all", kAll),
};
constexpr auto kStation = qh_json::record_of<Station>("struct Station", kStationFields);

TEST(Records, NumbersLenientReadingAndMapsOfTheCallers) {
  const qh_json::RecordOptions lenient{.lenient = true};
  // Lenient reading leaves a field empty when its value has the wrong kind. The last value still
  // decides, so 1 followed by "x" gives "-" and not 1. A map entry is handed on even when it is no
  // record: "b": 2 adds "b;". A repeated unit and trailing text remain faults.
  // 18446744073709551615 has no exact double and rounds up to 18446744073709551616.
  const struct {
    const char* body;
    const char* gives;  // latest's value|unit, and the keys the map was given; or the whole error
  } cases[] = {
      {R"({"latest": {"value": 1.5, "unit": "C"}, "all": {"a": {}, "b": 2, "a": []}})", "1.5|C|a;b;a;"},
      {R"({"latest": {"value": -7}})", "-7|-|"},
      {R"({"latest": {"value": 18446744073709551615}})", "18446744073709551616|-|"},
      {R"({"latest": {"value": 1, "value": "x"}})", "-|-|"},
      {R"({"latest": {"value": 1, "value": null, "unit": 5}})", "-|-|"},
      {R"({"latest": {"value": true, "unit": ["C"]}})", "-|-|"},
      {R"({"latest": [1], "all": 3})", "-|-|"},
      {R"({"latest": {"value": 2, "unit": "a", "unit": "b"}})", "duplicate field `unit` at line 1 column 43"},
      {R"([{"latest": {"value": 2}}])", "-|-|"},
      {R"("station")", "-|-|"},
      {R"({"latest": {"value": 2}} x)", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = qh_json::read_record(c.body, kStation, lenient);
    std::string gives;
    if (r) {
      // A latest that is missing and one without values print alike, so these cases do not tell
      // them apart.
      const Reading latest = r->latest.value_or(Reading{});
      char value[32] = "-";
      // to_chars writes no terminator, and its ptr is one past the last character written. The
      // range ends one short of the buffer, which leaves room for the '\0' after at most 31
      // characters.
      if (latest.value) *std::to_chars(value, value + sizeof value - 1, *latest.value).ptr = '\0';
      gives = std::string(value) + "|" + latest.unit.value_or("-") + "|" +
              (r->all ? r->all->keys : "");
    } else {
      gives = r.error().message();
    }
    EXPECT_EQ(gives, c.gives);
  }
  // Read strictly, a number field still takes only numbers.
  EXPECT_EQ(qh_json::read_record(R"({"latest": {"value": "1"}})", kStation).error().message(),
            "invalid type: string \"1\", expected f64 at line 1 column 24");
}

TEST(Records, AsADocumentTheFirstDeclaredFaultIsTold) {
  const qh_json::RecordOptions document{.as_document = true};
  // Bad fields are told in the order of the field tables, not of the text: id fails first in the
  // first case, but items is declared earlier, so its size is told. List elements keep their own
  // order. A repeated field outranks a fault inside its value. Bad syntax further on outranks a
  // bad field, and it keeps its line and column, which the other faults here lack. Floats are
  // shown by value: 1.50 as `1.5`, 1e2 as `100.0`.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"id": -1, "items": [{"size": "1"}]})", "invalid type: string \"1\", expected i64"},
      {R"({"items": [{"size": "1"}, {"name": 1}], "items": 5})", "duplicate field `items`"},
      {R"({"items": [{"note": 1, "name": 2}]})", "invalid type: integer `2`, expected a string"},
      {R"({"items": [{"shown": 1}, {"name": 2}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"items": [{"size": 1, "size": "x"}]})", "duplicate field `size`"},
      {R"({"items": [{"size": "x", "size": 1}]})", "duplicate field `size`"},
      {R"({"best": {"size": 1e2}, "tags": [1.50]})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"best": {"size": 1e2}})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"id": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"best": [], "last": 1})", "invalid type: sequence, expected struct Item"},
      {R"({"last": 1, "best": {}} x)", "trailing characters at line 1 column 25"},
      {R"({"last": 1, "x": [})", "expected value at line 1 column 19"},
      {R"(true)", "invalid type: boolean `true`, expected struct Doc"},
      {R"({"items": [{"name": "a"}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(c.body, document), c.message);
  }
}

TEST(Records, NestingLimitHolds) {
  const std::string deep = R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}";
  // The undeclared x shows that depth counts in skipped values too. 24 is the length of the
  // expected words, so the place that follows them is not compared.
  EXPECT_EQ(outcome(deep).substr(0, 24), "recursion limit exceeded");
}

}  // namespace

}  // namespace QH_TEST_FILE
