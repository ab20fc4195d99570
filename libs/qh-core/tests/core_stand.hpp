// A core started against the stand-in launcher API, with its log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <qh_core/core.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/version.hpp>
#include <qh_log/init.hpp>
#include <qh_log/log.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/https_server.hpp>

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

// The process's log, set up once into a private folder; captures what a test
// logged. Lines are written by the log's own thread: text() logs a marker and
// waits for it, so every line logged before the call is in the answer.
class LogCapture {
 public:
  LogCapture() : m_start(size_now()) {}

  std::string text() {
    static int counter = 0;
    const std::string marker = "[Test] mark " + std::to_string(++counter);
    qh_log::info(marker);
    for (int i = 0; i < 5000; ++i) {
      std::string all = whole();
      auto at = all.find(marker);
      if (at != std::string::npos) return all.substr(std::min(m_start, at), at - std::min(m_start, at));
      ::usleep(1000);
    }
    ADD_FAILURE() << "the log never showed " << marker;
    return {};
  }

 private:
  static const std::filesystem::path& dir() {
    static const std::filesystem::path d = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "qh-core-log-XXXXXX").native();
      std::filesystem::path made = ::mkdtemp(tmpl.data());
      static qh_log::LogGuard guard = qh_log::init(made / "logs", made);
      return made / "logs";
    }();
    return d;
  }
  static std::string whole() {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir())) text += read_all(e.path());
    return text;
  }
  static std::size_t size_now() { return whole().size(); }

  std::size_t m_start;
};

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
