// A stand-in launcher API over HTTPS on 127.0.0.1 whose answer the test sets, and
// the API context that reaches it.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <qh_net/api.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/https_server.hpp>
#include <qh_testkit/scratch_dir.hpp>

namespace qh_core::test {

class ApiStand {
 public:
  static constexpr const char* kHost = "api.quendarholm.test";

  // The context is built on `rt`; a failure to build it leaves error() set.
  explicit ApiStand(qh_rt::Runtime& rt, qh_testkit::Reply reply = qh_testkit::Reply::text(200, "{}"))
      : m_reply(std::move(reply)) {
    using namespace std::chrono_literals;
    auto leaf = m_ca.issue({.dns = {kHost}});
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = leaf});
    m_server->set_handler([this](const qh_testkit::Request&) {
      std::lock_guard lock(m_mutex);
      return m_reply;
    });
    qh_net::NetConfig cfg;
    cfg.api_base_url = std::string("https://") + kHost + ":" + std::to_string(m_server->port());
    cfg.extra_root_files = {m_ca.write_pem(m_dir / "ca.pem")};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, kHost};
    cfg.pins = {leaf.cert_pin(), {"", "", ""}};
    cfg.resolve = {std::string(kHost) + ":" + std::to_string(m_server->port()) + ":127.0.0.1"};
    cfg.connect_timeout = 2s;
    auto context = qh_net::build_api_context(rt.executor(), cfg);
    if (context) {
      m_api = *context;
    } else {
      m_error = context.error();
    }
  }
  ~ApiStand() {
    m_server.reset();
  }
  ApiStand(const ApiStand&) = delete;
  ApiStand& operator=(const ApiStand&) = delete;

  void answer(qh_testkit::Reply reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }
  [[nodiscard]] const qh_net::api::ApiContext& api() const { return m_api; }
  [[nodiscard]] const std::string& error() const { return m_error; }
  [[nodiscard]] qh_testkit::HttpsServer& server() { return *m_server; }
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : m_server->requests()) out.push_back(r.target);
    return out;
  }

 private:
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("API Stand Root");
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  qh_net::api::ApiContext m_api;
  qh_testkit::ScratchDir m_scratch{"qh-api-stand"};
  std::filesystem::path m_dir = m_scratch.path();
  std::string m_error;
  std::mutex m_mutex;
  qh_testkit::Reply m_reply;
};

}  // namespace qh_core::test
