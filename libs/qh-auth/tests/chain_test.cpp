#include <qh_auth/chain.hpp>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <qh_auth/service.hpp>
#include <qh_json/value.hpp>

#include "chain_support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace chain = qh_auth::chain;
namespace service = qh_auth::service;
using namespace std::chrono_literals;
using qh_auth::AuthError;
using qh_auth::AuthErrorKind;
using qh_log::Level;
using qh_testkit::ChainStep;
using qh_testkit::Reply;

Reply json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

TEST(FormEncoding, KeepsTheUnreservedSetAndEncodesEveryOtherByte) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"~", "%7E"},
      {"/", "%2F"},
      {"\n", "%0A"},
      {"я", "%D1%8F"},
      {"http://localhost:5", "http%3A%2F%2Flocalhost%3A5"},
      {std::string("\0", 1), "%00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(service::urlencode_component(c.in), c.out);
  }
  EXPECT_EQ(service::form_urlencode({{{"client_id", "id"},
                                      {"refresh_token", "M.R3/x"},
                                      {"grant_type", "refresh_token"},
                                      {"scope", "XboxLive.signin offline_access"}}}),
            "client_id=id&refresh_token=M.R3%2Fx&grant_type=refresh_token&scope=XboxLive.signin+offline_access");
}

TEST(FirstTextMember, SkipsEmptyTextsAndOtherTypes) {
  const auto value = chain::Json::parse(R"({"Message":"","error_description":5,"message":"third"})");
  EXPECT_EQ(chain::first_text_member(value, {"Message", "error_description", "message"}), "third");
  EXPECT_EQ(chain::first_text_member(value, {"Message"}), std::nullopt);
  EXPECT_EQ(chain::first_text_member(chain::Json::array(), {"Message"}), std::nullopt);
}

class ChainTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    return m.m_rt.block_on(std::move(work));
  }

  chain::ChainClient client() const { return {m.m_store.http_client, m.m_store.chain}; }

  // A refresh against the stand-in's own token endpoint.
  chain::MicrosoftTokenResponse fresh_tokens() {
    auto tokens = run(chain::refresh_microsoft_token(client(), m.m_chain.issue_refresh_token()));
    EXPECT_TRUE(tokens) << tokens.error();
    return tokens.value_or(chain::MicrosoftTokenResponse{});
  }

  qh_auth::testing::LogCapture m_log;
  qh_auth::testing::ChainStand m;
};

TEST_F(ChainTest, RefreshGrantThenTheXboxAndMinecraftStepsGiveTheProfile) {
  const auto tokens = fresh_tokens();
  EXPECT_EQ(tokens.expires_in, 3600.0);
  EXPECT_FALSE(tokens.access_token.empty());
  EXPECT_TRUE(tokens.refresh_token.has_value());

  auto login = run(service::minecraft_login(m.m_store, tokens));
  ASSERT_TRUE(login) << login.error();
  EXPECT_TRUE(login->minecraft_access_token.starts_with("mc-at-"));
  EXPECT_EQ(login->profile["name"], "Steve");
  EXPECT_EQ(login->profile["skins"][0]["textureKey"], "1a2b");  // kept exactly as received
  EXPECT_TRUE(m.m_chain.refusals().empty()) << m.m_chain.refusals().front();

  // The headers the stand-in checked, and the one it cannot: the profile's bearer.
  const auto profile = m.m_chain.requests(ChainStep::Profile);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer " + login->minecraft_access_token);
  EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
}

