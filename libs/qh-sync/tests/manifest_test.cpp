/*
 * Feeds JSON texts to the readers of FileManifest and ClientFileResponse and compares the
 * resulting values or the exact error message. Messages carry line and column, so the tests pin
 * down where reading stops as well as what is refused. The same rules return throughout: a struct
 * may also be written as an array with its fields by position, unknown keys are skipped, and null
 * can stand for an absent field or section but not for an entry inside a file section. The tests
 * share no state, and in the tables a new rule needs just a new row.
 */
#include "qh_sync/manifest.hpp"

#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::FileManifest;

// Accepted input gives "ok", so a case that should have been refused shows up as a plain text
// difference and error() isn't called on a result that has none.
std::string fault(std::string_view body) {
  auto m = FileManifest::deserialize(body);
  return m ? std::string("ok") : m.error().message();
}

// Collects the keys in the section's own iteration order, so a test can check that order along
// with the content.
std::vector<std::string> keys(const qh_sync::FileSection& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s) out.push_back(k);
  return out;
}

// No field is required. The single checks after the comparison are needed because a wrong default
// would be the same on both sides of it and go unnoticed.
TEST(FileManifest, EmptyObjectIsTheDefaultManifest) {
  auto m = FileManifest::deserialize("{}");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, FileManifest{});
  EXPECT_FALSE(m->version);
  EXPECT_FALSE(m->timestamp);
  EXPECT_FALSE(m->client);
  EXPECT_TRUE(m->mods.empty());
  EXPECT_FALSE(m->signatures);
}

// Unknown keys are skipped on three levels here: "unknown" at the top, "extra" in the client and
// "note" in a config entry.
TEST(FileManifest, ReadsEveryField) {
  const std::string body = R"({
    "version": "1.21.1-q7",
    "timestamp": 1734000000000,
    "client": {"url": "https://x/client.jar", "sha1": "aa", "sha256": "bb", "size": 25, "extra": [1, {"a": 2}]},
    "libraries": {"org/a.jar": {"sha256": "11", "sha1": "12", "size": 3}},
    "natives": {"lwjgl.dll": ["21", null, 4]},
    "mods": {"b.jar": {"sha256": "31", "size": -1}, "a.jar": {"sha1": "32"}},
    "resourcepacks": null,
    "config": {"x/y.toml": {"sha256": "41", "size": 5, "note": "skip me"}},
    "other": {},
    "zips": {"mods.zip": {"sha256": "51", "size": 6, "url": "https://x/mods.zip"}},
    "java": {"jdk-21_windows-x64_bin.zip": {"fileName": "jdk.zip", "sha256": "61", "size": 7, "url": "u"}},
    "signatures": {"base": "c2ln", "mods": null, "future": "x"},
    "unknown": {"deep": [[{"k": 1}]]}
  })";
  auto m = FileManifest::deserialize(body);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->version, "1.21.1-q7");
  EXPECT_EQ(m->timestamp, 1734000000000);
  ASSERT_TRUE(m->client);
  // The two digests are ordered differently in the two structs: a client entry goes url, sha1,
  // sha256, size, but a file entry goes sha256, sha1, size. Swapping them would still compile, as
  // both are text.
  EXPECT_EQ(*m->client, (qh_sync::ManifestClientEntry{"https://x/client.jar", "aa", "bb", 25}));
  EXPECT_EQ(*m->libraries.find("org/a.jar"), (qh_sync::FileEntry{"11", "12", 3}));
  // This entry is written as the array ["21", null, 4], which fills sha256, sha1 and size in that
  // order; null leaves sha1 unset.
  EXPECT_EQ(*m->natives.find("lwjgl.dll"), (qh_sync::FileEntry{"21", std::nullopt, 4}));
  // The order is that of the text, b.jar before a.jar, not alphabetical.
  EXPECT_EQ(keys(m->mods), (std::vector<std::string>{"b.jar", "a.jar"}));
  // The manifest keeps a negative size as it is; ClientFileResponse refuses one.
  EXPECT_EQ(m->mods.find("b.jar")->size, -1);
  // An absent size reads as 0, whereas an absent digest is unset.
  EXPECT_EQ(*m->mods.find("a.jar"), (qh_sync::FileEntry{std::nullopt, "32", 0}));
  // The text has null for this section, which reads as an empty section.
  EXPECT_TRUE(m->resourcepacks.empty());
  EXPECT_EQ(*m->config.find("x/y.toml"), (qh_sync::FileEntry{"41", std::nullopt, 5}));
  EXPECT_EQ(*m->zips.find("mods.zip"), (qh_sync::ManifestZipEntry{"51", 6, "https://x/mods.zip"}));
  EXPECT_EQ(*m->java.find("jdk-21_windows-x64_bin.zip"), (qh_sync::ManifestJavaEntry{"jdk.zip", "61", 7, "u"}));
  ASSERT_TRUE(m->signatures);
  EXPECT_EQ(*m->signatures->find("base"), "c2ln");
  // A null signature stays as a key without a value, so find still returns an entry. It counts
  // towards the 3 below, as does "future".
  EXPECT_EQ(*m->signatures->find("mods"), std::nullopt);
  EXPECT_EQ(m->signatures->size(), 3u);

  FileManifest copy = *m;  // deep copy
  // Adding to the copy must leave the original at 2 mods; a shared section would show 3.
  copy.mods.insert_or_assign("c.jar", {});
  EXPECT_EQ(m->mods.size(), 2u);
}

