/*
 * Makes the HTTP requests that turn a Microsoft authorization code or refresh token into a
 * Minecraft access token and profile. The results feed one another: the Microsoft access token
 * goes to xbl_authenticate, its user token to xsts_authorize, the user hash and the XSTS token to
 * login_with_xbox, and that token to fetch_profile. No function here starts the next step, so the
 * order is up to the caller. Requests go out through send, which sets one deadline that reading
 * the body later shares. Errors are Network for transport, Service for a refusing status and
 * BadAnswer for unusable JSON.
 */
#include <qh_auth/chain.hpp>

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <qh_base/utf8.hpp>
#include <qh_auth/service.hpp>
#include <qh_base/ascii.hpp>
#include <qh_json/value.hpp>
#include <qh_paths/text.hpp>
#include <qh_rt/time.hpp>
#include <qh_log/log.hpp>

namespace qh_auth::chain {
namespace {

using Clock = std::chrono::steady_clock;

// Stands for a missing client, a failed send and an unreadable success body alike; the underlying
// cause is not passed on.
constexpr std::string_view k_fetch_failed = "fetch failed";
// Reaches a caller only inside the text of read_error_text, since read_json replaces it with
// "fetch failed".
constexpr std::string_view k_too_late = "the answer did not arrive within the time limit";
// Answers of these services are a few KiB; a larger body is not theirs.
constexpr std::size_t k_max_body_bytes = 4u << 20;

// An indent of -1 keeps the JSON on one line. The replace handler substitutes U+FFFD for invalid
// UTF-8, where the default handler would throw.
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}


// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
  // Lowering the whole value makes the parameter's name and its content case-insensitive in one
  // go.
  const std::string lowered = qh_base::ascii_lower(content_type);
  const std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lowered).substr(at + 8);
  // The order matters: cut at the next parameter, trim, then unquote. For charset="utf-8" ; x=1
  // this leaves "utf-8" with a trailing blank, then without it, and only then are both quotes at
  // the ends and removed.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Single-byte Latin texts become UTF-8 byte by byte; everything else is read as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view charset) {
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252") {
    std::string out;
    // The cast keeps bytes above 0x7F from turning negative where char is signed: 0xE9 becomes
    // U+00E9, written as the two bytes C3 A9.
    for (const char c : bytes) qh_base::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return qh_base::utf8_lossy(bytes);
}

// The whole body within what is left of the request's time limit.
asio::awaitable<std::expected<std::string, std::string>> read_body(Answer& answer) {
  // The deadline was set before the request was sent, so the body gets only the remainder: with a
  // limit of 10 s and a head that took 7 s, 3 s are left.
  const auto left = answer.deadline - Clock::now();
  if (left <= Clock::duration::zero()) co_return std::unexpected(std::string(k_too_late));
  // A stalled body ends with the client's own text; one that trickles past the
  // time limit is cut a moment later.
  auto body = co_await qh_rt::with_timeout(answer.response.read_all(left, k_max_body_bytes),
                                           left + std::chrono::milliseconds(50));
  // Two layers can fail: the outer result is empty when the timeout cut the read, the inner one
  // when the client itself reported an error, such as a stalled or oversized body.
  if (!body) co_return std::unexpected(std::string(k_too_late));
  if (!*body) co_return std::unexpected(body->error().message);
  co_return std::move(**body);
}

// Without a Content-Type, or without a charset in it, the bytes are read as UTF-8.
std::string body_text(const Answer& answer, std::string_view bytes) {
  const auto content_type = answer.response.header("Content-Type");
  return decode_text(bytes, content_type ? charset_of(*content_type) : std::string());
}

// Sends the request; "fetch failed" unless its head arrives within the time limit.
asio::awaitable<std::expected<Answer, AuthError>> send(const ChainClient& client, qh_http::Request request) {
  const auto limit = client.config.request_timeout;
  // Taken before sending, so that the wait for the head counts against the time that read_body may
  // use.
  const auto deadline = Clock::now() + limit;
  if (!client.http) co_return auth_error(AuthErrorKind::Network, std::string(k_fetch_failed));
  auto response = co_await client.http->send(std::move(request), limit);
  if (!response) co_return auth_error(AuthErrorKind::Network, std::string(k_fetch_failed));
  co_return Answer{std::move(*response), deadline};
}

// The value as JSON.stringify writes it: integral floating-point numbers without a fraction.
std::string js_stringify(const Json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // JavaScript writes integral doubles below 1e21 in plain digits, so 5.0 gives "5", where the
    // JSON dump would give "5.0". Larger, fractional and non-finite values fall through to the
    // dump.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
  }
  return dump_compact(value);
}

