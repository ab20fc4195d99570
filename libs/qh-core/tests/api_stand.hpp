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
#include <qh_testkit/api_host.hpp>
#include <qh_testkit/https_server.hpp>

namespace qh_core::test {

class ApiStand {
 public:
  static constexpr const char* kHost = qh_testkit::ApiHost::kHost;

  // A failure to build the context leaves error() set.
  explicit ApiStand(qh_testkit::Reply reply = qh_testkit::Reply::text(200, "{}"))
      : m_reply(std::move(reply)) {
    m_host.server().set_handler([this](const qh_testkit::Request&) {
      std::lock_guard lock(m_mutex);
      return m_reply;
    });
    auto context = qh_net::build_api_context(m_host.net_config());
    if (context) {
      m_api = *context;
    } else {
      m_error = context.error();
    }
  }
  ApiStand(const ApiStand&) = delete;
  ApiStand& operator=(const ApiStand&) = delete;

  void answer(qh_testkit::Reply reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
  }
  [[nodiscard]] const qh_net::api::ApiContext& api() const { return m_api; }
  // Completes once every transfer of the context's clients is gone (those of
  // requests that timed out included).
  [[nodiscard]] asio::awaitable<void> transfers_gone() const {
    if (m_api.client) co_await m_api.client->shutdown();
    if (m_api.no_redirect_client) co_await m_api.no_redirect_client->shutdown();
  }
  [[nodiscard]] const std::string& error() const { return m_error; }
  [[nodiscard]] qh_testkit::HttpsServer& server() { return m_host.server(); }
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : m_host.server().requests()) out.push_back(r.target);
    return out;
  }

 private:
  qh_net::api::ApiContext m_api;
  std::string m_error;
  std::mutex m_mutex;
  qh_testkit::Reply m_reply;
  // Last, so its server stops before the answer it hands out goes.
  qh_testkit::ApiHost m_host;
};

}  // namespace qh_core::test
