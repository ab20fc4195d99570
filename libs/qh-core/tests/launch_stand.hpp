// A core state for launch tests: the stand-in launcher API (per-path answers),
// a home holding the stand-in game, a signer whose key the process trusts, and
// stand-in neighbours of the launch (synchronisation, account refresh, server
// choice, system Java) that a test replaces.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qh_base/try.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/launch.hpp>
#include <qh_security/signature.hpp>
#include <qh_testkit/fake_game.hpp>
#include <qh_testkit/signer.hpp>

#include "api_stand.hpp"
#include "core_stand.hpp"

namespace qh_core::test {

using namespace std::chrono_literals;

inline const qh_testkit::Signer& launch_signer() { return qh_testkit::Signer::process_trusted(); }

// A signed start command whose Linux template runs the stand-in game.
inline nlohmann::ordered_json signed_start(std::string linux_template) {
  nlohmann::ordered_json command;
  command["windows"] = "";
  command["linux"] = std::move(linux_template);
  command["osx"] = "-cp ${classpath} mac";
  return launch_signer().sign_start_command(std::move(command));
}

// Records its arguments, then exits normally.
inline constexpr const char* kRecordingTemplate =
    "-cp ${classpath} FakeGame record ${game_directory}/rec.json exit 0 --name ${auth_player_name}";

class LaunchStand : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)launch_signer();
    ::setenv("PATH", "/nonexistent-qh-launch", 1);  // no system Java to probe (m_env puts it back)
    ::unsetenv("JAVA_HOME");
    ::unsetenv("QH_SYNC_SERIAL");
    std::string tmpl = (std::filesystem::temp_directory_path() / "qh-launch-XXXXXX").native();
    m_root = ::mkdtemp(tmpl.data());
    m_stand = std::make_unique<ApiStand>();
    ASSERT_TRUE(m_stand->error().empty()) << m_stand->error();
    m_stand->server().set_handler([this](const qh_testkit::Request& r) { return route(r); });
    answer("/meta/launcher-version", [](const qh_testkit::Request&) { return qh_testkit::Reply::text(200, "{}"); });
    answer("/meta/start", [](const qh_testkit::Request&) {
      return qh_testkit::Reply::text(200, signed_start(kRecordingTemplate).dump());
    });

    m_state = std::make_shared<CoreState>();
    m_state->paths = {m_root / "data", m_root / "home", m_root / "home" / "game", m_root / "data" / "logs",
                      m_root / "tmp"};
    for (const auto& d : {m_state->paths.data_dir, m_state->paths.home_dir, m_state->paths.game_dir,
                          m_state->paths.logs_dir, m_state->paths.temp_dir})
      std::filesystem::create_directories(d);
    m_state->api = m_stand->api();
    m_state->http = m_state->api.client;
    m_state->http_no_redirect = m_state->api.no_redirect_client;
    m_state->hash_cache = std::make_shared<qh_hash::cache::HashCache>(m_state->paths.home_dir / ".hash_cache.json");
    m_state->default_server_address = "default.quendarholm.test:25565";
    m_state->window_state.set(qh_core::WindowState::EventsOff);  // no window: the game's events are not wanted
    qh_testkit::install_fake_game(home());
    write_file(home() / "client" / "version.json", R"({"id":"1.21.1-q1","assets":"17"})");

    m_context.run_sync = [this](qh_sync::pipeline::RunInputs in) { return fake_sync(std::move(in)); };
    m_context.fresh_tokens = [this](qh_auth::store::AccountStore, std::string name)
        -> asio::awaitable<std::optional<qh_auth::service::FreshTokens>> {
      std::lock_guard lock(m_mutex);
      m_token_names.push_back(name);
      co_return m_tokens;
    };
    m_context.select_server = [](std::shared_ptr<CoreState>, bool) -> asio::awaitable<std::string> {
      co_return "best.quendarholm.test:25565";
    };
    m_context.find_system_java = [](CoreState&) { return false; };
    m_context.timings.server_check.check_timeout = 2s;
  }

  void TearDown() override {
    wait_for_game_end();
    m_rt.block_on(shut_down_clients(*m_state));  // the transfers of aborted requests are gone
    m_stand.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  void wait_for_game_end() {
    for (int i = 0; i < 3000 && m_state->game->running(); ++i) std::this_thread::sleep_for(5ms);
  }

  std::filesystem::path home() const { return m_root / "home"; }

  void answer(const std::string& path, std::function<qh_testkit::Reply(const qh_testkit::Request&)> reply) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(reply);
  }
  void go_offline() {
    answer("/meta/launcher-version", [](const qh_testkit::Request&) { return qh_testkit::Reply::text(503, "down"); });
  }

  // The launch as Play runs it: guard, then body.
  std::expected<bool, CommandError> play(launch::LaunchRequest request = {.username = "Steve"}) {
    auto guard = QH_TRY(launch::try_begin_launch(m_state));
    return m_rt.block_on(launch::start_game(m_state, std::move(request), std::move(guard), m_context));
  }

  std::vector<std::string> targets() const { return m_stand->targets(); }

  // What the stand-in synchronisation does; the default succeeds at once.
  // Declared first, so that it goes last: the game has ended by then.
  SavedEnvironment m_env{"PATH", "JAVA_HOME", "QH_SYNC_SERIAL"};
  std::function<asio::awaitable<std::expected<void, qh_sync::SyncError>>(qh_sync::pipeline::RunInputs)> m_sync;
  std::optional<qh_auth::service::FreshTokens> m_tokens;
  std::vector<std::string> m_token_names;

  qh_rt::Runtime m_rt;
  std::filesystem::path m_root;
  std::unique_ptr<ApiStand> m_stand;
  std::shared_ptr<CoreState> m_state;
  launch::LaunchContext m_context;
  std::mutex m_mutex;

 private:
  asio::awaitable<std::expected<void, qh_sync::SyncError>> fake_sync(qh_sync::pipeline::RunInputs in) {
    if (m_sync) co_return co_await m_sync(std::move(in));
    co_return std::expected<void, qh_sync::SyncError>{};
  }

  qh_testkit::Reply route(const qh_testkit::Request& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    std::function<qh_testkit::Reply(const qh_testkit::Request&)> reply;
    {
      std::lock_guard lock(m_mutex);
      if (auto it = m_answers.find(path); it != m_answers.end()) reply = it->second;
    }
    return reply ? reply(r) : qh_testkit::Reply::text(404, "not found");
  }

  std::map<std::string, std::function<qh_testkit::Reply(const qh_testkit::Request&)>> m_answers;
};

}  // namespace qh_core::test
