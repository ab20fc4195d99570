/*
 * Pins down how the library list is read from JSON: which forms are accepted, which defaults fill
 * the gaps and what the error says. The first two tests look at the parsed entries, the third
 * searches messages for the telling part, and the last compares whole messages with line and
 * column. The reader is lenient about unknown keys and nulls but strict about types and repeated
 * fields.
 */
#include "qh_sync/library_list.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::LibraryFile;
using qh_sync::libraries::parse_libraries_response;

TEST(LibraryList, ReadsEntriesWithDefaults) {
  // Unknown keys are skipped with all they contain, at the top level and inside an entry. The
  // "size" of 1.5 nested in "extra" must neither be taken for the entry's own size nor fail as a
  // wrong type.
  auto list = parse_libraries_response(R"( {"other": {"x": [1, 2]}, "libraries": [
      {"name": "g:a:1", "platform": "linux", "url": "https://libraries.minecraft.net/a.jar", "fileName": "g/a.jar",
       "sha1": "AB", "sha256": null, "size": 12, "extra": {"deep": [{"size": 1.5}]}},
      {"fileName": "only.jar"},
      {"name": null, "size": null},
      {"size": -4},
      {}
    ], "more": null} )");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->libraries.size(), 5u);
  const LibraryFile& a = list->libraries[0];
  EXPECT_EQ(a.name, "g:a:1");
  EXPECT_EQ(a.platform, "linux");
  EXPECT_EQ(a.url, "https://libraries.minecraft.net/a.jar");
  EXPECT_EQ(a.file_name, "g/a.jar");
  EXPECT_EQ(a.sha1, "AB");
  EXPECT_EQ(a.sha256, std::nullopt);
  EXPECT_EQ(a.size, 12);
  // The expected entry starts from the defaults, so the comparison also proves that the fields
  // absent from the JSON were left alone.
  LibraryFile only;
  only.file_name = "only.jar";
  EXPECT_EQ(list->libraries[1], only);
  // A null reads the same as a field that is not there.
  EXPECT_EQ(list->libraries[2], LibraryFile{});
  EXPECT_EQ(list->libraries[3].size, -4);  // 0 or below: no size given
  EXPECT_EQ(list->libraries[4], LibraryFile{});
}

TEST(LibraryList, EmptyForms) {
  // A missing key, a null and an empty array all give an empty list, not an error.
  for (const char* body : {"{}", R"({"libraries": []})", R"({"libraries": null})", " {\"x\": 1}\n"}) {
    auto list = parse_libraries_response(body);
    ASSERT_TRUE(list) << body << ": " << list.error().message();
    EXPECT_TRUE(list->libraries.empty()) << body;
  }
}

