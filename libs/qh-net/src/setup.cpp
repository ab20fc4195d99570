// The TLS set-up (standard verifier wrapped by the pins) and the two clients.
#include "qh_net/setup.hpp"

#include "qh_net/secure.hpp"

namespace qh_net {

// Builds the API context from the configuration: one verifier, two HTTP clients and the download
// settings. The standard verifier is made first, and its failure ends the set-up with an error
// text. Both clients share the pinned verifier, so the pins hold on either.
std::expected<api::ApiContext, std::string> build_api_context(const NetConfig& config) {
  auto standard = qh_http::make_web_pki_verifier(config.extra_root_files, config.use_system_roots);
  if (!standard) return std::unexpected("TLS configuration error: " + standard.error());
  auto verifier = std::make_shared<const secure::PinnedVerifier>(*standard, config.pins, config.trust.api_host);

  qh_http::ClientConfig client_config;
  client_config.user_agent = config.user_agent;
  client_config.connect_timeout = config.connect_timeout;
  client_config.trust = config.trust;
  client_config.verifier = verifier;
  client_config.resolve = config.resolve;

  api::ApiContext context;
  context.base_url = config.api_base_url;
  context.publisher_hosts = config.publisher_hosts;
  context.download_size_cap = config.download_size_cap;
  client_config.redirects = qh_http::RedirectPolicy::Follow;
  context.client = qh_http::HttpClient::create(client_config);
  // Only the redirect policy differs, and it must be set before the create call. download_verified
  // transfers through this second client.
  client_config.redirects = qh_http::RedirectPolicy::None;
  context.no_redirect_client = qh_http::HttpClient::create(client_config);
  return context;
}

}  // namespace qh_net
