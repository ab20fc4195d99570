// The core's TLS set-up and its two HTTP clients over it, as one API context.
//
//   auto api = qh_net::build_api_context(qh_net::NetConfig::defaults());
//   if (!api) fail(api.error());  // "TLS configuration error: cannot read trusted root ..."
//
// One verifier for both clients: the standard check (system store plus the extra
// roots), then the pins for the launcher API host. Both clients send the configured
// User-Agent and give up connecting after the connect time-out; `client` follows up
// to 20 redirects (each checked by the URL policy), `no_redirect_client` none.
#pragma once

#include <expected>
#include <string>

#include "qh_net/api.hpp"
#include "qh_net/config.hpp"

namespace qh_net {

[[nodiscard]] std::expected<api::ApiContext, std::string> build_api_context(const NetConfig& config);

}  // namespace qh_net
