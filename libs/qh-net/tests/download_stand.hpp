// Test fixtures of the download tests: the process log captured per test, and a
// stand-in HTTPS server that answers for the launcher API host, three publisher
// hosts and a community download host, all on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qh_log/capture.hpp"
#include "qh_log/log.hpp"
#include "qh_net/download.hpp"
#include "qh_net/mirror.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/scratch_dir.hpp"

namespace qh_net::test {

using namespace std::chrono_literals;

inline constexpr const char* kApiHost = "api.quendarholm.test";
inline constexpr const char* kCdnHost = "cdn.quendarholm.test";
inline const PublisherHosts kPublishers = {"client.publisher.test", "libraries.publisher.test", "assets.publisher.test"};

// The log lines of the whole test program, captured from its start (DEBUG
// lines included), one "[LEVEL] message" line each.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { capture() = std::make_unique<qh_log::LogCapture>(); }
  void TearDown() override { capture().reset(); }
  static std::unique_ptr<qh_log::LogCapture>& capture() {
    static std::unique_ptr<qh_log::LogCapture> c;
    return c;
  }
};

inline std::string all_log_text() {
  const auto& capture = LogEnvironment::capture();
  return capture ? capture->text() : std::string();
}

// The lines logged between construction and each call of text(). Lines are
// captured while they are logged, so nothing needs to be waited for.
class LogSlice {
 public:
  LogSlice() : m_from(all_log_text().size()) {}
  std::string text() {
    std::string all = all_log_text();
    std::string slice = all.substr(std::min(m_from, all.size()));
    m_from = all.size();
    return slice;
  }
  // Waits until a line logged since then holds `part` (true), or gives up after
  // `limit` (false), leaving the slice where it was.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string all = all_log_text();
      if (all.find(part, std::min(m_from, all.size())) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::size_t m_from = 0;
};

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A port on 127.0.0.1 where nothing listens (connections are refused).
inline std::uint16_t dead_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Content of n bytes that differs at every offset modulo 251.
inline std::string make_content(std::size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed + (i >> 9)) % 251);
  return s;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadStand : public ::testing::Test {
 protected:
  void SetUp() override {
    download::reset_mirrored_hosts();
    m_dead_port = dead_port();
    std::vector<std::string> names = {kApiHost, kCdnHost};
    names.insert(names.end(), kPublishers.begin(), kPublishers.end());
    m_leaf = m_ca.issue({.dns = names});
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = m_leaf, .threads = 2});
    NetConfig cfg;
    cfg.api_base_url = base_url();
    cfg.extra_root_files = {m_ca.write_pem(m_dir / "ca.pem")};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test", "publisher.test"}, kApiHost};
    cfg.pins = {m_leaf.cert_pin(), {"", "", ""}};
    for (const auto& name : names) {
      cfg.resolve.push_back(name + ":" + std::to_string(m_server->port()) + ":127.0.0.1");
      cfg.resolve.push_back(name + ":" + std::to_string(m_dead_port) + ":127.0.0.1");
    }
    cfg.connect_timeout = 2s;
    cfg.publisher_hosts = kPublishers;
    m_config = cfg;
    auto context = build_api_context(cfg);
    ASSERT_TRUE(context) << context.error();
    m_api = *context;
  }
  void TearDown() override { m_server.reset(); }

  std::string base_url() const { return std::string("https://") + kApiHost + ":" + std::to_string(m_server->port()); }
  // https://host:port/path on the live stand-in.
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(m_server->port()) + path;
  }
  std::string dead_url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(m_dead_port) + path;
  }

  // Short pauses (10, 20, 40 ms ...). The time-outs are long enough that a busy
  // machine never reaches them: a test that wants a time-out sets its own.
  static download::DownloadOptions quick(std::uint32_t attempts) {
    download::DownloadOptions o;
    o.headers_timeout = 20s;
    o.body_timeout = 20s;
    o.attempts = attempts;
    o.first_pause = 10ms;
    o.max_pause = 50ms;
    return o;
  }

  std::expected<void, download::DownloadError> fetch(std::string url, std::filesystem::path path,
                                                     download::DownloadOptions options, download::ProgressFn progress = {}) {
    download::DownloadRequest request{m_api.no_redirect_client, m_api.base_url, std::move(url),      std::move(path),
                                      std::move(options),       std::move(progress), m_api.publisher_hosts};
    return m_rt.block_on(download::download_to_file(std::move(request)));
  }
  // The same through download_file, asking for a digest.
  std::expected<download::Downloaded, download::DownloadError> fetch_file(std::string url, std::filesystem::path path,
                                                                          download::DownloadOptions options,
                                                                          qh_hash::digest::HashAlgorithm digest) {
    download::DownloadRequest request{m_api.no_redirect_client, m_api.base_url, std::move(url), std::move(path),
                                      std::move(options),       {},             m_api.publisher_hosts};
    request.digest = digest;
    return m_rt.block_on(download::download_file(std::move(request)));
  }

  qh_rt::Runtime m_rt;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Download Test Root");
  qh_testkit::TestCert m_leaf;
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  NetConfig m_config;
  api::ApiContext m_api;
  qh_testkit::ScratchDir m_scratch{"qh-net-dl"};
  std::filesystem::path m_dir = m_scratch.path();
  std::uint16_t m_dead_port = 0;
};

}  // namespace qh_net::test
