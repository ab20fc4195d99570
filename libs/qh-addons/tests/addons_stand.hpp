// The stand-in launcher API with a signed add-on list and add-on jars, and an add-on
// context over it, for the tests of the add-on operations.
#pragma once

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qh_addons/service.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/rt.hpp"
#include "qh_security/signature.hpp"
#include "qh_testkit/api_host.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/signer.hpp"

namespace qh_addons::test {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qh_testkit::Reply;
using qh_testkit::Request;

inline constexpr const char* kApiHost = qh_testkit::ApiHost::kHost;

// Gives the one signer used for the lists in these tests. SetUp calls it first, before the API
// context is built.
inline const qh_testkit::Signer& signer() { return qh_testkit::Signer::process_trusted(); }

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes can be read back straight after the call.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty, so a test that must tell missing from empty checks
// exists as well.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One file of a list: {"fileName", "size", "sha256"} of the bytes.
inline Json file_entry(const std::string& name, const std::string& bytes) {
  // Size and digest are computed from the bytes, so "IRIS" is listed with size 4 and a jar served
  // with other bytes fails verification.
  return Json{{"fileName", name}, {"size", bytes.size()}, {"sha256", qh_testkit::sha256_hex(bytes)}};
}

// The name is derived from the slug, so "iris" becomes "iris name", which tests look for in the
// state file.
inline Json addon_entry(const std::string& slug, Json files) {
  return Json{{"slug", slug}, {"name", slug + " name"}, {"files", std::move(files)}};
}

// Gives a test its own scratch folder, server and context. Replies are set with the serve
// functions, then an operation is run to its end with list, install or remove. The test and the
// server's handler share the replies, so m_mutex guards them.
class AddonsStand : public ::testing::Test {
 protected:
  // The order matters: the host must exist before its net_config can be read, and the context
  // needs the API built from that.
  void SetUp() override {
    (void)signer();
    std::filesystem::create_directories(m_dir / "data");
    std::filesystem::create_directories(m_dir / "game" / "mods");
    m_api_host = std::make_unique<qh_testkit::ApiHost>(qh_testkit::ApiHostOptions{.threads = 2});
    m_server = &m_api_host->server();
    auto api = qh_net::build_api_context(m_api_host->net_config());
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(api) << api.error();
    m_context.api = *api;
    m_context.data_dir = m_dir / "data";
    m_context.hash_cache = std::make_shared<qh_hash::cache::HashCache>(m_dir / ".hash_cache.json");
    m_context.is_game_running = [this] { return m_game_running.load(); };
    m_context.timing.list_timeout = 2s;
    m_context.timing.verify = {.pause_unit = 1ms, .remove_pause = 1ms};
    m_server->set_handler([this](const Request& r) { return answer(r); });
  }
  // Stops the server while the fixture is still whole, because its handler holds this. m_server
  // only borrows from m_api_host, so it is cleared first.
  void TearDown() override {
    m_server = nullptr;
    m_api_host.reset();
  }

  // The list answer: the add-ons signed, or the body as given.
  void serve_list(Json addons) {
    std::lock_guard lock(m_mutex);
    m_list = Reply::text(200, signer().sign_addon_list(Json{{"addons", std::move(addons)}}).dump());
  }
  void serve_list_reply(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_list = std::move(reply);
  }
  // The answer to "/api/addons/download/" + encoded name.
  void serve_jar(const std::string& encoded_name, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_jars[encoded_name] = std::move(reply);
  }
  void serve_jar_bytes(const std::string& encoded_name, const std::string& bytes) {
    serve_jar(encoded_name, Reply::text(200, bytes));
  }

  // Counts over the server's request log, so a test that calls clear_log starts again from zero.
  std::size_t requests_to(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  std::size_t download_requests() const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target.starts_with("/api/addons/download/") ? 1 : 0;
    return n;
  }

  std::filesystem::path mods() const { return m_dir / "game" / "mods"; }
  std::filesystem::path state_file() const { return m_dir / "data" / "addons-state.json"; }
  void write_state(const std::string& text) { write_file(state_file(), text); }

  service::AddonListing list() {
    return m_rt.block_on(service::list_addons(m_context, m_dir / "game"));
  }
  std::expected<void, service::AddonError> install(const std::string& slug) {
    service::AddonProgressFn progress = [this](std::uint8_t percent, double) {
      // The values gather over all installs of a test; nothing clears them in between.
      std::lock_guard lock(m_mutex);
      m_percents.push_back(percent);
    };
    return m_rt.block_on(service::install_addon(m_context, m_dir / "game", slug, progress));
  }
  std::expected<void, service::AddonError> remove(const std::string& slug) {
    return m_rt.block_on(service::remove_addon(m_context, m_dir / "game", slug));
  }
  std::vector<std::uint8_t> percents() {
    std::lock_guard lock(m_mutex);
    return m_percents;
  }

  qh_rt::Runtime m_rt;
  std::unique_ptr<qh_testkit::ApiHost> m_api_host;
  qh_testkit::HttpsServer* m_server = nullptr;
  qh_testkit::ScratchDir m_scratch{"qh-addons"};
  // Must stay declared after m_scratch, because members are initialised in declaration order and
  // this one reads it.
  std::filesystem::path m_dir = m_scratch.path();
  service::AddonsContext m_context;
  std::atomic<bool> m_game_running{false};

 private:
  // Matches the target as sent, still percent-encoded, so jars are keyed by "My%20Mod.jar" and not
  // by the decoded name. The reply is copied out before the lock is released.
  Reply answer(const Request& r) {
    std::lock_guard lock(m_mutex);
    if (r.target == "/api/addons") return m_list;
    constexpr std::string_view kDownload = "/api/addons/download/";
    if (r.target.starts_with(kDownload)) {
      auto it = m_jars.find(r.target.substr(kDownload.size()));
      if (it != m_jars.end()) return it->second;
    }
    return Reply::text(404, "not found");
  }

  std::mutex m_mutex;
  // A test that serves no list therefore sees an outage.
  Reply m_list = Reply::text(503, "down");
  std::map<std::string, Reply> m_jars;
  std::vector<std::uint8_t> m_percents;
};

}  // namespace qh_addons::test