// JavaScript truthiness of a member: missing, null, false, 0 and "" are falsy.
bool truthy(const Json& object, const char* name) {
  if (!object.is_object()) return false;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) {
    const double d = it->get<double>();
    return d != 0.0 && !std::isnan(d);
  }
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  // Objects and arrays count as true even when empty, as in JavaScript.
  return true;
}

// The pointer refers into object, so it must not outlive it or a change to it. A member holding
// null gives a valid pointer, not nullptr; callers check the type themselves.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Missing, null and non-string members all give an empty text, so an absent token in a successful
// answer shows up as an empty string and not as an error.
std::string text_or_empty(const Json& object, const char* name) {
  const Json* value = member(object, name);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Drops the parser's message, because the error texts below fall back to the raw body when it is
// not JSON.
std::optional<Json> parse_json(std::string_view text) {
  auto parsed = qh_json::parse_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string registration_hint(std::string_view current_error, std::string_view trace_id) {
  return fmt::format(
      "Ошибка: Azure AD все еще требует client_secret.\n"
      "\n"
      "Проверьте в Azure Portal (ПОДОЖДИТЕ 2-3 МИНУТЫ после сохранения!):\n"
      "1. Authentication → \"Allow public client flows\" должно быть ВКЛЮЧЕНО и СОХРАНЕНО\n"
      "2. Manifest → \"allowPublicClient\": true (у вас уже есть)\n"
      "3. Подождите 2-3 минуты после сохранения изменений\n"
      "4. Перезапустите лаунчер\n"
      "\n"
      "Текущая ошибка: {}\n"
      "Trace ID: {}",
      current_error, trace_id);
}

// The long registration hint needs both an "invalid_client" error and a mention of client_secret;
// every other answer gives the status and the raw body.
std::string sign_in_token_error(std::uint16_t status, const std::string& body) {
  if (const auto parsed = parse_json(body)) {
    const std::string description = first_text_member(*parsed, {"error_description"}).value_or("");
    const Json* error = member(*parsed, "error");
    const bool invalid_client = error && error->is_string() && error->get_ref<const std::string&>() == "invalid_client";
    // The decoded description is searched besides the raw body, because JSON escapes may hide the
    // word in the raw text.
    if (invalid_client && (body.find("client_secret") != std::string::npos ||
                           description.find("client_secret") != std::string::npos)) {
      return registration_hint(description.empty() ? body : description,
                               first_text_member(*parsed, {"trace_id"}).value_or("N/A"));
    }
  }
  return fmt::format("Ошибка получения Microsoft токена: {} {}", status, body);
}

std::string xbl_error(std::uint16_t status, const std::string& body) {
  const auto parsed = parse_json(body);
  if (!parsed) return fmt::format("Ошибка получения XBL токена: {}\nОтвет: {}", status, body);
  // The order of the names is the order of preference, and the raw body stands in when none holds
  // a non-empty string.
  const std::string message = first_text_member(*parsed, {"Message", "error_description", "message"}).value_or(body);
  std::string text = fmt::format("Ошибка получения XBL токена: {}\nДетали: {}", status, message);
  // An answer with Identity but no XErr still gets the code line, with "N/A" as its code. With
  // neither, or with XErr 0 alone, the line is left out.
  if (truthy(*parsed, "Identity") || truthy(*parsed, "XErr")) {
    const Json* code = member(*parsed, "XErr");
    text += "\n\nКод ошибки Xbox: " + (code && !code->is_null() ? js_stringify(*code) : std::string("N/A"));
  }
  return text;
}

std::string xsts_error(std::uint16_t status, const std::string& body) {
  const auto parsed = parse_json(body);
  if (!parsed) return fmt::format("Ошибка получения XSTS токена: {} {}", status, body);
  const std::string message = first_text_member(*parsed, {"Message", "error_description", "message"}).value_or(body);
  return fmt::format("Ошибка получения XSTS токена: {}\nДетали: {}", status, message);
}

std::string minecraft_login_error(std::uint16_t status, const std::string& body) {
  const auto parsed = parse_json(body);
  if (!parsed) return fmt::format("Ошибка получения Minecraft токена: {} {}", status, body);
  // Here "error" comes before "error_description", so an answer with both shows the short one.
  const std::string message = first_text_member(*parsed, {"error", "error_description", "message"}).value_or(body);
  std::string text = fmt::format("Ошибка получения Minecraft токена: {}\nДетали: {}", status, message);
  if (const auto path = first_text_member(*parsed, {"path"})) text += "\nПуть: " + *path;
  return text;
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions. send takes the client by reference, which holds because it is awaited here at once,
// while this frame still exists.
asio::awaitable<std::expected<Answer, AuthError>> post_json(ChainClient client, std::string address, Json body,
                                                            AcceptJson accept) {
  qh_http::Request request;
  request.method = qh_http::Method::Post;
  request.url = std::move(address);
  request.headers.emplace_back("Content-Type", "application/json");
  if (accept == AcceptJson::Yes) request.headers.emplace_back("Accept", "application/json");
  request.body = dump_compact(body);
  co_return co_await send(client, std::move(request));
}

// Has no failure result: when the body can't be read, the reason becomes the text. As that text is
// not JSON, the error builders then take their raw-body branch and show it as it stands.
asio::awaitable<std::string> read_error_text(Answer answer) {
  auto body = co_await read_body(answer);
  if (!body) co_return "Failed to read error response: " + body.error();
  co_return body_text(answer, *body);
}

// Consumes the answer, so its status must be taken beforehand. It does not look at the status
// itself; callers first make sure that the answer is a success. A body that can't be read is a
// Network error, one that doesn't parse is BadAnswer with the parser's message.
asio::awaitable<std::expected<Json, AuthError>> read_json(Answer answer) {
  auto body = co_await read_body(answer);
  if (!body) co_return auth_error(AuthErrorKind::Network, std::string(k_fetch_failed));
  auto parsed = qh_json::parse_value(body_text(answer, *body));
  if (!parsed) co_return auth_error(AuthErrorKind::BadAnswer, parsed.error().message());
  co_return std::move(*parsed);
}

std::optional<std::string> first_text_member(const Json& value, std::initializer_list<std::string_view> names) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view name : names) {
    const auto it = value.find(std::string(name));
    // Empty strings are passed over so that a later name can still win: for "Message" and
    // "message", an object with an empty Message and the message "x" gives "x".
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

// Shared by both grants: the form decides what is asked for, while grant only selects the wording
// of a refusal.
asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> microsoft_token(ChainClient client,
                                                                                  std::string form, Grant grant) {
  qh_http::Request request;
  request.method = qh_http::Method::Post;
  request.url = client.config.token_address + "/oauth20_token.srf";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(form);
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return std::unexpected(answer.error());

  // Copied now because the answer is moved away before the error text is built.
  const std::uint16_t status = answer->status();
  if (answer->ok()) {
    auto json = co_await read_json(std::move(*answer));
    if (!json) co_return std::unexpected(json.error());
    MicrosoftTokenResponse tokens;
    // When the lifetime is missing or not a number, the field keeps the default of its type.
    if (const Json* lifetime = member(*json, "expires_in"); lifetime && lifetime->is_number()) {
      tokens.expires_in = lifetime->get<double>();
    }
    tokens.access_token = text_or_empty(*json, "access_token");
    // The refresh token is set only when the service sent one, so a caller can keep its old token
    // otherwise.
    if (const Json* refresh = member(*json, "refresh_token"); refresh && refresh->is_string()) {
      tokens.refresh_token = refresh->get<std::string>();
    }
    co_return tokens;
  }

  // Read for both grants, but only a sign-in puts the body into its message; a refresh reports the
  // status alone.
  const std::string body = co_await read_error_text(std::move(*answer));
  qh_log::error("[MicrosoftAuth] Microsoft token error: {}", status);
  if (grant == Grant::Refresh) {
    co_return auth_error(AuthErrorKind::Service, fmt::format("Token refresh failed: {}", status));
  }
  co_return auth_error(AuthErrorKind::Service, sign_in_token_error(status, body));
}

asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> exchange_code(ChainClient client, std::string code,
                                                                                std::string redirect_uri) {
  // No client secret is sent, as this is a public client. OAuth requires redirect_uri to be the
  // same one that the authorization request used.
  std::string form = service::form_urlencode({{{"client_id", client.config.client_id},
                                               {"code", code},
                                               {"grant_type", "authorization_code"},
                                               {"redirect_uri", redirect_uri}}});
  co_return co_await microsoft_token(std::move(client), std::move(form), Grant::SignIn);
}

asio::awaitable<std::expected<MicrosoftTokenResponse, AuthError>> refresh_microsoft_token(ChainClient client,
                                                                                          std::string refresh_token) {
  // Uses the same endpoint as the code exchange, but names the scopes again; offline_access is the
  // one that asks for a refresh token.
  std::string form = service::form_urlencode({{{"client_id", client.config.client_id},
                                               {"refresh_token", refresh_token},
                                               {"grant_type", "refresh_token"},
                                               {"scope", "XboxLive.signin offline_access"}}});
  co_return co_await microsoft_token(std::move(client), std::move(form), Grant::Refresh);
}

asio::awaitable<std::expected<XboxLiveUser, AuthError>> xbl_authenticate(ChainClient client,
                                                                         std::string microsoft_access_token) {
  Json properties = Json::object();
  properties["AuthMethod"] = "RPS";
  properties["SiteName"] = client.config.site_name;
  // The prefix is part of the ticket: the token "abc" is sent as "d=abc".
  properties["RpsTicket"] = "d=" + microsoft_access_token;
  Json body = Json::object();
  body["Properties"] = std::move(properties);
  body["RelyingParty"] = client.config.xbox_live_relying_party;
  body["TokenType"] = "JWT";
  std::string address = client.config.xbox_live_address + "/user/authenticate";
  auto answer = co_await post_json(client, std::move(address), std::move(body), AcceptJson::Yes);
  if (!answer) co_return std::unexpected(answer.error());

  // Taken before the call below, whose arguments may be evaluated in either order while one of
  // them moves the answer away.
  const std::uint16_t status = answer->status();
  if (!answer->ok()) {
    co_return auth_error(AuthErrorKind::Service, xbl_error(status, co_await read_error_text(std::move(*answer))));
  }
  auto json = co_await read_json(std::move(*answer));
  if (!json) co_return std::unexpected(json.error());
  XboxLiveUser user;
  user.token = text_or_empty(*json, "Token");
  // Points into json, so the hash is copied into user before json goes out of scope.
  const Json* hash = nullptr;
  try {
    // The path is the uhs member of the first entry in DisplayClaims.xui. Testing with contains
    // first turns a plainly absent member into a null hash without an exception.
    const auto pointer = Json::json_pointer("/DisplayClaims/xui/0/uhs");
    if (json->contains(pointer)) hash = &json->at(pointer);
  } catch (const nlohmann::json::exception&) {
    hash = nullptr;  // a member on the way is not an object or array
  }
  // Without the hash the sign-in can't go on, since login_with_xbox needs it in its identity
  // token. A hash that is not a string is treated like a missing one.
  if (!hash || !hash->is_string()) {
    co_return auth_error(AuthErrorKind::BadAnswer, "Cannot read properties of undefined (reading '0')");
  }
  user.user_hash = hash->get<std::string>();
  co_return user;
}

asio::awaitable<std::expected<std::string, AuthError>> xsts_authorize(ChainClient client, std::string user_token) {
  Json properties = Json::object();
  properties["SandboxId"] = "RETAIL";
  // The service expects a list, so the single user token is wrapped in an array.
  properties["UserTokens"] = Json::array({std::move(user_token)});
  Json body = Json::object();
  body["Properties"] = std::move(properties);
  body["RelyingParty"] = client.config.minecraft_relying_party;
  body["TokenType"] = "JWT";
  std::string address = client.config.xsts_address + "/xsts/authorize";
  auto answer = co_await post_json(client, std::move(address), std::move(body), AcceptJson::Yes);
  if (!answer) co_return std::unexpected(answer.error());

  const std::uint16_t status = answer->status();
  if (!answer->ok()) {
    co_return auth_error(AuthErrorKind::Service, xsts_error(status, co_await read_error_text(std::move(*answer))));
  }
  auto json = co_await read_json(std::move(*answer));
  if (!json) co_return std::unexpected(json.error());
  co_return text_or_empty(*json, "Token");
}

asio::awaitable<std::expected<std::string, AuthError>> login_with_xbox(ChainClient client, std::string user_hash,
                                                                       std::string xsts_token) {
  Json body = Json::object();
  // Joins both halves of the Xbox identity: the hash "123" and the token "abc" give "XBL3.0
  // x=123;abc". Both must come from the same sign-in.
  body["identityToken"] = "XBL3.0 x=" + user_hash + ";" + xsts_token;
  std::string address = client.config.minecraft_address + "/authentication/login_with_xbox";
  auto answer = co_await post_json(client, std::move(address), std::move(body), AcceptJson::No);
  if (!answer) co_return std::unexpected(answer.error());

  const std::uint16_t status = answer->status();
  if (!answer->ok()) {
    co_return auth_error(AuthErrorKind::Service,
                         minecraft_login_error(status, co_await read_error_text(std::move(*answer))));
  }
  auto json = co_await read_json(std::move(*answer));
  if (!json) co_return std::unexpected(json.error());
  const Json* token = member(*json, "access_token");
  // Unlike text_or_empty, a missing or non-string token becomes the literal text "undefined", so a
  // test for an empty string does not detect it.
  co_return token && token->is_string() ? token->get<std::string>() : std::string("undefined");
}

asio::awaitable<std::expected<Json, AuthError>> fetch_profile(ChainClient client, std::string minecraft_access_token) {
  qh_http::Request request;
  request.method = qh_http::Method::Get;
  request.url = client.config.minecraft_address + "/minecraft/profile";
  request.headers.emplace_back("Authorization", "Bearer " + minecraft_access_token);
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer->ok()) {
    // The body of a refusal is not read here; only the status reaches the message.
    co_return auth_error(AuthErrorKind::Service, fmt::format("Ошибка получения профиля Minecraft: {}", answer->status()));
  }
  // The profile is handed over as parsed, with no check of its members.
  co_return co_await read_json(std::move(*answer));
}

}  // namespace qh_auth::chain
