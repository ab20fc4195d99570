// The token chain: five HTTPS requests that turn a Microsoft authorisation
// code (or refresh token) into a Minecraft access token and profile.
//
//   ChainClient client{store.http_client, store.chain};
//   auto ms = co_await qh_auth::chain::exchange_code(client, code, "http://localhost:51234");
//   if (!ms) co_return std::unexpected(ms.error());      // detail: the player's error text
//   auto xbl = co_await qh_auth::chain::xbl_authenticate(client, ms->access_token);
//   ...                                                  // or service::minecraft_login
//
// Every fallible step gives one AuthError whose detail, Russian or English, the
// callers pass on unchanged: Network "fetch failed" for a request that could not
// be made or did not finish within the time limit, BadAnswer for an answer the
// step cannot use, Service with the service's own error texts otherwise. Only
// the Microsoft step logs ("[MicrosoftAuth] Microsoft token error: <status>");
// no token, code or body ever reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <qh_auth/error.hpp>
#include <qh_auth/chain_config.hpp>
#include <qh_http/client.hpp>

namespace qh_auth::chain {

using Json = nlohmann::ordered_json;

// The answer of the Microsoft account token endpoint as the chain keeps it.
struct MicrosoftTokenResponse {
  std::optional<double> expires_in;          // seconds until the access token expires
  std::string access_token;                  // empty when the answer had none
  std::optional<std::string> refresh_token;  // absent when the answer had none
};

// The HTTP client every request goes through (the core's client that follows
// redirects) and where the requests go.
struct ChainClient {
  std::shared_ptr<qh_http::HttpClient> http;
  ChainConfig config;
};

// An answer whose head has arrived; its body is read within what is left of
// the request's time limit.
struct Answer {
  qh_http::Response response;
  std::chrono::steady_clock::time_point deadline;

  [[nodiscard]] std::uint16_t status() const { return response.status(); }
  [[nodiscard]] bool ok() const { return status() >= 200 && status() <= 299; }
};

enum class AcceptJson { No, Yes };
enum class Grant { SignIn, Refresh };

// POST of the compact JSON body with "Content-Type: application/json" (and
// "Accept: application/json" with AcceptJson::Yes); "fetch failed" when no
// answer head arrives within the time limit.
[[nodiscard]] asio::awaitable<std::expected<Answer, AuthError>> post_json(ChainClient client, std::string address,
                                                                          Json body, AcceptJson accept);

// The body of a failed answer as text, decoded with the charset of its
// Content-Type (UTF-8 when none); "Failed to read error response: <why>" when
// it cannot be read.
[[nodiscard]] asio::awaitable<std::string> read_error_text(Answer answer);

// The body as JSON; "fetch failed" when it cannot be read, the JSON reader's
// description when it is not JSON.
[[nodiscard]] asio::awaitable<std::expected<Json, AuthError>> read_json(Answer answer);

// The first of the named members that is a non-empty JSON text.
[[nodiscard]] std::optional<std::string> first_text_member(const Json& value, std::initializer_list<std::string_view> names);

// The Microsoft account token request with a form body. Errors: "Token refresh
// failed: <status>" (Refresh), the application-registration hint or
// "Ошибка получения Microsoft токена: <status> <body>" (SignIn).
[[nodiscard]] asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> microsoft_token(ChainClient client,
                                                                                                std::string form,
                                                                                                Grant grant);

// The authorisation-code grant (no scope) for redirect_uri.
[[nodiscard]] asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> exchange_code(
    ChainClient client, std::string code, std::string redirect_uri);

// The refresh-token grant with the scope "XboxLive.signin offline_access".
[[nodiscard]] asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> refresh_microsoft_token(
    ChainClient client, std::string refresh_token);

struct XboxLiveUser {
  std::string token;      // empty when the answer had none
  std::string user_hash;  // DisplayClaims.xui[0].uhs
};

[[nodiscard]] asio::awaitable<std::expected<XboxLiveUser, AuthError>> xbl_authenticate(
    ChainClient client, std::string microsoft_access_token);

// The XSTS token (empty when the answer had none).
[[nodiscard]] asio::awaitable<std::expected<std::string, AuthError>> xsts_authorize(ChainClient client,
                                                                                    std::string user_token);

// The Minecraft access token ("undefined" when the answer had none).
[[nodiscard]] asio::awaitable<std::expected<std::string, AuthError>> login_with_xbox(ChainClient client,
                                                                                     std::string user_hash,
                                                                                     std::string xsts_token);

// The profile JSON exactly as the service answered it.
[[nodiscard]] asio::awaitable<std::expected<Json, AuthError>> fetch_profile(ChainClient client,
                                                                            std::string minecraft_access_token);

}  // namespace qh_auth::chain
