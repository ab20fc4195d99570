#include "qh_sync/libraries_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "game_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
namespace fs = std::filesystem;

class LibrariesStep : public GameStand {
 protected:
  // Gives no planning task, so the step makes its own plan; the last test hands one in.
  std::expected<void, SyncError> run() {
    return m_rt.block_on(qh_sync::libraries::sync_libraries(m_session, std::nullopt));
  }
  // The targets as the server logged them. Several downloads run at once, so their order is not
  // that of the library list.
  std::vector<std::string> library_requests() const {
    std::vector<std::string> out;
    for (const auto& r : m_server->requests())
      if (r.target.starts_with("/files/libraries/")) out.push_back(r.target);
    return out;
  }
};

TEST_F(LibrariesStep, DownloadsThisSystemsLibrariesWithOneReportEach) {
  qh_testkit::GameShape shape;
  shape.libraries = 5;
  use_game(shape);
  // A fileName listed twice is fetched once.
  auto list = m_game.libraries;
  list["libraries"].push_back(list["libraries"][0]);
  m_game.libraries = list;

  ASSERT_TRUE(run());
  expect_published("libraries/");
  EXPECT_FALSE(fs::exists(home() / "libraries" / "org/q/other-system.jar"));
  // Neither the repeated entry nor the one for another system adds a request, and both are left
  // out of the total of 5 as well.
  EXPECT_EQ(library_requests().size(), 5u);
  std::vector<std::uint64_t> done;
  for (const auto& p : progress()) {
    EXPECT_EQ(p.phase, qh_sync::SyncPhase::DownloadingMods);
    EXPECT_EQ(p.total, 5u);
    EXPECT_TRUE(p.stage.starts_with("org/q/lib")) << p.stage;
    done.push_back(p.done);
  }
  // Downloads may finish in any order, so the counts are sorted; each value from 1 to 5 must
  // appear exactly once.
  std::ranges::sort(done);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));

  // Up to date: no manifest request, no library request; a wrong file is replaced.
  m_server->clear_log();
  // A new session has no manifest cached, so the absence of a request shows that files already up
  // to date are recognised without it. The null argument is the progress callback: this run
  // reports nothing.
  auto again = std::make_shared<qh_sync::SyncSession>(m_session->api, home(), game_dir(), m_cache, nullptr,
                                                      m_cancel.child_token(), m_session->timing);
  ASSERT_TRUE(m_rt.block_on(qh_sync::libraries::sync_libraries(again, std::nullopt)));
  EXPECT_EQ(requests_to("/meta/manifest"), 0u);
  EXPECT_TRUE(library_requests().empty());
  write_file(home() / "libraries" / "org/q/lib1/lib1-1.0.jar", "wrong");
  auto third = std::make_shared<qh_sync::SyncSession>(m_session->api, home(), game_dir(), m_cache, nullptr,
                                                      m_cancel.child_token(), m_session->timing);
  ASSERT_TRUE(m_rt.block_on(qh_sync::libraries::sync_libraries(third, std::nullopt)));
  EXPECT_EQ(library_requests(), (std::vector<std::string>{"/files/libraries/org/q/lib1/lib1-1.0.jar"}));
  expect_published("libraries/");
}

