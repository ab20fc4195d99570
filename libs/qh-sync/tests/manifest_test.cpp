#include "qh_sync/manifest.hpp"

#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::FileManifest;

std::string fault(std::string_view body) {
  auto m = FileManifest::deserialize(body);
  return m ? std::string("ok") : m.error().message();
}

std::vector<std::string> keys(const qh_sync::FileSection& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s) out.push_back(k);
  return out;
}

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
  EXPECT_EQ(*m->client, (qh_sync::ManifestClientEntry{"https://x/client.jar", "aa", "bb", 25}));
  EXPECT_EQ(*m->libraries.find("org/a.jar"), (qh_sync::FileEntry{"11", "12", 3}));
  EXPECT_EQ(*m->natives.find("lwjgl.dll"), (qh_sync::FileEntry{"21", std::nullopt, 4}));
  EXPECT_EQ(keys(m->mods), (std::vector<std::string>{"b.jar", "a.jar"}));
  EXPECT_EQ(m->mods.find("b.jar")->size, -1);
  EXPECT_EQ(*m->mods.find("a.jar"), (qh_sync::FileEntry{std::nullopt, "32", 0}));
  EXPECT_TRUE(m->resourcepacks.empty());
  EXPECT_EQ(*m->config.find("x/y.toml"), (qh_sync::FileEntry{"41", std::nullopt, 5}));
  EXPECT_EQ(*m->zips.find("mods.zip"), (qh_sync::ManifestZipEntry{"51", 6, "https://x/mods.zip"}));
  EXPECT_EQ(*m->java.find("jdk-21_windows-x64_bin.zip"), (qh_sync::ManifestJavaEntry{"jdk.zip", "61", 7, "u"}));
  ASSERT_TRUE(m->signatures);
  EXPECT_EQ(*m->signatures->find("base"), "c2ln");
  EXPECT_EQ(*m->signatures->find("mods"), std::nullopt);
  EXPECT_EQ(m->signatures->size(), 3u);

  FileManifest copy = *m;  // deep copy
  copy.mods.insert_or_assign("c.jar", {});
  EXPECT_EQ(m->mods.size(), 2u);
}

TEST(FileManifest, NullsAndRepeatedFileKeys) {
  auto m = FileManifest::deserialize(R"({"mods": {"a": {"sha256": "1"}, "b": {}, "a": {"sha1": "2", "size": null}},
                                        "client": null, "signatures": null, "timestamp": null, "version": null})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(keys(m->mods), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*m->mods.find("a"), (qh_sync::FileEntry{std::nullopt, "2", 0}));
  EXPECT_FALSE(m->client);
  EXPECT_FALSE(m->signatures);
  EXPECT_FALSE(m->timestamp);
}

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

TEST(FileManifest, Refusals) {
  struct Case {
    std::string body;
    std::string expected;
  };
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
  auto m = FileManifest::deserialize(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, "x");
}

}  // namespace

}  // namespace QH_TEST_FILE