TEST(FileManifest, NullsAndRepeatedFileKeys) {
  auto m = FileManifest::deserialize(R"({"mods": {"a": {"sha256": "1"}, "b": {}, "a": {"sha1": "2", "size": null}},
                                        "client": null, "signatures": null, "timestamp": null, "version": null})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(keys(m->mods), (std::vector<std::string>{"a", "b"}));
  // The later "a" replaces the earlier one as a whole: sha256 "1" is gone, not merged with sha1
  // "2". The key keeps its first place, which is why "a" still comes before "b" above. A field
  // repeated within one struct is refused instead.
  EXPECT_EQ(*m->mods.find("a"), (qh_sync::FileEntry{std::nullopt, "2", 0}));
  EXPECT_FALSE(m->client);
  EXPECT_FALSE(m->signatures);
  EXPECT_FALSE(m->timestamp);
}

// Positions stand for version, timestamp, client and libraries. An array may stop early, and
// fields it doesn't reach keep their defaults, like mods and signatures here; the entry ["a", "b"]
// gets size 0 in the same way.
TEST(FileManifest, ArrayForms) {
  auto m = FileManifest::deserialize(R"(["v1", -1, ["u", "s1", "s256", 9], {"l": ["a", "b"]}])");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->version, "v1");
  EXPECT_EQ(m->timestamp, -1);
  EXPECT_EQ(*m->client, (qh_sync::ManifestClientEntry{"u", "s1", "s256", 9}));
  EXPECT_EQ(*m->libraries.find("l"), (qh_sync::FileEntry{"a", "b", 0}));
  EXPECT_TRUE(m->mods.empty());
  EXPECT_FALSE(m->signatures);
}