TEST_F(LibrariesStep, RefusalsSendNoRequestForTheLibrary) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json& manifest, nlohmann::ordered_json& list)> change;
    std::function<bool(const SyncError&)> expected;
    std::string text;
  };
  // In the first case the list still names a library that the manifest no longer has. In the
  // second the manifest lacks the climbing name too, yet the error is UnsafePath, so the name is
  // checked before the signature entry.
  const std::vector<Case> cases = {
      {"absent from the signed manifest",
       [](auto& m, auto&) { m["libraries"].erase("org/q/lib0/lib0-1.0.jar"); },
       [](const SyncError& e) { return e.is<SyncError::LibraryNotSigned>(); },
       "Библиотека org/q/lib0/lib0-1.0.jar отсутствует в подписанном манифесте — отказ (fail-closed)"},
      {"a name leaving the folder",
       [](auto&, auto& l) { l["libraries"][0]["fileName"] = "../../escape.jar"; },
       [](const SyncError& e) { return e.is<SyncError::UnsafePath>(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_testkit::GameShape one;
    one.libraries = 1;
    use_game(one);
    auto manifest = m_game.manifest;
    manifest.erase("signatures");
    auto list = m_game.libraries;
    c.change(manifest, list);
    // The change is made before signing, so the manifest itself is valid and the refusal can only
    // come from what it says about the library.
    m_game.manifest = *signer().sign_manifest(manifest);
    m_game.libraries = list;
    m_server->clear_log();
    // With the file absent the step has to turn to the manifest; a file already up to date would
    // be passed over without it.
    fs::remove_all(home() / "libraries");
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_TRUE(c.expected(done.error())) << done.error().to_string();
    if (!c.text.empty()) {
      EXPECT_EQ(done.error().to_string(), c.text);
    }
    EXPECT_TRUE(library_requests().empty());
  }
}

TEST_F(LibrariesStep, FirstFailureInTimeEndsTheStepAndNothingStartsAfterIt) {
  qh_testkit::GameShape shape;
  // Twelve libraries against eight downloads at a time: lib0 to lib7 start at once and lib8 to
  // lib11 wait for a free place.
  shape.libraries = 12;
  use_game(shape);
  // Library 0 fails late, library 1 at once, the others are slow: the step reports
  // library 1, and the libraries after the first eight are never asked for.
  answer("/files/libraries/org/q/lib0/lib0-1.0.jar", [](const Request&) {
    auto r = Reply::text(404, "gone");
    r.head_delay = 1200ms;
    return r;
  });
  answer("/files/libraries/org/q/lib1/lib1-1.0.jar", [](const Request&) { return Reply::text(404, "gone"); });
  // These replies take 2000 ms, longer than the 1200 ms of library 0, so no success frees a place
  // before the failures. The path is captured by value because the handler outlives the loop's
  // variable.
  for (int i = 2; i < 12; ++i) {
    const std::string path = "/files/libraries/org/q/lib" + std::to_string(i) + "/lib" + std::to_string(i) + "-1.0.jar";
    answer(path, [this, path](const Request& r) {
      auto reply = m_game.serve(r);
      reply.head_delay = 2000ms;
      return reply;
    });
  }
  auto done = run();
  ASSERT_FALSE(done);
  // Going by list order the error would name lib0; going by time it names lib1.
  EXPECT_NE(done.error().to_string().find("lib1-1.0.jar"), std::string::npos) << done.error().to_string();
  for (const auto& target : library_requests()) {
    // The slashes on both sides make the number match as a whole folder name.
    for (int late = 8; late < 12; ++late) {
      EXPECT_EQ(target.find("/lib" + std::to_string(late) + "/"), std::string::npos) << target;
    }
  }
}

TEST_F(LibrariesStep, NothingToDownloadAsksForNoManifestAndMakesNoFolder) {
  qh_testkit::GameShape none;
  none.libraries = 0;
  use_game(none);
  ASSERT_TRUE(run());
  // The manifest is needed only to vouch for a download, so an empty plan costs no request.
  EXPECT_EQ(requests_to("/meta/manifest"), 0u);
  EXPECT_FALSE(fs::exists(home() / "libraries"));
}

TEST_F(LibrariesStep, PlanningTaskThatEndedAbnormallyFailsTheStep) {
  auto failing = [](std::shared_ptr<qh_sync::SyncSession>) -> asio::awaitable<
                     std::expected<qh_sync::libraries::LibraryPlan, SyncError>> {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
    // exception is therefore raised while the task runs and not by the call that creates it.
    throw std::runtime_error("planner broke");
    co_return qh_sync::libraries::LibraryPlan{};
  };
  // Spawning needs the running executor, hence the surrounding coroutine. The plan and the session
  // are passed as parameters, which are copied into the coroutine's frame and live as long as it
  // does.
  auto done = m_rt.block_on([](auto plan, std::shared_ptr<qh_sync::SyncSession> s) -> asio::awaitable<std::expected<void, SyncError>> {
    auto task = qh_rt::spawn(co_await asio::this_coro::executor, plan(s));
    co_return co_await qh_sync::libraries::sync_libraries(s, std::move(task));
  }(failing, m_session));
  ASSERT_FALSE(done);
  // The exception is turned into an ordinary error that keeps its text; it does not escape through
  // block_on.
  EXPECT_TRUE(done.error().is<SyncError::Other>());
  EXPECT_NE(done.error().to_string().find("planner broke"), std::string::npos) << done.error().to_string();
}

}  // namespace

}  // namespace QH_TEST_FILE
