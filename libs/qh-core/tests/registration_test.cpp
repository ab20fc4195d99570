#include <qh_core/registration.hpp>

#include <stdlib.h>

#include <qh_core/core_state.hpp>
#include <qh_rt/rt.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qh_testkit::Reply;

constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

class RegistrationTest : public qh_core::test::CoreStand {
 protected:
  void SetUp() override {
    ::setenv("LAUNCHER_DEBUG", "1", 1);  // before the log is set up: the skip line is DEBUG
    CoreStand::SetUp();
    m_core = start_core();
    ASSERT_NE(m_core, nullptr);
    m_state = m_core->state();
    m_server->set_handler([](const qh_testkit::Request&) { return Reply::text(200, R"({"ok":true,"isNew":true})"); });
  }
  void TearDown() override {
    if (m_runtime) {
      m_runtime->shutdown();
      qh_core::release_clients(*m_state);
      m_runtime.reset();
    }
    m_core.reset();
    m_state.reset();
    CoreStand::TearDown();
  }
  fs::path id_file() const { return m_root / "data" / ".install_id"; }
  void run(std::chrono::milliseconds timeout = 60s) {
    qh_core::startup::RegistrationOptions options;
    options.timeout = timeout;
    options.deadline = timeout;
    options.machine_id = [] { return std::string(kMachineId); };
    m_runtime = m_core->take_runtime();
    m_runtime->block_on(qh_core::startup::register_install(m_state, options));
  }
  std::vector<std::string> sent_ids() const {
    std::vector<std::string> out;
    for (const auto& r : m_server->requests())
      if (r.target == "/api/install") out.push_back(r.body);
    return out;
  }

  qh_core::test::SavedEnvironment m_env{"LAUNCHER_DEBUG"};
  std::shared_ptr<qh_core::Core> m_core;
  std::shared_ptr<qh_core::CoreState> m_state;
  std::unique_ptr<qh_rt::Runtime> m_runtime;
};

TEST_F(RegistrationTest, InstallIdFileTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: missing
    std::optional<std::string> sent;  // the id posted, none: nothing sent
    std::string file_after;
    bool generated_line;
  };
  const std::string made = std::string("hw-") + kMachineId;
  const Case cases[] = {
      {"trimmed", std::string("  abcDEF_12-x \r\n"), "abcDEF_12-x", "  abcDEF_12-x \r\n", false},
      {"empty", std::string(""), std::nullopt, "", false},
      {"7 characters", std::string("abcdefg"), std::nullopt, "abcdefg", false},
      {"64 characters", std::string(64, 'a'), std::string(64, 'a'), std::string(64, 'a'), false},
      {"65 characters", std::string(65, 'a'), std::nullopt, std::string(65, 'a'), false},
      {"a dot", std::string("abcd.efgh"), std::nullopt, "abcd.efgh", false},
      {"non-ASCII letter", std::string("abcdéfgh"), std::nullopt, "abcdéfgh", false},
      {"byte-order mark", std::string("\xEF\xBB\xBF" "abcdefgh"), std::nullopt, "\xEF\xBB\xBF" "abcdefgh", false},
      {"invalid UTF-8 is rewritten", std::string("abc\xFF" "defgh"), made, made, true},
      {"missing", std::nullopt, made, made, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.file) qh_core::test::write_file(id_file(), *c.file);
    qh_core::test::LogCapture log;
    run();
    const auto sent = sent_ids();
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], R"({"installId":")" + *c.sent + R"("})");
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(qh_core::test::read_all(id_file()), c.file_after);
    const std::string text = log.text();
    EXPECT_EQ(text.find("[INFO] [App] Generated hardware-based install id for stats") != std::string::npos,
              c.generated_line)
        << text;
    if (!c.sent) {
      EXPECT_EQ(text.find("[App] Install"), std::string::npos) << text;
    }
  }
}

TEST_F(RegistrationTest, AMachineIdThatCannotBeHadIsNeverStoredNorSent) {
  qh_core::startup::RegistrationOptions options;
  options.machine_id = []() -> std::string { throw std::runtime_error("no machine"); };
  m_runtime = m_core->take_runtime();
  m_runtime->block_on(qh_core::startup::register_install(m_state, options));
  EXPECT_FALSE(fs::exists(id_file()));
  EXPECT_TRUE(sent_ids().empty());
}

