#include <qh_core/launch_token.hpp>

#include <gtest/gtest.h>

#include <qh_core/launch.hpp>
#include <qh_rt/runtime.hpp>

#include "api_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::launch::LaunchTokenResponse;
using qh_testkit::Reply;

TEST(LaunchToken, BodyIsCompactWithUuidFirst) {
  EXPECT_EQ(qh_core::launch::launch_token_body("0123", "Steve"), R"({"uuid":"0123","username":"Steve"})");
  EXPECT_EQ(qh_core::launch::launch_token_body("id", " A \"q\" "), R"({"uuid":"id","username":" A \"q\" "})");
  EXPECT_EQ(qh_core::launch::launch_token_body("id", "\xff"), std::nullopt);  // not UTF-8: no body
}

TEST(LaunchToken, ReaderTable) {
  const struct {
    const char* json;
    bool readable;
    std::optional<std::string> token;
  } cases[] = {
      {R"({"token":"abc","ttlMs":60000})", true, "abc"},
      {R"({"token":"","extra":{"token":1}})", true, ""},
      {R"({"error":"no account"})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"token":null,"ttlMs":null,"error":null})", true, std::nullopt},
      {R"({"token":"a","token":"b"})", false, std::nullopt},
      {R"({"ttlMs":-1})", false, std::nullopt},
      {R"({"token":5})", false, std::nullopt},
      {R"(["token"])", false, std::nullopt},
      {R"({"token":"a"} x)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = qh_core::launch::read_launch_token_response(c.json);
    ASSERT_EQ(r.has_value(), c.readable);
    if (r) {
      EXPECT_EQ(r->token, c.token);
    }
  }
  EXPECT_EQ(qh_core::launch::read_launch_token_response(R"({"ttlMs":60000})")->ttl_ms, 60000u);
}

TEST(LaunchToken, WhatEachInputGives) {
  const struct {
    const char* json;
    const char* gives;  // token|ttlMs|error, "-" for none; or the whole error
  } cases[] = {
      {R"({"token":"abc","ttlMs":60000})", "abc|60000|-"},
      {R"({"error":"no account"})", "-|-|no account"},
      {R"({})", "-|-|-"},
      {R"({"token":null,"ttlMs":null,"error":null})", "-|-|-"},
      {R"({"ttlMs":18446744073709551615})", "-|18446744073709551615|-"},
      {R"({"ttlMs":0})", "-|0|-"},
      {R"({"ttlMs":-1})", "invalid type: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"ttlMs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {R"({"ttlMs":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 12"},
      {R"({"ttlMs":[]})", "invalid type: sequence, expected u64 at line 1 column 10"},
      {R"({"token":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"error":true})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"token":{}})", "invalid type: map, expected a string at line 1 column 10"},
      {R"({"token":"a","token":"b"})", "duplicate field `token` at line 1 column 20"},
      {R"({"ttlMs":1,"ttlMs":1})", "duplicate field `ttlMs` at line 1 column 18"},
      {R"(["token"])", "invalid type: sequence, expected struct LaunchTokenResponse at line 1 column 1"},
      {R"({"token":"a"} x)", "trailing characters at line 1 column 15"},
      {R"({"x":{"token":1},"token":"t"})", "t|-|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = qh_core::launch::read_launch_token_response(c.json);
    const std::string gives = r ? r->token.value_or("-") + "|" + (r->ttl_ms ? std::to_string(*r->ttl_ms) : "-") + "|" +
                                      r->error.value_or("-")
                                : r.error().message();
    EXPECT_EQ(gives, c.gives);
  }
}

class LaunchTokenRequest : public ::testing::Test {
 protected:
  qh_rt::Runtime m_rt;
  qh_core::test::ApiStand m_stand;

  void TearDown() override { m_rt.block_on(m_stand.transfers_gone()); }
};

TEST_F(LaunchTokenRequest, AnswersTable) {
  ASSERT_TRUE(m_stand.error().empty()) << m_stand.error();
  // An answer meets a time-out that a busy machine meets too; the slow one never
  // comes within the test, so the short time-out ends its request.
  constexpr std::chrono::milliseconds kAnswered = 60s;
  Reply slow = Reply::text(200, R"({"token":"late"})");
  slow.head_delay = 10min;
  const struct {
    const char* name;
    Reply reply;
    std::optional<std::string> token;
    std::chrono::milliseconds timeout = kAnswered;
  } cases[] = {
      {"token with ttl", Reply::text(200, R"({"token":"tok-1","ttlMs":60000})"), "tok-1"},
      {"500", Reply::text(500, R"({"token":"x"})"), std::nullopt},
      {"403", Reply::text(403, R"({"token":"x"})"), std::nullopt},
      {"slow", slow, std::nullopt, 300ms},
      {"error only", Reply::text(200, R"({"error":"denied"})"), std::nullopt},
      {"null token", Reply::text(200, R"({"token":null})"), std::nullopt},
      {"duplicate key", Reply::text(200, R"({"token":"a","token":"b"})"), std::nullopt},
      {"broken body", Reply::text(200, "{"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_stand.answer(c.reply);
    m_stand.server().clear_log();
    auto token = m_rt.block_on(
        qh_core::launch::request_launch_token(m_stand.api(), "0123", "Steve", {c.timeout, c.timeout}));
    EXPECT_EQ(token, c.token);
    auto requests = m_stand.server().requests();
    ASSERT_LE(requests.size(), 1u);
    if (requests.empty()) {
      // Only a request given up at its short time-out may not have left a busy machine.
      EXPECT_LT(c.timeout, kAnswered);
      continue;
    }
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/launch-token");
    EXPECT_EQ(requests[0].body, R"({"uuid":"0123","username":"Steve"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  }
}

TEST_F(LaunchTokenRequest, AskedOnlyWithAccessTokenAndProfileId) {
  ASSERT_TRUE(m_stand.error().empty()) << m_stand.error();
  m_stand.answer(Reply::text(200, R"({"token":"tok"})"));
  using qh_core::launch::MicrosoftSession;
  const struct {
    const char* name;
    MicrosoftSession session;
    std::size_t requests;
  } cases[] = {
      {"no account", {}, 0},
      {"token without profile id", {"mc-token", std::nullopt}, 0},
      {"profile id without token", {std::nullopt, "0123"}, 0},
      {"both", {"mc-token", "0123"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_stand.server().clear_log();
    auto token = m_rt.block_on(qh_core::launch::launch_token_for(m_stand.api(), c.session, "Steve", {60s, 60s}));
    EXPECT_EQ(m_stand.server().requests().size(), c.requests);
    EXPECT_EQ(token.has_value(), c.requests == 1);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
