/*
 * Checks how the list of installed add-ons turns into the text of addons-state.json and back,
 * first on strings and then on real files. The text tests feed parse_state_text and
 * state_file_text directly and need no disk; the StateFile tests go through load_addons_state and
 * save_addons_state in a scratch directory. Order matters throughout, since the list is compared
 * as a sequence. Reading is expected to be forgiving: damaged input gives fewer entries or default
 * fields, not an error.
 */
#include "qh_addons/state.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "addons_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_addons::state;
using qh_addons::test::read_file;
using qh_addons::test::write_file;

// Keeps the list's own order, so comparing the result also checks where each entry stands.
std::vector<std::string> keys(const InstalledList& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.key);
  return out;
}

// Entries come out in insertion order, so "iris" stays before "bare". Empty fields and empty
// arrays are still written, a size of -1 is kept as a number, Cyrillic is not escaped, and no
// newline follows the last brace.
TEST(StateText, ExactForm) {
  InstalledList list;
  upsert_installed(list, "iris", {"iris", "Iris", "Шейдеры", "", "", "", {{"iris.jar", -1, "ab"}}, {"a", "b"}});
  upsert_installed(list, "bare", {"bare", "bare", "", "", "", "", {}, {}});
  EXPECT_EQ(state_file_text(list),
            "{\n"
            "  \"installed\": {\n"
            "    \"iris\": {\n"
            "      \"slug\": \"iris\",\n"
            "      \"name\": \"Iris\",\n"
            "      \"description\": \"Шейдеры\",\n"
            "      \"iconUrl\": \"\",\n"
            "      \"author\": \"\",\n"
            "      \"modrinthUrl\": \"\",\n"
            "      \"files\": [\n"
            "        {\n"
            "          \"fileName\": \"iris.jar\",\n"
            "          \"size\": -1,\n"
            "          \"sha256\": \"ab\"\n"
            "        }\n"
            "      ],\n"
            "      \"tags\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ]\n"
            "    },\n"
            "    \"bare\": {\n"
            "      \"slug\": \"bare\",\n"
            "      \"name\": \"bare\",\n"
            "      \"description\": \"\",\n"
            "      \"iconUrl\": \"\",\n"
            "      \"author\": \"\",\n"
            "      \"modrinthUrl\": \"\",\n"
            "      \"files\": [],\n"
            "      \"tags\": []\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(state_file_text({}), "{\n  \"installed\": {}\n}");
  // The round trip must lose nothing, including the size -1 and the order of the entries.
  EXPECT_EQ(parse_state_text(state_file_text(list)), list);
  EXPECT_TRUE(parse_state_text(state_file_text({})).empty());
}

// Keys that are array indices come first in numeric order, as in a JavaScript object, and the rest
// keep their file order. "01" has a leading zero and 4294967295 is one above the largest index, so
// both count as plain names. Entries of an array are keyed by position, "0" and "1", and not by
// their slug.
TEST(StateText, LenientReading) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> keys;
  } cases[] = {
      {"index keys first", R"({"installed": {"b": {}, "10": {}, "a": {}, "2": {}, "01": {}, "4294967295": {}}})",
       {"2", "10", "b", "a", "01", "4294967295"}},
      {"array of entries", R"({"installed": [{"slug": "x"}, {"slug": "y"}]})", {"0", "1"}},
      {"unusable entries skipped", R"({"installed": {"a": 1, "b": null, "c": "s", "d": {}}})", {"d"}},
      {"installed not a container", R"({"installed": 5})", {}},
      {"no installed", R"({"other": {}})", {}},
      {"top level array", R"([1])", {}},
      {"not json", "{", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(parse_state_text(c.text)), c.keys);
  }
}