TEST_F(RegistrationTest, ANewIdReplacesALinkAndNeverWritesThroughIt) {
  const fs::path outside = m_root / "outside-target";
  fs::create_directories(id_file().parent_path());
  fs::create_symlink(outside, id_file());  // dangling: unreadable, so a new id is made
  run();
  const std::string made = std::string("hw-") + kMachineId;
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_FALSE(fs::is_symlink(id_file()));
  EXPECT_EQ(qh_core::test::read_all(id_file()), made);
  EXPECT_EQ(sent_ids(), std::vector<std::string>{R"({"installId":")" + made + R"("})"});
}

TEST_F(RegistrationTest, RequestAndAnswerTable) {
  // An answer meets a time-out that a busy machine meets too; the slow one never
  // comes within the test, so the short time-out ends its request.
  constexpr std::chrono::milliseconds kAnswered = 60s;
  struct Case {
    const char* name;
    Reply reply;
    std::string line;
    std::chrono::milliseconds timeout = kAnswered;
  };
  Reply slow = Reply::text(200, "{}");
  slow.head_delay = 10min;
  const Case cases[] = {
      {"empty object", Reply::text(200, "{}"), "[INFO] [App] Install registered (new install: false)"},
      {"ok false", Reply::text(200, R"({"ok":false})"), "[INFO] [App] Install registered (new install: false)"},
      {"new", Reply::text(200, R"({"ok":true,"isNew":true})"), "[INFO] [App] Install registered (new install: true)"},
      {"isNew null", Reply::text(200, R"({"isNew":null,"x":[1]})"), "[INFO] [App] Install registered (new install: false)"},
      {"isNew 1", Reply::text(200, R"({"isNew":1})"),
       "[DEBUG] [App] Install registration skipped: Network error: invalid type: integer `1`, expected a boolean"},
      {"isNew twice", Reply::text(200, R"({"isNew":true,"isNew":false})"),
       "[DEBUG] [App] Install registration skipped: Network error: duplicate field `isNew`"},
      {"an array", Reply::text(200, "[]"),
       "[DEBUG] [App] Install registration skipped: Network error: invalid type: sequence, expected struct InstallResponse"},
      {"status", Reply::text(500, "boom"), "[DEBUG] [App] Install registration skipped: API request failed: 500 Internal Server Error"},
      {"time-out", slow, "[DEBUG] [App] Install registration skipped: Request timeout: Request timeout after 300ms", 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    qh_core::test::write_file(id_file(), "install-id-1");
    m_server->set_handler([reply = c.reply](const qh_testkit::Request&) { return reply; });
    qh_core::test::LogCapture log;
    run(c.timeout);
    const std::string text = log.text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    std::size_t lines = 0;
    for (auto at = text.find("[App] Install"); at != std::string::npos; at = text.find("[App] Install", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << text;
    const auto requests = m_server->requests();
    ASSERT_LE(requests.size(), 1u);
    if (requests.empty()) {
      // Only a request given up at its short time-out may not have left a busy machine.
      EXPECT_LT(c.timeout, kAnswered);
      continue;
    }
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/install");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"installId":"install-id-1"})");
  }
}

TEST(InstallResponse, WhatEachInputGives) {
  const struct {
    const char* body;
    const char* gives;  // "new", "known", or the whole error
  } cases[] = {
      {R"({"ok":true,"isNew":true})", "new"},
      {R"({"isNew":false})", "known"},
      {R"({})", "known"},
      {R"({"ok":null,"isNew":null})", "known"},
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"isNew":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 15"},
      {R"({"isNew":[]})", "invalid type: sequence, expected a boolean at line 1 column 10"},
      {R"({"ok":{}})", "invalid type: map, expected a boolean at line 1 column 7"},
      {R"({"isNew":true,"isNew":false})", "duplicate field `isNew` at line 1 column 21"},
      {R"({"ok":false,"ok":false})", "duplicate field `ok` at line 1 column 16"},
      {R"({"x":{"isNew":1},"isNew":true})", "new"},
      {R"([])", "invalid type: sequence, expected struct InstallResponse at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct InstallResponse at line 1 column 4"},
      {R"("ok")", "invalid type: string \"ok\", expected struct InstallResponse at line 1 column 4"},
      {R"({"isNew":true} x)", "trailing characters at line 1 column 16"},
      {R"({"isNew":1.5})", "invalid type: floating point `1.5`, expected a boolean at line 1 column 12"},
      {R"({"isNew":18446744073709551615})", "invalid type: integer `18446744073709551615`, expected a boolean at line 1 column 29"},
      {R"({"ok":"yes","isNew":true})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = qh_core::startup::read_install_response(c.body);
    EXPECT_EQ(r ? (*r ? "new" : "known") : r.error().message(), c.gives);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