// For a wrong scalar the column is that of its last character: in {"mods": {"a": {"size": 1.5}}}
// the number takes columns 25 to 27, and 27 is reported. For a wrong array it is the opening
// bracket, column 10 in {"mods": []}. A duplicate field is reported at the closing quote of the
// second key, so "mods" after two spaces gives column 8.
TEST(FileManifest, Refusals) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Type and range are told apart: 1e3 is an invalid type for an i64, while 9223372036854775808,
  // one more than the largest i64, is an invalid value. The empty array for mods.zip is accepted
  // as an entry with defaults, so that row fails only later, at java. A byte order mark in front
  // and text after the finished value are both refused.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"mods\": {},\n  \"mods\": {}\n}", "duplicate field `mods` at line 3 column 8"},
      {R"({"mods": {"a": {"size": 1, "size": 2}}})", "duplicate field `size` at line 1 column 33"},
      {R"({"mods": {"a": {"size": 1.5}}})", "invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {R"({"mods": {"a": {"size": "1"}}})", "invalid type: string \"1\", expected i64 at line 1 column 27"},
      {R"({"timestamp": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      {R"({"timestamp": 1e3})", "invalid type: floating point `1e3`, expected i64 at line 1 column 17"},
      {R"({"mods": {"a": null}})", "invalid type: null, expected struct FileEntry at line 1 column 19"},
      {R"({"mods": {"a": 5}})", "invalid type: integer `5`, expected struct FileEntry at line 1 column 16"},
      {R"({"mods": []})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"mods": "x"})", "invalid type: string \"x\", expected a map at line 1 column 12"},
      {R"({"version": 1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"signatures": {"base": 5}})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"signatures": []})", "invalid type: sequence, expected a map at line 1 column 16"},
      {R"({"client": true})", "invalid type: boolean `true`, expected struct ManifestClientEntry at line 1 column 15"},
      {R"({"zips": {"mods.zip": []}, "java": 1})", "invalid type: integer `1`, expected a map at line 1 column 36"},
      {"5", "invalid type: integer `5`, expected struct FileManifest at line 1 column 1"},
      {"null", "invalid type: null, expected struct FileManifest at line 1 column 4"},
      {R"({"mods": {"a": ["1", "2", 3, 4]}})", "trailing characters at line 1 column 30"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"unknown": [1, }]})", "expected value at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(fault(c.body), c.expected);
  }
}

