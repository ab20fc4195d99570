#include "qh_core/content.hpp"
#include "qh_core/core_state.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include <mutex>

#include "api_stand.hpp"
#include "core_stand.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"

namespace qh_core::content {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;

constexpr const char* kImportant = R"({"version":"2.0.0","title":"T","date":"2024-03-05","important":true,"content":"# Hi"})";

// A scratch data folder and a stand-in launcher API whose answers the test sets.
class ChangelogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_stand.error().empty()) << m_stand.error();
  }

  void answer(Reply reply) { m_stand.answer(std::move(reply)); }
  std::filesystem::path state_file() const { return m_dir / "changelog-state.json"; }
  std::string state() const { return test::read_all(state_file()); }
  std::vector<std::string> targets() const { return m_stand.targets(); }
  std::optional<ChangelogResponse> pending() {
    return m_rt.block_on(pending_changelog(m_dir, m_api, "2.0.0"));
  }

  qh_rt::Runtime m_rt;
  test::ApiStand m_stand{Reply::text(200, kImportant)};
  qh_net::api::ApiContext m_api = m_stand.api();
  qh_testkit::ScratchDir m_scratch{"qh-changelog"};
  std::filesystem::path m_dir = m_scratch.path();
};

constexpr const char* kFreshState = "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": []\n}";

TEST_F(ChangelogTest, WhatIsNewDecision) {
  const std::string shown_200 = "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": [\n    \"2.0.0\"\n  ]\n}";
  const struct {
    const char* name;
    const char* file;  // nullptr: no file
    Reply reply;
    bool offered;
    bool asks;
    const char* after;  // the file afterwards
  } cases[] = {
      {"first start", nullptr, Reply::text(200, kImportant), false, false, kFreshState},
      {"not JSON", "{oops", Reply::text(200, kImportant), false, false, kFreshState},
      {"top level an array", "[1]", Reply::text(200, kImportant), false, false, kFreshState},
      {"last version is the running one", R"({"lastVersion":"2.0.0","shown":["1.0"],"extra":1})",
       Reply::text(200, kImportant), false, false, "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": [\n    \"1.0\"\n  ]\n}"},
      {"only shown", R"({"shown":["2.0.0"]})", Reply::text(200, kImportant), false, false, shown_200.c_str()},
      {"empty last version", R"({"lastVersion":"","shown":[]})", Reply::text(200, kImportant), false, false,
       kFreshState},
      {"numeric last version", R"({"lastVersion":1,"shown":[]})", Reply::text(200, kImportant), false, false,
       kFreshState},
      {"running version already shown", "\xEF\xBB\xBF{\"lastVersion\":\"1.9.0\",\"shown\":[3,\"2.0.0\",\"\",\"2.0.0\"]}",
       Reply::text(200, kImportant), false, false,
       "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": [\n    \"2.0.0\",\n    \"\",\n    \"2.0.0\"\n  ]\n}"},
      {"update with an important changelog", R"({"lastVersion":"1.9.0","shown":[]})", Reply::text(200, kImportant),
       true, true, shown_200.c_str()},
      {"newer launcher ran before", R"({"lastVersion":"2.1.0","shown":["2.1.0"]})", Reply::text(200, kImportant),
       true, true, "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": [\n    \"2.1.0\",\n    \"2.0.0\"\n  ]\n}"},
      {"not important", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":"2.0.0","important":false,"content":"x"})"), false, true, kFreshState},
      {"important null", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":"2.0.0","important":null,"content":"x"})"), false, true, kFreshState},
      {"content empty", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":"2.0.0","important":true,"content":""})"), false, true, kFreshState},
      {"content null", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":"2.0.0","important":true,"content":null})"), false, true, kFreshState},
      {"content missing", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":"2.0.0","important":true})"), false, true, kFreshState},
      {"404", R"({"lastVersion":"1.9.0","shown":[]})", Reply::text(404, "no"), false, true, kFreshState},
      {"500 leaves the file", R"({"lastVersion":"1.9.0","shown":[]})", Reply::text(500, "boom"), false, true,
       R"({"lastVersion":"1.9.0","shown":[]})"},
      {"unreadable answer leaves the file", R"({"lastVersion":"1.9.0","shown":[]})",
       Reply::text(200, R"({"version":null,"important":true,"content":"x"})"), false, true,
       R"({"lastVersion":"1.9.0","shown":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(state_file());
    if (c.file != nullptr) test::write_file(state_file(), c.file);
    answer(c.reply);
    m_stand.server().clear_log();
    const auto result = pending();
    EXPECT_EQ(result.has_value(), c.offered);
    if (result) {
      EXPECT_EQ(result->content, "# Hi");
    }
    EXPECT_EQ(targets(), c.asks ? std::vector<std::string>{"/api/changelog/2.0.0"} : std::vector<std::string>{});
    EXPECT_EQ(state(), c.after);
  }
}

