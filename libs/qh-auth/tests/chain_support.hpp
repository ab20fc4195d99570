// The sign-in stand-in wired to an account store: the core's kind of HTTP
// client trusting the stand-in's root, a runtime, a store in a private folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <qh_auth/fake_key_protector.hpp>
#include <qh_auth/store.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/ms_chain.hpp>

#include "test_support.hpp"

namespace qh_auth::testing {

class ChainStand {
 public:
  ChainStand() {
    using namespace std::chrono_literals;
    std::ofstream(ca_file()) << m_chain.ca_pem();
    qh_net::NetConfig net;
    net.api_base_url = "https://launcher.quendarholm.test";
    net.extra_root_files = {ca_file()};
    net.use_system_roots = false;
    net.trust = {{"quendarholm.test"}, "launcher.quendarholm.test"};
    net.pins = {std::string(64, '0'), {"", "", ""}};
    net.resolve = m_chain.resolve();
    net.connect_timeout = 2s;
    auto context = qh_net::build_api_context(net);
    if (!context) ADD_FAILURE() << context.error();
    if (context) m_client = context->client;

    m_store.file = m_dir.path() / "home" / ".microsoft_auth.json";
    m_store.key_dir = m_dir.path() / "data";
    m_store.key_protector = std::make_shared<keys::FakeKeyProtector>();
    m_store.http_client = m_client;
    m_store.chain = m_chain.config();
    m_store.chain.request_timeout = 2s;
  }
  ChainStand(const ChainStand&) = delete;
  ChainStand& operator=(const ChainStand&) = delete;
  ~ChainStand() {
    // The client's transfers keep timers of the runtime: the runtime waits
    // until they are gone, the transfers of aborted requests included.
    auto transfers_gone = m_client->shutdown();
    m_store.http_client.reset();
    m_client.reset();
    m_rt.block_on(std::move(transfers_gone));
  }

  [[nodiscard]] std::filesystem::path ca_file() const { return m_dir.path() / "ca.pem"; }

  TempDir m_dir;
  qh_testkit::MsChain m_chain;
  qh_rt::Runtime m_rt;
  std::shared_ptr<qh_http::HttpClient> m_client;
  store::AccountStore m_store;
};

}  // namespace qh_auth::testing
