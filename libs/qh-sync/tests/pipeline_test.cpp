/*
 * Checks when the overrides may be planned early, and how long the background planning tasks live.
 * The first test is a table of paths; the others have the stand's server answer metadata requests
 * after a chosen delay, build a run context from the session, start the plans and either join them
 * or drop their handles. Whether a fourth task exists depends on ".start_command" in the home
 * folder, so that file must be written before planning starts. The session's slots and the
 * server's request count show what was fetched.
 */
#include "qh_sync/pipeline.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qh_rt/time.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::pipeline::BackgroundPlans;
using qh_sync::pipeline::RunContext;
namespace fs = std::filesystem;

void touch(const fs::path& path) { write_file(path, "x"); }

TEST(OverridesEarly, FoldersAndStartCommand) {
  const qh_testkit::ScratchDir scratch("qh-sync-early");
  const fs::path& root = scratch.path();
  const fs::path home = root / "inst";
  fs::create_directories(home);
  using qh_sync::pipeline::overrides_early;

  // The same game path is accepted in the first row below, so the missing file alone makes the
  // difference.
  EXPECT_FALSE(overrides_early(home, root / "game")) << "no .start_command: first launch";
  touch(home / ".start_command");
  // The comparison goes by whole path components and ignores case: "librariesx" merely shares a
  // text prefix with "libraries" and passes, while "INST/LIBRARIES/" is the same folder and is
  // refused.
  const std::pair<fs::path, bool> cases[] = {
      {root / "game", true},
      {home / "game", true},  // the default game folder inside the home folder
      {home, false},          // the home folder holds libraries
      {home / "libraries", false},
      {home / "libraries" / "x", false},
      {root / "INST" / "LIBRARIES" / "", false},  // equal after normalising
      {home / "natives", false},
      {home / "assets" / "objects", false},
      {root, false},  // a parent of all three
      {home / "librariesx", true},
  };
  for (const auto& [game, expected] : cases) EXPECT_EQ(overrides_early(home, game), expected) << game;
}

class Background : public SessionStand {
 protected:
  // Answers every metadata request, each after `delay`.
  void serve_all(std::chrono::milliseconds delay) {
    const std::string manifest = signed_body(sample_manifest());
    const std::string libraries = R"({"libraries": [{"name": "g:a:1", "fileName": "a.jar", "size": 3}]})";
    const std::string index = signer().sign_asset_index({{"objects", {{"a", {{"hash", "aa11" + std::string(36, '1')}, {"size", 1}}}}}}).dump();
    // The bodies and the delay are captured by value because the handler runs after this function
    // has returned.
    m_server->set_handler([=](const Request& r) {
      Reply reply = Reply::text(404, "");
      if (r.target == "/meta/manifest") reply = Reply::text(200, manifest);
      if (r.target == "/meta/libraries") reply = Reply::text(200, libraries);
      if (r.target == "/meta/assets") reply = Reply::text(200, index);
      reply.head_delay = delay;
      return reply;
    });
  }
};

// The overrides field has three states: empty when no such task was started, false when its join
// or its plan failed, true when both succeeded.
struct Joined {
  bool libraries = false;
  bool natives = false;
  bool assets = false;
  std::optional<bool> overrides;
};

asio::awaitable<Joined> plan_and_join(std::shared_ptr<const RunContext> context) {
  BackgroundPlans plans = qh_sync::pipeline::plan_in_background(co_await asio::this_coro::executor, context);
  Joined joined;
  auto libraries = co_await plans.libraries.join();
  // The left side tells whether the join succeeded, the right side whether the plan itself did;
  // both are needed for true.
  joined.libraries = libraries && *libraries;
  auto natives = co_await plans.natives.join();
  joined.natives = natives && *natives;
  auto assets = co_await plans.assets.join();
  joined.assets = assets && *assets;
  if (plans.overrides) {
    auto overrides = co_await plans.overrides->join();
    joined.overrides = overrides && *overrides;
  }
  co_return joined;
}

TEST_F(Background, ThreeTasksOnFirstLaunchFourWithOverridesEarly) {
  serve_all(10ms);
  auto context = qh_sync::pipeline::make_run_context(m_session, {});
  EXPECT_EQ(context->home_dir, m_dir / "home");
  EXPECT_EQ(context->game_dir, m_dir / "game");

  // The tests compare log counts with a count taken beforehand, since matching lines may already
  // have been captured.
  const std::size_t off = count_in_log("[Perf] sync planning in background (overrides early: false)");
  const std::size_t on = count_in_log("[Perf] sync planning in background (overrides early: true)");
  auto first = m_rt.block_on(plan_and_join(context));
  EXPECT_TRUE(first.libraries && first.natives && first.assets);
  EXPECT_FALSE(first.overrides) << "no .start_command: the overrides are planned in their step";
  EXPECT_EQ(count_in_log("[Perf] sync planning in background (overrides early: false)"), off + 1);

  touch(m_dir / "home" / ".start_command");
  auto second = m_rt.block_on(plan_and_join(context));
  EXPECT_TRUE(second.libraries && second.natives && second.assets);
  EXPECT_EQ(second.overrides, std::optional<bool>(true));
  EXPECT_EQ(count_in_log("[Perf] sync planning in background (overrides early: true)"), on + 1);
  // The session's caches gave every task the same answers: one request each.
  EXPECT_EQ(requests_to("/meta/libraries"), 1u);
  EXPECT_EQ(requests_to("/meta/assets"), 1u);
  EXPECT_EQ(requests_to("/meta/manifest"), 1u);
}

asio::awaitable<void> start_and_drop(std::shared_ptr<const RunContext> context) {
  BackgroundPlans plans = qh_sync::pipeline::plan_in_background(co_await asio::this_coro::executor, context);
  // Gives up this coroutine's own reference, so that afterwards it does not keep the context alive
  // itself.
  context.reset();
  co_await qh_rt::sleep(100ms);  // the tasks now wait for the slow answers
  // Leaving the scope drops the handles.
}

TEST_F(Background, DroppingTheHandlesCancelsTheTasks) {
  touch(m_dir / "home" / ".start_command");
  // The answers take 3 s, but the wait below gives up after 2 s. A context released within it was
  // therefore released by the abort, not by tasks that finished normally.
  serve_all(3000ms);
  auto context = qh_sync::pipeline::make_run_context(m_session, {});
  // A weak pointer watches the context without prolonging its life.
  const std::weak_ptr<const RunContext> watch = context;
  m_rt.block_on(start_and_drop(context));
  context.reset();
  // Every task held its own reference; aborted tasks release theirs long before the
  // answers would have come.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired()) << "a planning task outlived its handle";
  // Empty slots show that no late answer was stored after the handles were gone.
  EXPECT_FALSE(m_session->libraries_slot.peek());
  EXPECT_FALSE(m_session->asset_index_slot.peek());
}

}  // namespace

}  // namespace QH_TEST_FILE
