// The launcher API stood in over HTTPS on 127.0.0.1 under its test host name, and
// the network configuration that reaches it: the test root as the only trusted
// root, the leaf's pin, the host resolved to the stand-in, a 2 s connect time-out.
//
//   qh_testkit::ApiHost host({.threads = 2});
//   host.server().set_handler([](const qh_testkit::Request&) { return qh_testkit::Reply::text(200, "{}"); });
//   auto api = qh_net::build_api_context(host.net_config());
//   host.base_url();   // "https://api.quendarholm.test:<port>"
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qh_net/config.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/test_certs.hpp"

namespace qh_testkit {

struct ApiHostOptions {
  int threads = 1;
};

class ApiHost {
 public:
  static constexpr const char* kHost = "api.quendarholm.test";

  explicit ApiHost(ApiHostOptions options = {});

  [[nodiscard]] HttpsServer& server() { return *m_server; }
  [[nodiscard]] const HttpsServer& server() const { return *m_server; }
  [[nodiscard]] const TestCert& leaf() const { return m_leaf; }
  [[nodiscard]] std::uint16_t port() const { return m_server->port(); }
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] qh_net::NetConfig net_config() const;

 private:
  ScratchDir m_scratch{"qh-api-host"};
  TestCa m_ca;
  TestCert m_leaf;
  std::filesystem::path m_ca_file;
  std::unique_ptr<HttpsServer> m_server;
};

}  // namespace qh_testkit