TEST_F(ChangelogTest, LogLinesAndAskingAgain) {
  test::LogCapture log;
  test::write_file(state_file(), R"({"lastVersion":"1.9.0","shown":[]})");
  answer(Reply::text(500, "boom"));
  EXPECT_FALSE(pending());
  EXPECT_NE(log.text().find("[WARN] [IPC] Failed to fetch changelog for 2.0.0: API request failed: 500 Internal Server Error"),
            std::string::npos);
  answer(Reply::text(200, kImportant));
  EXPECT_TRUE(pending());
  EXPECT_NE(log.text().find("[INFO] [IPC] Showing changelog for version 2.0.0"), std::string::npos);
  m_stand.server().clear_log();
  EXPECT_FALSE(pending());
  EXPECT_TRUE(targets().empty());

  // A folder in the file's place: the write fails, the answer stands.
  std::filesystem::remove(state_file());
  std::filesystem::create_directories(state_file() / "x");
  EXPECT_FALSE(pending());
  EXPECT_NE(log.text().find("[WARN] [IPC] Failed to save changelog state: "), std::string::npos);
}

TEST_F(ChangelogTest, CurrentAndChosenChangelogs) {
  test::LogCapture log;
  answer(Reply::text(200, kImportant));
  const auto current = m_rt.block_on(current_changelog(m_api, "2.0.0"));
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, (ChangelogResponse{"2.0.0", "T", std::nullopt, "2024-03-05", true, "# Hi"}));
  EXPECT_FALSE(std::filesystem::exists(state_file()));

  m_stand.server().clear_log();
  EXPECT_FALSE(m_rt.block_on(changelog_of(m_api, "")));
  EXPECT_TRUE(targets().empty());
  EXPECT_TRUE(m_rt.block_on(changelog_of(m_api, "2.0.0 beta")));
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/changelog/2.0.0%20beta"});

  answer(Reply::text(404, ""));
  EXPECT_FALSE(m_rt.block_on(current_changelog(m_api, "2.0.0")));
  answer(Reply::text(200, R"({"version":null})"));
  EXPECT_FALSE(m_rt.block_on(current_changelog(m_api, "2.0.0")));
  EXPECT_FALSE(m_rt.block_on(changelog_of(m_api, "1 /x")));
  // The 404 is no failure: only the two unreadable answers are warned of.
  const auto warnings = log.messages(qh_log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u) << log.text();
  EXPECT_EQ(warnings[0],
            "[IPC] Failed to fetch current changelog for 2.0.0: Network error: invalid type: null, "
            "expected a string at line 1 column 15");
  EXPECT_EQ(warnings[1].rfind("[IPC] Failed to fetch changelog for 1 /x: Network error: ", 0), 0u) << warnings[1];
  EXPECT_TRUE(log.messages(qh_log::Level::Error).empty()) << log.text();
}

