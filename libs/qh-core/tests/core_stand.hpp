// A core started against the stand-in launcher API, with its log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/version.hpp>
#include <qh_log/capture.hpp>
#include <qh_log/log.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/https_server.hpp>
#include <qh_testkit/saved_environment.hpp>

namespace qh_core::test {

inline constexpr const char* kApiHost = "api.quendarholm.test";

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A core configuration over private folders under `root`, with the program's
// own API address: for tests that send no request.
inline CoreConfig offline_config(const std::filesystem::path& root) {
  qh_paths::node::AppPaths paths{root / "data", root / "home", root / "home" / "game", root / "data" / "logs",
                                 root / "tmp"};
  return CoreConfig{.paths = paths, .api_base_url = default_api_base_url(), .user_agent = std::string(kUserAgent)};
}

// The events a subscriber has received so far.
inline std::vector<CoreEvent> drain(qh_rt::Receiver<CoreEvent>& rx) {
  std::vector<CoreEvent> out;
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

// The lines the code logs while it lives, of every level and thread.
using LogCapture = qh_log::LogCapture;

using qh_testkit::SavedEnvironment;

// Whether `done` came true within `limit` (asked every few milliseconds): a
// test waits on what it checks, with a limit far above what it needs.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A scratch folder, a stand-in API on TLS and a config pointing the core at it.
// Ends a core whose runtime the test took out, in the program's exit order:
// cancel, shut the runtime down, release the clients, then drop the rest.
inline void stop_held_core(std::shared_ptr<Core>& core, std::shared_ptr<CoreState>& state,
                           std::unique_ptr<qh_rt::Runtime>& runtime) {
  state->cancel.cancel();
  runtime->shutdown();
  release_clients(*state);
  runtime.reset();
  core.reset();
  state.reset();
}

class CoreStand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qh-core-XXXXXX").native();
    m_root = ::mkdtemp(tmpl.data());
    m_leaf = m_ca.issue({.dns = {kApiHost}});
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = m_leaf, .threads = 2});
  }
  void TearDown() override {
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  std::string base_url() const { return std::string("https://") + kApiHost + ":" + std::to_string(m_server->port()); }

  CoreConfig config() {
    CoreConfig c;
    c.paths = {m_root / "data", m_root / "home", m_root / "home" / "game", m_root / "data" / "logs", m_root / "tmp"};
    c.api_base_url = base_url();
    c.user_agent = std::string(kUserAgent);
    c.extra_root_certificates = {m_ca.write_pem(m_root / "ca.pem")};
    c.trust = {{"quendarholm.test"}, kApiHost};
    c.pins = {m_leaf.cert_pin(), {"", "", ""}};
    c.resolve = {std::string(kApiHost) + ":" + std::to_string(m_server->port()) + ":127.0.0.1"};
    return c;
  }

  std::shared_ptr<Core> start_core() {
    auto core = Core::start(config());
    EXPECT_TRUE(core) << (core ? "" : core.error());
    return core ? *core : nullptr;
  }

  std::size_t requests_to(std::string_view target) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  std::filesystem::path m_root;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Core Test Root");
  qh_testkit::TestCert m_leaf;
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
};

}  // namespace qh_core::test