TEST(StateText, EntryFields) {
  const auto list = parse_state_text(R"({"installed": {
      "x": ["a.jar", 5],
      "y": {"slug": "", "name": null, "description": 0, "author": false, "iconUrl": 12, "modrinthUrl": true,
            "files": [{"fileName": "f.jar", "size": 1234.9, "sha256": "h"}, {"size": "1234"}, {"size": -1}, 7,
                      {"size": 1e30}],
            "tags": ["t", null, 3]},
      "z": {"description": -0.0, "author": 0.0, "iconUrl": ["q"], "files": {}}}})");
  // Stops the test here if the count is wrong, because the checks below index up to list[2].
  ASSERT_EQ(list.size(), 3u);
  // An entry that is itself an array is read as a list of file names: 5 becomes the name "5",
  // sizes are 0, and slug and name fall back to the key "x".
  EXPECT_EQ(list[0].addon, (InstalledAddon{"x", "x", "", "", "", "", {{"a.jar", 0, ""}, {"5", 0, ""}}, {}}));
  const auto& y = list[1].addon;
  EXPECT_EQ(y.slug, "y");
  EXPECT_EQ(y.name, "y");
  EXPECT_EQ(y.description, "");
  EXPECT_EQ(y.author, "");
  EXPECT_EQ(y.icon_url, "12");
  EXPECT_EQ(y.modrinth_url, "true");
  // 1234.9 is cut to 1234, the string "1234" counts as 0, -1 is kept, the bare 7 still yields a
  // blank file, and 1e30 is clamped to INT64_MAX.
  EXPECT_EQ(y.files, (std::vector<InstalledAddonFile>{
                         {"f.jar", 1234, "h"}, {"", 0, ""}, {"", -1, ""}, {"", 0, ""}, {"", INT64_MAX, ""}}));
  // Inside tags a null becomes the text "null", whereas a null name counts as empty and falls back
  // to the key.
  EXPECT_EQ(y.tags, (std::vector<std::string>{"t", "null", "3"}));
  const auto& z = list[2].addon;
  EXPECT_EQ(z.description, "");
  EXPECT_EQ(z.author, "");
  EXPECT_EQ(z.icon_url, "[\"q\"]");
  EXPECT_TRUE(z.files.empty());
}

TEST(ValueText, Table) {
  using Json = nlohmann::ordered_json;
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {nullptr, ""}, {false, ""}, {0, ""}, {0.0, ""}, {"s", "s"}, {true, "true"}, {12, "12"}, {Json::array({"a"}), "[\"a\"]"},
      {"\"q\"", "\"q\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(value_text(&c.value), c.text);
  }
  // A null pointer, unlike a pointer to a JSON null, holds no value at all; both give empty text.
  EXPECT_EQ(value_text(nullptr), "");
}

TEST(Upsert, ReplacesInPlaceOrAppends) {
  InstalledList list;
  upsert_installed(list, "a", {.slug = "a"});
  upsert_installed(list, "b", {.slug = "b"});
  // The second "a" must take over the first one's place: the order stays a, b and the list does
  // not grow.
  upsert_installed(list, "a", {.slug = "a", .name = "new"});
  EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(find_installed(list, "a"));
  EXPECT_EQ(find_installed(list, "a")->name, "new");
  EXPECT_FALSE(find_installed(list, "c"));
}

class StateFile : public ::testing::Test {
 protected:
  qh_testkit::ScratchDir m_scratch{"qh-addons-state"};
  // Initialised from m_scratch, which therefore has to be declared first.
  std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(StateFile, ByteOrderMarkAndInvalidUtf8) {
  // The three leading bytes are a UTF-8 byte order mark, which must not stop the parsing; the lone
  // 0xFF is never valid UTF-8 and is read as U+FFFD.
  write_file(m_dir / "addons-state.json", "\xEF\xBB\xBF{\"installed\": {\"a\": {\"name\": \"x\xFFy\"}}}");
  const auto list = load_addons_state(m_dir);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].addon.name, "x\uFFFDy");
}

TEST_F(StateFile, MissingOrUnreadableReadsAsNothing) {
  EXPECT_TRUE(load_addons_state(m_dir).empty());
  // A directory under the file's name exists but cannot be read as a file, whatever rights the
  // test runs with.
  std::filesystem::create_directory(m_dir / "addons-state.json");
  EXPECT_TRUE(load_addons_state(m_dir).empty());
}

TEST_F(StateFile, UnparsableFileKeptAsideBeforeSave) {
  write_file(m_dir / "addons-state.json", "{\"installed\": {\"a\": ");
  EXPECT_TRUE(load_addons_state(m_dir).empty());
  save_addons_state(m_dir, {{"b", {.slug = "b"}}});
  EXPECT_EQ(keys(load_addons_state(m_dir)), std::vector<std::string>{"b"});
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
    const std::string name = e.path().filename().string();
    // Only the prefix is compared, as the rest of the name is not fixed here; the copy must hold
    // the broken text byte for byte.
    if (name.starts_with("addons-state.json.corrupt-")) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"installed\": {\"a\": ");
    }
  }
  EXPECT_EQ(aside, 1);
  // A readable file is simply replaced.
  save_addons_state(m_dir, {});
  EXPECT_EQ(read_file(m_dir / "addons-state.json"), "{\n  \"installed\": {}\n}");
}

TEST_F(StateFile, FailedSaveKeepsTheOldFile) {
  // A directory occupies the temporary file's name, so the save cannot write there and must leave
  // the old file with "a" in place.
  std::filesystem::create_directory(m_dir / "addons-state.json.tmp");
  write_file(m_dir / "addons-state.json", "{\"installed\": {\"a\": {}}}");
  save_addons_state(m_dir, {});
  EXPECT_EQ(keys(load_addons_state(m_dir)), std::vector<std::string>{"a"});
}

}  // namespace

}  // namespace QH_TEST_FILE
