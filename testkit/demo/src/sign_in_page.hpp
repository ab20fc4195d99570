// The demo's own sign-in page, served on plain http://127.0.0.1 so that the
// player's browser opens it without a certificate warning. The launcher's
// authorisation address shows a page with one button; pressing it (a POST to
// the same address) hands the request to the Microsoft sign-in stand-in, whose
// redirect sends the browser back to the launcher's loopback callback with a
// code and the state.
//
//   server.set_handler([&](const Request& r) {
//     return demo::sign_in_page(r, "DemoPlayer", [&](const std::string& target) { return forward(target); });
//   });
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qh_testkit/https_server.hpp"

namespace qh_testkit::demo {

// The path of the authorisation address.
inline constexpr std::string_view kAuthorizePath = "/oauth20_authorize.srf";

// Sends one authorisation request (its path and query) on to the sign-in
// stand-in and gives its answer.
using PassOn = std::function<Reply(const std::string& target)>;

// The answer to one request. GET shows the page, POST passes the request on
// and answers the stand-in's redirect with 303. A request whose redirect_uri
// is not the launcher's loopback callback ("http://localhost:<port>") or whose
// state is not 32 lower-case hex digits is refused with 400 before anything is
// passed on, and a redirect from the stand-in to anywhere else with 502.
[[nodiscard]] Reply sign_in_page(const Request& request, std::string_view player, const PassOn& pass_on);

}  // namespace qh_testkit::demo
