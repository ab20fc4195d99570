#include <qh_core/command.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qh_core/core_state.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_rt/time.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::CommandFuture;
using qh_core::CommandResult;
using qh_core::test::drain;
using qh_core::test::LogCapture;

using Result = std::expected<int, qh_core::CommandError>;

asio::awaitable<Result> answer(int value) { co_return value; }
asio::awaitable<Result> fail() {
  throw std::runtime_error("disk on fire");
  co_return 0;
}
asio::awaitable<void> count_after(std::shared_ptr<std::atomic<int>> counter, std::chrono::milliseconds pause) {
  co_await qh_rt::sleep(pause);
  ++*counter;
}

// How often a callback ran and what it got last.
struct Taken {
  std::atomic<int> calls{0};
  std::promise<Result> first;
};

void take_into(CommandFuture<Result> future, const std::shared_ptr<Taken>& taken) {
  std::move(future).then([taken](Result r) {
    if (taken->calls.fetch_add(1) == 0) taken->first.set_value(std::move(r));
  });
}

const Result kInternal = std::unexpected(qh_core::CommandError::make(qh_core::ErrorKind::Internal, "Internal error"));

class CommandTest : public ::testing::Test {
 protected:
  std::shared_ptr<qh_core::CoreState> m_state = std::make_shared<qh_core::CoreState>();
  qh_rt::Receiver<qh_core::CoreEvent> m_events = qh_core::subscribe_events(*m_state);
};

TEST_F(CommandTest, TheCallbackRunsOnceWithTheValueOrTheFallbackWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool fails;
    bool taken_late;  // the callback is attached after the task has ended
    Result expected;
  };
  const Case cases[] = {
      {"value, callback first", false, false, 7},
      {"value, callback late", false, true, 7},
      {"failure, callback first", true, false, kInternal},
      {"failure, callback late", true, true, kInternal},
  };
  qh_rt::Runtime rt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto body = [](bool fails, bool late) -> asio::awaitable<Result> {
      if (!late) co_await qh_rt::sleep(20ms);
      if (fails) throw std::runtime_error("disk on fire");
      co_return 7;
    }(c.fails, c.taken_late);
    auto future = qh_core::run_command(qh_core::spawn_command(rt.executor(), std::move(body)), m_state);
    if (c.taken_late) std::this_thread::sleep_for(50ms);
    auto taken = std::make_shared<Taken>();
    take_into(std::move(future), taken);
    auto got = taken->first.get_future();
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), c.expected);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(taken->calls.load(), 1);

    const auto events = drain(m_events);
    const std::string text = log.text();
    if (c.fails) {
      ASSERT_EQ(events.size(), 1u);
      const auto& dialog = std::get<qh_core::DialogRequest>(events[0].value);
      EXPECT_EQ(dialog.title, "Асинхронная ошибка");
      EXPECT_EQ(dialog.message, "task failed: disk on fire");
      EXPECT_EQ(dialog.details, std::nullopt);
      EXPECT_FALSE(dialog.wait);
      EXPECT_NE(text.find("[ERROR] [App] Async task failed: task failed: disk on fire"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(text.find("Async task failed"), std::string::npos) << text;
    }
  }
}

TEST_F(CommandTest, TheSilentPolicyGivesItsFallbackWithoutALineOrADialog) {
  qh_rt::Runtime rt;
  LogCapture log;
  auto future = qh_core::run_command_or(qh_core::spawn_command(rt.executor(), fail()), Result(42));
  EXPECT_EQ(rt.block_on(future.get()), Result(42));
  EXPECT_TRUE(drain(m_events).empty());
  EXPECT_EQ(log.text().find("Async task failed"), std::string::npos);
}

TEST_F(CommandTest, GetAwaitsTheValueOnTheCallersExecutor) {
  qh_rt::Runtime core_rt;
  qh_rt::Runtime caller_rt;
  auto future = qh_core::run_command(qh_core::spawn_command(core_rt.executor(), answer(5)), m_state);
  EXPECT_EQ(caller_rt.block_on(future.get()), Result(5));

  auto failed = qh_core::run_command(qh_core::spawn_command(core_rt.executor(), fail()), m_state);
  EXPECT_EQ(caller_rt.block_on(failed.get()), kInternal);
  EXPECT_EQ(drain(m_events).size(), 1u);
}

TEST_F(CommandTest, ADroppedFutureLeavesTheBodyRunningAndReportsNothing) {
  qh_rt::Runtime rt;
  LogCapture log;
  auto counter = std::make_shared<std::atomic<int>>(0);
  { auto dropped = qh_core::run_command(qh_core::spawn_command(rt.executor(), count_after(counter, 30ms)), m_state); }
  { auto dropped = qh_core::run_command(qh_core::spawn_command(rt.executor(), fail()), m_state); }
  for (int i = 0; i < 500 && counter->load() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(counter->load(), 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(drain(m_events).empty());
  EXPECT_EQ(log.text().find("Async task failed"), std::string::npos);
}

TEST_F(CommandTest, ABodyTheRuntimeDropsGivesTheFallbackInsteadOfAHang) {
  struct Case {
    const char* name;
    bool started;  // the body was waiting when the runtime went; else it never ran
  };
  const Case cases[] = {{"waiting", true}, {"never ran", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rt = std::make_unique<qh_rt::Runtime>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    if (!c.started) rt->shutdown();
    auto future = qh_core::run_command(qh_core::spawn_command(rt->executor(), count_after(ran, 24h)), m_state);
    auto taken = std::make_shared<std::promise<void>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::move(future).then([taken, calls] {
      if (calls->fetch_add(1) == 0) taken->set_value();
    });
    if (c.started) std::this_thread::sleep_for(20ms);
    rt.reset();
    EXPECT_EQ(taken->get_future().wait_for(1s), std::future_status::ready);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(ran->load(), 0);
    const auto events = drain(m_events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<qh_core::DialogRequest>(events[0].value).message, "task was cancelled");
  }
}

TEST_F(CommandTest, DialogIdsComeFromTheSharedCounter) {
  qh_rt::Runtime rt;
  m_state->next_dialog_id = 41;
  auto a = qh_core::run_command(qh_core::spawn_command(rt.executor(), fail()), m_state);
  EXPECT_EQ(rt.block_on(a.get()), kInternal);
  EXPECT_EQ(qh_core::next_dialog_id(*m_state), 42u);
  auto events = drain(m_events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<qh_core::DialogRequest>(events[0].value).id, 41u);
}

TEST(CommandFallback, FollowsTheResultType) {
  EXPECT_EQ(qh_core::command_fallback<CommandResult>(),
            CommandResult(std::unexpect, qh_core::CommandError::make(qh_core::ErrorKind::Internal, "Internal error")));
  EXPECT_EQ(qh_core::command_fallback<std::optional<std::string>>(), std::nullopt);
  EXPECT_TRUE(qh_core::command_fallback<std::vector<int>>().empty());
}

TEST(CommandFuture, AReadyFutureGivesItsValue) {
  qh_rt::Runtime rt;
  auto ready = CommandFuture<int>::ready(3);
  EXPECT_EQ(rt.block_on(ready.get()), 3);
  int seen = 0;
  CommandFuture<int>::ready(4).then([&seen](int v) { seen = v; });
  EXPECT_EQ(seen, 4);  // at once, on this thread
}

}  // namespace

}  // namespace QH_TEST_FILE
