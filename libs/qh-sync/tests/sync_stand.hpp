// The stand-in launcher API and a synchronisation session over it, for the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "qh_net/setup.hpp"
#include "qh_rt/rt.hpp"
#include "qh_security/signature.hpp"
#include "qh_sync/session.hpp"
#include "qh_testkit/api_host.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/signer.hpp"

namespace qh_sync::test {

using namespace std::chrono_literals;
using qh_testkit::Reply;
using qh_testkit::Request;

inline constexpr const char* kApiHost = qh_testkit::ApiHost::kHost;

inline const qh_testkit::Signer& signer() { return qh_testkit::Signer::process_trusted(); }

inline nlohmann::ordered_json sample_manifest() {
  return nlohmann::ordered_json::parse(R"({
    "version": "1.20.1-q7", "timestamp": 1700000000,
    "mods": {"sodium.jar": {"sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 10}},
    "resourcepacks": {}, "config": {"a.toml": {"sha1": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "size": 3}}, "other": {},
    "libraries": {}, "natives": {}
  })");
}

inline std::string signed_body(nlohmann::ordered_json m) {
  auto s = signer().sign_manifest(std::move(m));
  EXPECT_TRUE(s) << s.error();
  return s->dump();
}

inline std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The answer of a server that went away: the connection drops before any byte of the body.
inline Reply connection_lost() {
  Reply lost = Reply::text(200, "x");
  lost.send_content_length = false;
  lost.reset_after = 0;
  return lost;
}

// Creates the parent folders and writes the bytes.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionStand : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)signer();
    std::filesystem::create_directories(m_dir / "home");
    std::filesystem::create_directories(m_dir / "game");
    m_api_host = std::make_unique<qh_testkit::ApiHost>(qh_testkit::ApiHostOptions{.threads = 2});
    m_server = &m_api_host->server();
    auto context = qh_net::build_api_context(m_api_host->net_config());
    ASSERT_TRUE(context) << context.error();
    qh_sync::SessionTiming timing;
    timing.verify = {.pause_unit = 1ms, .remove_pause = 1ms};
    timing.first_pause = 1ms;
    timing.max_pause = 2ms;
    m_cache = std::make_shared<qh_hash::cache::HashCache>(m_dir / "home" / ".hash_cache.json");
    m_session = std::make_shared<qh_sync::SyncSession>(*context, m_dir / "home", m_dir / "game", m_cache,
                                                       [this](const qh_sync::SyncProgress& p) {
      std::lock_guard lock(m_progress_mutex);
      m_progress.push_back(p);
    }, m_cancel.child_token(), timing);
  }
  void TearDown() override {
    m_session.reset();
    m_server = nullptr;
    m_api_host.reset();
  }
  std::string base_url() const { return m_api_host->base_url(); }
  std::size_t requests_to(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  std::expected<qh_sync::FileManifest, qh_sync::SyncError> manifest() { return m_rt.block_on(m_session->manifest()); }

  // Answers every request with `body`, after `delay`; may be called again to change it.
  void serve(std::string body, int status = 200, std::chrono::milliseconds delay = 20ms) {
    {
      std::lock_guard lock(m_reply_mutex);
      m_reply = Reply::text(status, std::move(body));
      m_reply.head_delay = delay;
    }
    m_server->set_handler([this](const Request&) {
      std::lock_guard lock(m_reply_mutex);
      return m_reply;
    });
  }

  // Runs ask(session) in `tasks` tasks at once; the answers of the tasks that ended.
  template <class T>
  std::vector<T> ask_at_once(asio::awaitable<T> (*ask)(std::shared_ptr<qh_sync::SyncSession>), int tasks) {
    return m_rt.block_on([](auto* asker, std::shared_ptr<qh_sync::SyncSession> s, int n) -> asio::awaitable<std::vector<T>> {
      qh_rt::TaskSet<T> set(co_await asio::this_coro::executor);
      for (int i = 0; i < n; ++i) set.spawn(asker(s));
      std::vector<T> out;
      for (;;) {
        auto next = co_await set.join_next();
        if (!next) break;
        if (*next) out.push_back(std::move(**next));
      }
      co_return out;
    }(ask, m_session, tasks));
  }

  // First in, last out: the folder outlives everything that may still write in it.
  qh_testkit::ScratchDir m_scratch{"qh-sync-session"};
  qh_rt::Runtime m_rt;
  qh_rt::CancellationToken m_cancel;
  std::unique_ptr<qh_testkit::ApiHost> m_api_host;
  qh_testkit::HttpsServer* m_server = nullptr;
  std::shared_ptr<qh_hash::cache::HashCache> m_cache;
  std::shared_ptr<qh_sync::SyncSession> m_session;
  std::vector<qh_sync::SyncProgress> m_progress;
  std::mutex m_progress_mutex;
  std::filesystem::path m_dir = m_scratch.path();
  std::mutex m_reply_mutex;
  Reply m_reply;
};

}  // namespace qh_sync::test