TEST(LibraryList, StrictErrors) {
  // A repeated field is refused even when both values are equal. 1e3 and 10.0 are whole numbers
  // but written as floating point, so they are refused as well; 9223372036854775808 is one more
  // than a signed 64-bit integer can hold.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"libraries": [{"size": 1, "size": 2}]})", "duplicate field `size`"},
      {R"({"libraries": [{"fileName": "a", "fileName": "a"}]})", "duplicate field `fileName`"},
      {R"({"libraries": [], "libraries": []})", "duplicate field `libraries`"},
      {R"({"libraries": [{"size": 1.5}]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"libraries": [{"size": 1e3}]})", "expected i64"},
      {R"({"libraries": [{"size": 10.0}]})", "expected i64"},
      {R"({"libraries": [{"size": 9223372036854775808}]})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"libraries": [{"size": "12"}]})", "expected i64"},
      {R"({"libraries": [{"name": 5}]})", "expected a string"},
      {R"({"libraries": [5]})", "expected struct LibraryFile"},
      {R"({"libraries": [null]})", "expected struct LibraryFile"},
      {R"({"libraries": {}})", "expected a sequence"},
      {R"([])", "expected struct LibraryFilesResponse"},
      {R"({"libraries": []} x)", "trailing characters"},
  };
  for (const auto& [body, text] : cases) {
    auto list = parse_libraries_response(body);
    ASSERT_FALSE(list) << body;
    // Looks for a part of the message only, as the position that follows it is not the concern
    // here.
    EXPECT_NE(list.error().message().find(text), std::string::npos) << body << " gave " << list.error().message();
  }
  // The largest signed 64-bit size is still a size.
  auto max = parse_libraries_response(R"({"libraries": [{"size": 9223372036854775807}]})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->libraries[0].size, INT64_MAX);
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(LibraryList, WhatEachInputGives) {
  const struct {
    const char* body;
    // Columns count from 1. A wrong string, number, boolean or null is placed at its last
    // character: in {"libraries": "x"} the closing quote is column 17. A wrong array or object is
    // placed at its opening bracket, column 15 in {"libraries": {}}. A repeated field is placed at
    // the closing quote of its second name, which is column 33 for two "size" fields in one entry.
    const char* message;
  } cases[] = {
      {"{\"libraries\": [{\"name\": null, \"fileName\": null, \"platform\": null, \"url\": null, \"sha1\": null, \"sha256\": null, \"size\": null}]}", ""},
      {"{\"libraries\": [{\"name\": \"n\", \"unknown\": [1, {\"a\": 2}], \"size\": -1}]}", ""},
      {"{\"libraries\": [[]]}", "invalid type: sequence, expected struct LibraryFile at line 1 column 16"},
      {"{\"libraries\": [{}], \"libraries\": null}", "duplicate field `libraries` at line 1 column 31"},
      {"{\"libraries\": 1}", "invalid type: integer `1`, expected a sequence at line 1 column 15"},
      {"{\"libraries\": \"x\"}", "invalid type: string \"x\", expected a sequence at line 1 column 17"},
      {"{\"libraries\": true}", "invalid type: boolean `true`, expected a sequence at line 1 column 18"},
      {"{\"libraries\": [{\"name\": []}]}", "invalid type: sequence, expected a string at line 1 column 25"},
      {"{\"libraries\": [{\"name\": {}}]}", "invalid type: map, expected a string at line 1 column 25"},
      {"{\"libraries\": [{\"size\": null, \"size\": 1}]}", "duplicate field `size` at line 1 column 36"},
      {"{\"libraries\": [{\"url\": 18446744073709551615}]}", "invalid type: integer `18446744073709551615`, expected a string at line 1 column 43"},
      {"{\"libraries\": [{\"size\": true}]}", "invalid type: boolean `true`, expected i64 at line 1 column 28"},
      {"{\"libraries\": [{\"size\": -9223372036854775808}]}", ""},
      {"null", "invalid type: null, expected struct LibraryFilesResponse at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct LibraryFilesResponse at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct LibraryFilesResponse at line 1 column 1"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected struct LibraryFilesResponse at line 1 column 20"},
      {"{\"libraries\": [{\"sha1\": \"a\"}, {\"sha1\": \"a\", \"sha1\": \"b\"}]}", "duplicate field `sha1` at line 1 column 50"},
      {"{\"libraries\": [{\"size\": 1, \"size\": 2}]}", "duplicate field `size` at line 1 column 33"},
      {"{\"libraries\": [{\"fileName\": \"a\", \"fileName\": \"a\"}]}", "duplicate field `fileName` at line 1 column 43"},
      {"{\"libraries\": [], \"libraries\": []}", "duplicate field `libraries` at line 1 column 29"},
      {"{\"libraries\": [{\"size\": 1.5}]}", "invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {"{\"libraries\": [{\"size\": 1e3}]}", "invalid type: floating point `1e3`, expected i64 at line 1 column 27"},
      {"{\"libraries\": [{\"size\": 9223372036854775808}]}", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
      {"{\"libraries\": [{\"size\": \"12\"}]}", "invalid type: string \"12\", expected i64 at line 1 column 28"},
      {"{\"libraries\": [{\"name\": 5}]}", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {"{\"libraries\": [5]}", "invalid type: integer `5`, expected struct LibraryFile at line 1 column 16"},
      {"{\"libraries\": [null]}", "invalid type: null, expected struct LibraryFile at line 1 column 19"},
      {"{\"libraries\": {}}", "invalid type: map, expected a sequence at line 1 column 15"},
      {"[]", "invalid type: sequence, expected struct LibraryFilesResponse at line 1 column 1"},
      {"{\"libraries\": []} x", "trailing characters at line 1 column 19"},
      {"{\"libraries\": [{\"name\": \"a\"}, ]}", "expected value at line 1 column 31"},
  };
  // Some rows pair up to mark a border. A first "size" of null still counts, so the second is a
  // duplicate; the same "sha1" in two different entries is fine, and only the repeat inside one
  // entry fails. The smallest signed 64-bit size is accepted, and an unsigned value too large for
  // that range is still quoted in full.
  for (const auto& c : cases) {
    // Names the input in the output when the comparison fails, since the messages alone do not
    // tell similar rows apart.
    SCOPED_TRACE(c.body);
    const auto r = parse_libraries_response(c.body);
    // An accepted input gives an empty string, so one comparison covers both outcomes, and an
    // unexpected error shows its message.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
