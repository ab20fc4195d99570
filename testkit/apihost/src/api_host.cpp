/*
 * Issues a leaf certificate for kHost from a test CA, serves HTTPS with it, and builds the client
 * configuration that matches both.
 */
#include "qh_testkit/api_host.hpp"

#include <chrono>

namespace qh_testkit {

// Members initialise in their declaration order: the CA must precede the leaf it issues, and the
// leaf the server.
ApiHost::ApiHost(ApiHostOptions options)
    : m_ca(TestCa::create("API Stand Root")),
      m_leaf(m_ca.issue({.dns = {kHost}})),
      m_ca_file(m_ca.write_pem(m_scratch.path() / "ca.pem")),
      m_server(std::make_unique<HttpsServer>(ServerOptions{.cert = m_leaf, .threads = options.threads})) {}

std::string ApiHost::base_url() const { return std::string("https://") + kHost + ":" + std::to_string(port()); }

qh_net::NetConfig ApiHost::net_config() const {
  qh_net::NetConfig cfg;
  cfg.api_base_url = base_url();
  cfg.extra_root_files = {m_ca_file};
  cfg.use_system_roots = false;
  cfg.trust = {{"quendarholm.test"}, kHost};
  cfg.pins = {m_leaf.cert_pin(), {"", "", ""}};
  // The URL keeps the name the leaf was issued for.
  cfg.resolve = m_server->resolve({kHost});
  cfg.connect_timeout = std::chrono::seconds(2);
  return cfg;
}

}  // namespace qh_testkit
