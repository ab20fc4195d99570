#include <qh_core/launch_token.hpp>

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>
#include <qh_json/records.hpp>

namespace qh_core::launch {

namespace {

constexpr qh_json::Field kResponseFields[] = {
    qh_json::field<&LaunchTokenResponse::token>("token", qh_json::kText<std::optional<std::string>>),
    qh_json::field<&LaunchTokenResponse::ttl_ms>("ttlMs", qh_json::kUnsigned<std::optional<std::uint64_t>>),
    qh_json::field<&LaunchTokenResponse::error>("error", qh_json::kText<std::optional<std::string>>),
};
constexpr auto kResponse = qh_json::record_of<LaunchTokenResponse>("struct LaunchTokenResponse", kResponseFields);

}  // namespace

std::optional<std::string> launch_token_body(std::string_view profile_id, std::string_view username) {
  try {
    nlohmann::ordered_json body;
    body["uuid"] = std::string(profile_id);
    body["username"] = std::string(username);
    return body.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<LaunchTokenResponse, qh_json::JsonError> read_launch_token_response(std::string_view json) {
  return qh_json::read_record(json, kResponse);
}

asio::awaitable<std::optional<std::string>> request_launch_token(qh_net::api::ApiContext api, std::string profile_id,
                                                                 std::string username, qh_net::api::RequestBounds bounds) {
  auto body = launch_token_body(profile_id, username);
  if (!body) co_return std::nullopt;
  auto text = co_await qh_net::api::post_json(bounds, std::move(api), "/api/launch-token", std::move(*body),
                                              qh_net::api::ReadBodyOnFailure::No);
  if (!text) co_return std::nullopt;
  auto answer = read_launch_token_response(*text);
  if (!answer) co_return std::nullopt;
  co_return std::move(answer->token);
}

}  // namespace qh_core::launch