TEST_F(ChainTest, TokenAnswerMembersAreTakenOnlyWithTheirTypes) {
  const struct {
    const char* name;
    std::string body;
    std::optional<double> expires_in;
    std::string access;
    std::optional<std::string> refresh;
  } cases[] = {
      {"integer lifetime", R"({"access_token":"a","refresh_token":"r","expires_in":3600})", 3600.0, "a", "r"},
      {"text lifetime", R"({"access_token":"a","expires_in":"3600"})", std::nullopt, "a", std::nullopt},
      {"no access token", R"({"refresh_token":7,"expires_in":1.5})", 1.5, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.m_chain.override_step(ChainStep::Token, json(200, c.body));
    auto tokens = run(chain::exchange_code(client(), "code", "http://localhost:1"));
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->expires_in, c.expires_in);
    EXPECT_EQ(tokens->access_token, c.access);
    EXPECT_EQ(tokens->refresh_token, c.refresh);
  }
}

TEST_F(ChainTest, GrantsSendTheirFormsInOrder) {
  m.m_chain.override_step(ChainStep::Token, json(200, R"({"access_token":"a"})"));
  ASSERT_TRUE(run(chain::exchange_code(client(), "M.C1/x y", "http://localhost:4321")));
  ASSERT_TRUE(run(chain::refresh_microsoft_token(client(), "M.R3~")));
  const auto sent = m.m_chain.requests(ChainStep::Token);
  ASSERT_EQ(sent.size(), 2u);
  const std::string id = m.m_store.chain.client_id;
  EXPECT_EQ(sent[0].body, "client_id=" + id +
                              "&code=M.C1%2Fx+y&grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A4321");
  EXPECT_EQ(sent[1].body,
            "client_id=" + id + "&refresh_token=M.R3%7E&grant_type=refresh_token&scope=XboxLive.signin+offline_access");
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_NE(r.header("Accept"), "application/json");
  }
}

