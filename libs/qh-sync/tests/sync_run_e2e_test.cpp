#include <gtest/gtest.h>

#include "game_stand.hpp"
#include "qh_sync/run.hpp"

namespace {

using namespace qh_sync::test;
namespace fs = std::filesystem;

class SyncRunEndToEnd : public GameStand {
 protected:
  std::expected<void, qh_sync::SyncError> run_once(bool serial) {
    fresh();
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.progress = m_session->progress;
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    in.serial = serial;
    return m_rt.block_on(qh_sync::pipeline::run_sync(std::move(in)));
  }
};

TEST_F(SyncRunEndToEnd, EmptyHomeGetsThePublishedFilesAndASecondRunOnlyAsksForMetadata) {
  for (const bool serial : {false, true}) {
    SCOPED_TRACE(serial ? "serial" : "parallel");
    fs::remove_all(home());
    fs::remove_all(game_dir());
    fs::create_directories(home());
    m_server->clear_log();
    auto first = run_once(serial);
    ASSERT_TRUE(first) << first.error().to_string();
    expect_published("client/");
    expect_published("libraries/");
    expect_published("natives/");
    expect_published("assets/");
    expect_published("java/");
    EXPECT_TRUE(fs::exists(home() / "natives" / ".natives-manifest"));
    EXPECT_TRUE(fs::exists(home() / "java" / ".launcher-installed"));
    EXPECT_FALSE(fs::exists(home() / "libraries" / "org/q/other-system.jar"));

    write_file(home() / ".start_command", "{}");
    m_server->clear_log();
    auto second = run_once(serial);
    ASSERT_TRUE(second) << second.error().to_string();
    for (const auto& r : m_server->requests()) EXPECT_TRUE(r.target.starts_with("/meta/")) << r.target;
  }
}

TEST_F(SyncRunEndToEnd, SingleCorruptionsAreRepairedWithOneFileRequestEach) {
  ASSERT_TRUE(run_once(false));
  write_file(home() / ".start_command", "{}");
  struct Case {
    const char* name;
    std::string file;  // under home
    bool truncate;
  };
  std::string object;
  for (const auto& [name, bytes] : m_game.expected)
    if (name.starts_with("assets/objects/")) object = name;
  const std::vector<Case> cases = {
      {"a library", "libraries/org/q/lib1/lib1-1.0.jar", false},
      {"a truncated asset object", object, true},
      {"client.jar", "client/client.jar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string published = m_game.expected.at(c.file);
    write_file(home() / c.file, c.truncate ? published.substr(0, published.size() / 2)
                                           : std::string(published.size(), 'x'));
    m_server->clear_log();
    auto repaired = run_once(false);
    ASSERT_TRUE(repaired) << repaired.error().to_string();
    std::size_t file_requests = 0;
    for (const auto& r : m_server->requests()) file_requests += r.target.starts_with("/meta/") ? 0 : 1;
    EXPECT_EQ(file_requests, 1u);
    EXPECT_EQ(read_file(home() / c.file), published);
  }
}

}  // namespace
