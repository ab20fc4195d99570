#include <qh_core/config.hpp>

#include <qh_security/signature.hpp>

namespace qh_core {

std::string default_api_base_url() { return qh_net::NetConfig::defaults().api_base_url; }

std::string default_signing_public_key() { return std::string(qh_security::built_in_public_key()); }

qh_net::NetConfig net_config(const CoreConfig& config) {
  qh_net::NetConfig net;
  net.api_base_url = config.api_base_url;
  net.user_agent = config.user_agent;
  net.extra_root_files = config.extra_root_certificates;
  net.trust = config.trust;
  net.pins = config.pins;
  net.resolve = config.resolve;
  return net;
}

}  // namespace qh_core