// Every failure text of the chain, against the stand-in.
TEST_F(ChainTest, FailureTexts) {
  enum class From { SignIn, Refresh, Login };
  const std::string hint_head =
      "Ошибка: Azure AD все еще требует client_secret.\n\n"
      "Проверьте в Azure Portal (ПОДОЖДИТЕ 2-3 МИНУТЫ после сохранения!):\n"
      "1. Authentication → \"Allow public client flows\" должно быть ВКЛЮЧЕНО и СОХРАНЕНО\n"
      "2. Manifest → \"allowPublicClient\": true (у вас уже есть)\n"
      "3. Подождите 2-3 минуты после сохранения изменений\n"
      "4. Перезапустите лаунчер\n\n"
      "Текущая ошибка: ";
  const std::string secret_desc = "AADSTS7000218: must contain 'client_assertion' or 'client_secret'.";
  const std::string xbl_refusal = R"({"Identity":"abc","XErr":7,"Message":""})";
  const std::string xsts_refusal = R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://x"})";
  Reply stalled_head = json(200, "{}");
  stalled_head.head_delay = 3s;
  Reply dropped = json(200, R"({"id":"x","name":"Steve"})");
  dropped.stall_after = 3;
  dropped.stall_for = 50ms;
  dropped.reset_after = 3;
  Reply trickled = json(200, std::string(200, ' ') + "{}");
  trickled.trickle_bytes = 10;
  trickled.trickle_interval = 150ms;  // the whole body takes 3 s, beyond the time limit
  Reply stalled_error = json(500, "busy, try later");
  stalled_error.stall_after = 2;

  const struct {
    const char* name;
    From from;
    ChainStep step;
    std::optional<Reply> reply;
    std::optional<std::int64_t> xsts_xerr;
    std::string text;
    AuthErrorKind kind = AuthErrorKind::Service;
  } cases[] = {
      {"refresh refused", From::Refresh, ChainStep::Token, json(400, R"({"error":"invalid_grant"})"), {},
       "Token refresh failed: 400"},
      {"sign-in refused", From::SignIn, ChainStep::Token, json(400, R"({"error":"invalid_grant"})"), {},
       R"(Ошибка получения Microsoft токена: 400 {"error":"invalid_grant"})"},
      {"client secret demanded", From::SignIn, ChainStep::Token,
       json(401, R"({"error":"invalid_client","error_description":")" + secret_desc + R"(","trace_id":"t-1"})"), {},
       hint_head + secret_desc + "\nTrace ID: t-1"},
      {"client secret demanded, no trace", From::SignIn, ChainStep::Token,
       json(401, R"({"error":"invalid_client","error_description":")" + secret_desc + R"("})"), {},
       hint_head + secret_desc + "\nTrace ID: N/A"},
      {"client secret only in the body", From::SignIn, ChainStep::Token,
       json(401, R"({"error":"invalid_client","error_codes":["client_secret"]})"), {},
       hint_head + R"({"error":"invalid_client","error_codes":["client_secret"]})" + "\nTrace ID: N/A"},
      {"invalid client without a secret", From::SignIn, ChainStep::Token,
       json(401, R"({"error":"invalid_client","error_description":"unknown app"})"), {},
       R"(Ошибка получения Microsoft токена: 401 {"error":"invalid_client","error_description":"unknown app"})"},
      {"sign-in error not JSON", From::SignIn, ChainStep::Token, json(500, "oops"), {},
       "Ошибка получения Microsoft токена: 500 oops"},
      {"token answer not JSON", From::SignIn, ChainStep::Token, json(200, "<html>"), {},
       qh_json::parse_value("<html>").error().message(), AuthErrorKind::BadAnswer},
      {"xbox live refusal with code", From::Login, ChainStep::XboxLive, json(401, xbl_refusal), {},
       "Ошибка получения XBL токена: 401\nДетали: " + xbl_refusal + "\n\nКод ошибки Xbox: 7"},
      {"xbox live code zero", From::Login, ChainStep::XboxLive, json(400, R"({"XErr":0,"Message":"bad"})"), {},
       "Ошибка получения XBL токена: 400\nДетали: bad"},
      {"xbox live identity without code", From::Login, ChainStep::XboxLive,
       json(401, R"({"Identity":"x","message":"m"})"), {}, "Ошибка получения XBL токена: 401\nДетали: m\n\nКод ошибки Xbox: N/A"},
      {"xbox live text code", From::Login, ChainStep::XboxLive, json(401, R"({"XErr":"abc"})"), {},
       "Ошибка получения XBL токена: 401\nДетали: {\"XErr\":\"abc\"}\n\nКод ошибки Xbox: \"abc\""},
      {"xbox live not JSON", From::Login, ChainStep::XboxLive, json(503, "<html>down</html>"), {},
       "Ошибка получения XBL токена: 503\nОтвет: <html>down</html>"},
      {"xbox live without user hash", From::Login, ChainStep::XboxLive, json(200, R"({"Token":"t"})"), {},
       "Cannot read properties of undefined (reading '0')", AuthErrorKind::BadAnswer},
      {"xsts refusal", From::Login, ChainStep::Xsts, std::nullopt, 2148916233,
       R"(Ошибка получения XSTS токена: 401
Детали: {"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.test/CreateAccount"})"},
      {"xsts refusal answered", From::Login, ChainStep::Xsts, json(401, xsts_refusal), {},
       "Ошибка получения XSTS токена: 401\nДетали: " + xsts_refusal},
      {"xsts not JSON", From::Login, ChainStep::Xsts, json(500, "busy"), {}, "Ошибка получения XSTS токена: 500 busy"},
      {"xsts error body stalls", From::Login, ChainStep::Xsts, stalled_error, {},
       "Ошибка получения XSTS токена: 500 Failed to read error response: no body data within the time-out"},
      {"minecraft login refusal", From::Login, ChainStep::MinecraftLogin,
       json(401, R"({"path":"/authentication/login_with_xbox","error":"Unauthorized"})"), {},
       "Ошибка получения Minecraft токена: 401\nДетали: Unauthorized\nПуть: /authentication/login_with_xbox"},
      {"minecraft login not JSON", From::Login, ChainStep::MinecraftLogin, json(502, "bad gateway"), {},
       "Ошибка получения Minecraft токена: 502 bad gateway"},
      {"minecraft login without a token", From::Login, ChainStep::MinecraftLogin, json(200, R"({"username":"u"})"), {},
       "Ошибка получения профиля Minecraft: 401"},
      {"profile missing", From::Login, ChainStep::Profile, json(404, R"({"error":"NOT_FOUND"})"), {},
       "Ошибка получения профиля Minecraft: 404"},
      {"profile head stalls", From::Login, ChainStep::Profile, stalled_head, {}, "fetch failed", AuthErrorKind::Network},
      {"profile dropped mid-body", From::Login, ChainStep::Profile, dropped, {}, "fetch failed", AuthErrorKind::Network},
      {"profile body beyond the time limit", From::Login, ChainStep::Profile, trickled, {}, "fetch failed", AuthErrorKind::Network},
  };
  m.m_store.chain.request_timeout = 700ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.m_chain.clear_overrides();
    m.m_chain.clear_log();
    qh_testkit::ChainScript script;
    script.xsts_refusal_xerr = c.xsts_xerr;
    m.m_chain.set_script(script);
    const auto tokens = c.from == From::Login ? fresh_tokens() : chain::MicrosoftTokenResponse{};
    if (c.reply) m.m_chain.override_step(c.step, *c.reply);
    m_log.clear();

    AuthError error;
    if (c.from == From::SignIn) {
      error = run(chain::exchange_code(client(), "code", "http://localhost:1")).error();
    } else if (c.from == From::Refresh) {
      error = run(chain::refresh_microsoft_token(client(), "rt")).error();
    } else {
      auto login = run(service::minecraft_login(m.m_store, tokens));
      ASSERT_FALSE(login);
      error = login.error();
    }
    EXPECT_EQ(error, (AuthError{c.kind, c.text}));
    EXPECT_TRUE(m.m_chain.refusals().empty()) << m.m_chain.refusals().front();
    // Only the Microsoft step logs, with the status alone.
    if (c.step == ChainStep::Token && c.reply && c.reply->status != 200) {
      ASSERT_EQ(m_log.lines().size(), 1u) << m_log.text();
      EXPECT_EQ(m_log.lines()[0].level, Level::Error);
      EXPECT_EQ(m_log.lines()[0].message, "[MicrosoftAuth] Microsoft token error: " + std::to_string(c.reply->status));
    } else {
      EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
    }
  }
}