TEST(FileManifest, ReadsFromBytes) {
  const std::string body = R"({"version": "x"})";
  const std::vector<std::uint8_t> bytes(body.begin(), body.end());
  // The span only refers to the vector, so bytes must live through the call. The result has to
  // match what the text form of the same body would give.
  auto m = FileManifest::deserialize(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, "x");
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(FileManifest, WhatEachInputGives) {
  // Several rows sit on both sides of a limit. The array form of the manifest is complete with
  // twelve elements; a thirteenth is reported as trailing characters at its own column, 54. A
  // repeated signature key is accepted like a repeated file key, but a repeated "version" is
  // refused. 18446744073709551615 is too large for timestamp and size, yet fine under an unknown
  // key, whose value is skipped.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"{\"client\": {\"url\": \"u\", \"sha1\": \"a\", \"sha256\": \"b\", \"size\": -1}}", ""},
      {"{\"client\": [\"u\", \"a\", \"b\", 5, 6]}", "trailing characters at line 1 column 31"},
      {"{\"client\": [\"u\", null]}", ""},
      {"{\"client\": null, \"timestamp\": null, \"version\": null, \"signatures\": null, \"mods\": null, \"zips\": null, \"java\": null}", ""},
      {"{\"libraries\": {\"a\": [\"s256\", \"s1\", 1]}}", ""},
      {"{\"natives\": {\"a\": {\"sha256\": \"x\"}}, \"resourcepacks\": {\"b\": {}}, \"config\": {\"c\": {}}, \"other\": {\"d\": {}}}", ""},
      {"{\"zips\": {\"z\": {\"sha256\": 1}}}", "invalid type: integer `1`, expected a string at line 1 column 27"},
      {"{\"zips\": {\"z\": [\"s\", 1, \"u\", 2]}}", "trailing characters at line 1 column 30"},
      {"{\"java\": {\"j\": {\"fileName\": 1}}}", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {"{\"java\": {\"j\": [\"f\", \"s\", 1, \"u\", 2]}}", "trailing characters at line 1 column 35"},
      {"{\"java\": {\"j\": null}}", "invalid type: null, expected struct ManifestJavaEntry at line 1 column 19"},
      {"{\"signatures\": {\"a\": null, \"b\": \"x\", \"a\": \"y\"}}", ""},
      {"{\"signatures\": {\"a\": []}}", "invalid type: sequence, expected a string at line 1 column 22"},
      {"{\"signatures\": {\"a\": {}}}", "invalid type: map, expected a string at line 1 column 22"},
      {"{\"signatures\": 1}", "invalid type: integer `1`, expected a map at line 1 column 16"},
      {"{\"timestamp\": 18446744073709551615}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 34"},
      {"{\"timestamp\": -1}", ""},
      {"{\"timestamp\": \"1\"}", "invalid type: string \"1\", expected i64 at line 1 column 17"},
      {"{\"timestamp\": []}", "invalid type: sequence, expected i64 at line 1 column 15"},
      {"{\"client\": {\"size\": 18446744073709551615}}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 40"},
      {"{\"client\": {\"size\": null, \"url\": null}}", ""},
      {"{\"client\": {\"url\": 1}}", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"{\"client\": []}", ""},
      {"[\"v\", 1]", ""},
      {"[\"v\", 1, null, {}, {}, {}, {}, {}, {}, {}, {}, null, 1]", "trailing characters at line 1 column 54"},
      {"[\"v\", 1, null, {}, {}, {}, {}, {}, {}, {}, {}, null]", ""},
      {"[]", ""},
      {"[[]]", "invalid type: sequence, expected a string at line 1 column 2"},
      {"{\"version\": \"1\", \"version\": \"2\"}", "duplicate field `version` at line 1 column 26"},
      {"{\"mods\": {\"a\": {\"sha256\": \"x\"}, \"a\": {\"sha1\": \"y\"}}}", ""},
      {"{\"other\": {\"a\": {\"x\": [1, 2, {\"y\": 3}], \"size\": 4}}}", ""},
      {"{\"mods\": {\"a\": {\"sha256\": true}}}", "invalid type: boolean `true`, expected a string at line 1 column 30"},
      {"{\"mods\": {\"a\": {\"sha1\": \"a\", \"sha1\": \"a\"}}}", "duplicate field `sha1` at line 1 column 35"},
      {"{\"unknown\": 18446744073709551615}", ""},
      {"true", "invalid type: boolean `true`, expected struct FileManifest at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct FileManifest at line 1 column 3"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected struct FileManifest at line 1 column 20"},
  };
  for (const auto& c : cases) {
    // Adds the input text to a failure message; all rows fail on the same source line and couldn't
    // be told apart otherwise.
    SCOPED_TRACE(c.body);
    const auto r = FileManifest::deserialize(std::string_view(c.body));
    // Accepted input is turned into an empty string, so one comparison serves both kinds of row
    // and prints an unexpected message in full.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(ClientFileResponse, WhatEachInputGives) {
  // The size meets two limits with different messages: -1 is refused as not being a u64, and 2^64
  // - 1 as not fitting an i64. The manifest's client entry differs in accepting -1. The response
  // has a single field, so the 1 in [null, 1] is already one element too many. A "client" key
  // inside an unknown object isn't read, so its wrong type does no harm.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"{\"client\": {\"url\": \"u\", \"size\": -1}}", "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {"{\"client\": {\"size\": -1}}", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"{\"client\": {\"size\": 18446744073709551615}}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 40"},
      {"{\"client\": {\"size\": 3}}", ""},
      {"{\"client\": 5}", "invalid type: integer `5`, expected struct ClientFile at line 1 column 12"},
      {"{\"client\": [1]}", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {"{\"client\": [\"u\", \"a\", \"b\", -2]}", "invalid value: integer `-2`, expected u64 at line 1 column 29"},
      {"{\"client\": [\"u\", \"a\", \"b\", 2, 3]}", "trailing characters at line 1 column 31"},
      {"{\"client\": null}", ""},
      {"[{\"size\": 1}]", ""},
      {"[null, 1]", "trailing characters at line 1 column 8"},
      {"5", "invalid type: integer `5`, expected struct ClientFileResponse at line 1 column 1"},
      {"[]", ""},
      {"{\"client\": {\"url\": \"u\"}, \"client\": null}", "duplicate field `client` at line 1 column 33"},
      {"{\"client\": {\"url\": \"u\", \"url\": \"v\"}}", "duplicate field `url` at line 1 column 29"},
      {"{\"other\": {\"client\": 1}}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = qh_sync::ClientFileResponse::deserialize(c.body);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
