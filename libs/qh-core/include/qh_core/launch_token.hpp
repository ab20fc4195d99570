// The launch token: a short-lived proof, asked of the launcher API on the
// online road for a signed-in player, that the game passes on to the server.
// It is optional in every sense: any failure simply gives no token.
//
//   auto token = co_await qh_core::launch::request_launch_token(api, "0123", "Steve");
//   // POST /api/launch-token {"uuid":"0123","username":"Steve"} -> "tok…" or nothing
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <qh_json/error.hpp>
#include <qh_net/api.hpp>

namespace qh_core::launch {

// The wait for the answer's head, and for the whole request.
inline constexpr std::chrono::seconds kLaunchTokenTimeout{5};
inline constexpr std::chrono::seconds kLaunchTokenDeadline{5};

// The answer of "/api/launch-token"; null and absence are the same.
struct LaunchTokenResponse {
  std::optional<std::string> token;
  std::optional<std::uint64_t> ttl_ms;
  std::optional<std::string> error;
};

// The request body, compact, "uuid" first. Nothing when the texts cannot be
// written as JSON (not UTF-8).
[[nodiscard]] std::optional<std::string> launch_token_body(std::string_view profile_id, std::string_view username);

// Strict: a top-level object; "token" and "error" strings, "ttlMs" an unsigned
// integer (each may be null); one of them given twice fails; other keys ignored.
[[nodiscard]] std::expected<LaunchTokenResponse, qh_json::JsonError> read_launch_token_response(std::string_view json);

// POST of the body through the client that follows redirects, under the bounds.
// The "token" of a 2xx answer; nothing for every failure (an answer not had
// whole by the deadline included), silently (nothing is logged).
[[nodiscard]] asio::awaitable<std::optional<std::string>> request_launch_token(
    qh_net::api::ApiContext api, std::string profile_id, std::string username,
    qh_net::api::RequestBounds bounds = {kLaunchTokenTimeout, kLaunchTokenDeadline});

}  // namespace qh_core::launch