TEST_F(ChainTest, MissingMinecraftTokenIsSentAsUndefined) {
  const auto tokens = fresh_tokens();
  m.m_chain.override_step(ChainStep::MinecraftLogin, json(200, R"({"access_token":5})"));
  ASSERT_FALSE(run(service::minecraft_login(m.m_store, tokens)));
  const auto profile = m.m_chain.requests(ChainStep::Profile);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer undefined");
}

TEST_F(ChainTest, LaterStepsAreNotTriedAfterAFailure) {
  const auto tokens = fresh_tokens();
  m.m_chain.override_step(ChainStep::XboxLive, json(400, ""));
  ASSERT_FALSE(run(service::minecraft_login(m.m_store, tokens)));
  EXPECT_EQ(m.m_chain.requests(ChainStep::XboxLive).size(), 1u);
  EXPECT_TRUE(m.m_chain.requests(ChainStep::Xsts).empty());
  EXPECT_TRUE(m.m_chain.requests(ChainStep::MinecraftLogin).empty());
  EXPECT_TRUE(m.m_chain.requests(ChainStep::Profile).empty());
}

TEST_F(ChainTest, UnreachableServiceIsFetchFailed) {
  auto config = m.m_store.chain;
  config.xbox_live_address = "https://127.0.0.1:1";
  auto user = run(chain::xbl_authenticate({m.m_store.http_client, config}, "at"));
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), (AuthError{AuthErrorKind::Network, "fetch failed"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
