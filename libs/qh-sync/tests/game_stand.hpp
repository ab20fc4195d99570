// A synchronisation session over the stand-in serving a synthetic signed game, with
// per-path answers that a test can replace (failures, delays).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "qh_testkit/game.hpp"
#include "sync_stand.hpp"

namespace qh_sync::test {

class GameStand : public SessionStand {
 protected:
  void SetUp() override {
    SessionStand::SetUp();
    use_game(qh_testkit::GameShape{});
  }

  // Publishes a game of this shape and makes a session whose asset host is the stand-in.
  void use_game(const qh_testkit::GameShape& shape) {
    m_game = qh_testkit::SyntheticGame::make(shape, signer(), base_url());
    m_server->set_handler([this](const Request& r) {
      {
        std::lock_guard lock(m_answers_mutex);
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (auto it = m_answers.find(path); it != m_answers.end()) return it->second(r);
      }
      return m_game.serve(r);
    });
    auto api = m_session->api;
    api.publisher_hosts[2] = m_game.base_host();
    m_session = std::make_shared<qh_sync::SyncSession>(api, m_session->home_dir, m_session->game_dir, m_cache,
                                                       m_session->progress, m_cancel.child_token(), m_session->timing);
  }

  // A new session over the same folders, cache and stand-in (nothing cached).
  void fresh() {
    m_session = std::make_shared<qh_sync::SyncSession>(m_session->api, m_session->home_dir, m_session->game_dir,
                                                       m_cache, m_session->progress, m_cancel.child_token(),
                                                       m_session->timing);
  }

  // Replaces the answer for one URL path.
  void answer(const std::string& path, std::function<Reply(const Request&)> reply) {
    std::lock_guard lock(m_answers_mutex);
    m_answers[path] = std::move(reply);
  }

  std::vector<qh_sync::SyncProgress> progress() {
    std::lock_guard lock(m_progress_mutex);
    return m_progress;
  }
  std::filesystem::path home() const { return m_dir / "home"; }
  std::filesystem::path game_dir() const { return m_dir / "game"; }

  // The published bytes of every expected file whose relative name starts with prefix
  // equal the bytes on disk.
  void expect_published(const std::string& prefix) {
    for (const auto& [name, bytes] : m_game.expected) {
      if (!name.starts_with(prefix)) continue;
      const std::filesystem::path path = name.starts_with("game/") ? m_dir / name : home() / name;
      EXPECT_EQ(read_file(path), bytes) << name;
    }
  }

  qh_testkit::SyntheticGame m_game;
  std::mutex m_answers_mutex;
  std::map<std::string, std::function<Reply(const Request&)>> m_answers;
};

}  // namespace qh_sync::test
