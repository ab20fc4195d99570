#include <qh_core/config.hpp>

#include <qh_security/signature.hpp>

namespace qh_core {

std::string default_api_base_url() { return qh_net::NetConfig::defaults().api_base_url; }

std::string default_signing_public_key() { return std::string(qh_security::built_in_public_key()); }

qh_auth::chain::ChainConfig default_chain_config() {
  qh_auth::chain::ChainConfig config;
  config.authorize_address = QH_MS_AUTHORIZE_ADDRESS;
  config.token_address = QH_MS_TOKEN_ADDRESS;
  config.xbox_live_address = QH_XBOX_LIVE_ADDRESS;
  config.xsts_address = QH_XSTS_ADDRESS;
  config.minecraft_address = QH_MINECRAFT_SERVICES_ADDRESS;
  config.client_id = QH_MS_CLIENT_ID;
  config.site_name = QH_XBOX_LIVE_SITE_NAME;
  config.xbox_live_relying_party = QH_XBOX_LIVE_RELYING_PARTY;
  config.minecraft_relying_party = QH_MINECRAFT_RELYING_PARTY;
  return config;
}

qh_net::NetConfig net_config(const CoreConfig& config) {
  qh_net::NetConfig net;
  net.api_base_url = config.api_base_url;
  net.user_agent = config.user_agent;
  net.extra_root_files = config.extra_root_certificates;
  net.trust = config.trust;
  net.pins = config.pins;
  net.resolve = config.resolve;
  net.publisher_hosts = config.publisher_hosts;
  return net;
}

}  // namespace qh_core