TEST_F(ChangelogTest, CommandsUseTheCoreState) {
  auto state = std::make_shared<CoreState>();
  state->paths.data_dir = m_dir / "data";
  state->paths.home_dir = m_dir / "home";
  state->api = m_api;
  std::filesystem::create_directories(state->paths.data_dir);
  test::write_file(state->paths.data_dir / "changelog-state.json", R"({"lastVersion":"1.9.0","shown":[]})");
  test::write_file(state->paths.home_dir / "client" / "version.json", R"({"id":"1.21.1 Fabric 0.16.9"})");
  answer(Reply::text(200, kImportant));

  EXPECT_TRUE(m_rt.block_on(pending_changelog(state)));
  EXPECT_EQ(test::read_all(state->paths.data_dir / "changelog-state.json"),
            "{\n  \"lastVersion\": \"2.0.0\",\n  \"shown\": [\n    \"2.0.0\"\n  ]\n}");
  EXPECT_TRUE(m_rt.block_on(current_changelog(state)));
  EXPECT_TRUE(m_rt.block_on(changelog_of(state, "1.0")));
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/changelog/2.0.0", "/api/changelog/2.0.0", "/api/changelog/1.0"}));
  answer(Reply::text(200, R"([{"version":"2.0.0"}])"));
  EXPECT_EQ(m_rt.block_on(list_changelogs(state)).size(), 1u);
  EXPECT_EQ(m_rt.block_on(installed_game_version(state)), "0.16.9");
  state->api = {};
}

TEST_F(ChangelogTest, ListIsAllOrNothing) {
  const struct {
    const char* name;
    Reply reply;
    std::size_t entries;
  } cases[] = {
      {"two entries", Reply::text(200, R"([{"version":"2.0.0","important":true,"content":1},{"version":""}])"), 2},
      {"empty array", Reply::text(200, " [ ] \n"), 0},
      {"object", Reply::text(200, R"({"version":"2.0.0"})"), 0},
      {"null version", Reply::text(200, R"([{"version":"1"},{"version":null}])"), 0},
      {"trailing text", Reply::text(200, R"([] x)"), 0},
      {"404", Reply::text(404, "[]"), 0},
  };
  test::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    m_stand.server().clear_log();
    EXPECT_EQ(m_rt.block_on(list_changelogs(m_api)).size(), c.entries);
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/changelogs"});
  }
  EXPECT_EQ(log.text().find("[IPC]"), std::string::npos);
}

// The head comes at once, the body a few bytes a tenth of a second: each piece is
// well inside the chunk time-out, but the whole request has a deadline.
TEST_F(ChangelogTest, ABodyStillComingAtTheDeadlineIsATimeOut) {
  const auto trickled = [](const char* body) {
    Reply reply = Reply::text(200, body);
    reply.trickle_bytes = 4;
    reply.trickle_interval = 100ms;  // at least 0.9 s for 37 bytes or more
    return reply;
  };
  answer(trickled(kImportant));
  const auto one = m_rt.block_on(fetch_changelog(m_api, "2.0.0", 300ms));
  ASSERT_FALSE(one);
  EXPECT_EQ(qh_net::api::to_string(one.error()), "Request timeout: Request timeout after 300ms");

  answer(trickled(R"([{"version":"2.0.0"},{"version":"1.9.0"}])"));
  EXPECT_TRUE(m_rt.block_on(list_changelogs(m_api, 300ms)).empty());
}

TEST(ReadChangelog, StrictRecords) {
  const struct {
    const char* json;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"version":"1","title":null,"subtitle":"s","date":"d","important":false,"content":"c","x":{"y":[1]}})",
       nullptr},
      {R"({})", nullptr},
      {" \t\r\n{} \n", nullptr},
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
      {R"({"title":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"important":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
      {R"({"content":[]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"([])", "invalid type: sequence, expected struct ChangelogResponse at line 1 column 1"},
      {R"({} {})", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read_changelog(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(*read_changelog(R"({"title":null,"important":null,"content":null})"), ChangelogResponse{});
}

TEST(EncodeVersion, PathSegment) {
  const struct {
    const char* version;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"2.0.0 beta", "2.0.0%20beta"},
      {"a/b", "a%2Fb"},
      {"é", "%C3%A9"},
      {"-_.!~*'()", "-_.!~*'()"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"%", "%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(encode_path_segment(c.version), c.encoded);
  }
}

TEST(InstalledGameVersion, FromVersionJson) {
  const qh_testkit::ScratchDir scratch("qh-gamever");
  const std::filesystem::path dir = scratch.path();
  const struct {
    const char* file;  // nullptr: no file
    const char* expected;  // nullptr: none
  } cases[] = {
      {nullptr, nullptr},
      {"not json", nullptr},
      {R"({"id":""})", nullptr},
      {R"({"id":1})", nullptr},
      {R"(["1.21.1"])", nullptr},
      {R"({"id":"1.21.1"})", "1.21.1"},
      {R"({"id":"1.21.1 Fabric 0.16.9"})", "0.16.9"},
      {R"({"id":"Fabric 0.16.10-beta"})", "0.16.10"},
      {"{\"id\":\"Fabric\\t.5\"}", ".5"},
      {R"({"id":"Fabric1.21"})", "Fabric1.21"},
      {R"({"id":"Fabric-1.21"})", "Fabric-1.21"},
      {R"({"id":"Fabric x Fabric 2.0"})", "2.0"},
      {"{\"id\":\"Fabric\\u3000\\u00851.2\"}", "1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(none)");
    std::filesystem::remove_all(dir / "client");
    if (c.file != nullptr) test::write_file(dir / "client" / "version.json", c.file);
    const auto version = installed_game_version(dir);
    if (c.expected == nullptr) {
      EXPECT_FALSE(version.has_value());
    } else {
      EXPECT_EQ(version, c.expected);
    }
  }
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(ReadChangelog, WhatEachInputGives) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"{\"version\": \"1\", \"title\": \"t\", \"subtitle\": \"s\", \"date\": \"d\", \"important\": true, \"content\": \"c\"}", ""},
      {"{\"version\": null}", "invalid type: null, expected a string at line 1 column 16"},
      {"{\"version\": 1}", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {"{\"title\": 1}", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"{\"important\": \"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"{\"important\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {"{\"important\": []}", "invalid type: sequence, expected a boolean at line 1 column 15"},
      {"{\"important\": null, \"content\": null, \"subtitle\": null, \"date\": null}", ""},
      {"{\"content\": {}}", "invalid type: map, expected a string at line 1 column 13"},
      {"{\"content\": 18446744073709551615}", "invalid type: integer `18446744073709551615`, expected a string at line 1 column 32"},
      {"{\"version\": \"1\", \"version\": \"2\"}", "duplicate field `version` at line 1 column 26"},
      {"{\"content\": \"a\", \"content\": \"b\"}", "duplicate field `content` at line 1 column 26"},
      {"{\"x\": {\"version\": null, \"y\": [1, {}]}}", ""},
      {"[]", "invalid type: sequence, expected struct ChangelogResponse at line 1 column 1"},
      {"[\"1\"]", "invalid type: sequence, expected struct ChangelogResponse at line 1 column 1"},
      {"null", "invalid type: null, expected struct ChangelogResponse at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct ChangelogResponse at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct ChangelogResponse at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"title\": [1]}", "invalid type: sequence, expected a string at line 1 column 11"},
      {"{\"important\": false, \"important\": true}", "duplicate field `important` at line 1 column 32"},
      {"{\"date\": 1.5}", "invalid type: floating point `1.5`, expected a string at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_changelog(c.body);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(ReadChangelogList, WhatEachInputGives) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"[{\"version\": \"1\", \"title\": \"t\", \"important\": true, \"content\": 5}]", ""},
      {"[]", ""},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"[null]", "invalid type: null, expected struct ChangelogSummaryDto at line 1 column 5"},
      {"[1]", "invalid type: integer `1`, expected struct ChangelogSummaryDto at line 1 column 2"},
      {"[[]]", "invalid type: sequence, expected struct ChangelogSummaryDto at line 1 column 2"},
      {"[{\"version\": null}]", "invalid type: null, expected a string at line 1 column 17"},
      {"[{\"content\": \"a\", \"content\": \"b\"}]", ""},
      {"[{\"title\": \"a\", \"title\": \"b\"}]", "duplicate field `title` at line 1 column 23"},
      {"[{}, {\"important\": 2}]", "invalid type: integer `2`, expected a boolean at line 1 column 20"},
      {"[{\"version\": \"1\"}, {\"version\": {}}]", "invalid type: map, expected a string at line 1 column 32"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[{}] x", "trailing characters at line 1 column 6"},
      {"[{\"x\": [[{\"version\": null}]]}]", ""},
      {"[{\"subtitle\": true}]", "invalid type: boolean `true`, expected a string at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_changelog_list(c.body);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core::content
