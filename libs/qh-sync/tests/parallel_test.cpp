/*
 * Drives the bounded-concurrency helpers through a real runtime: a test builds an input list,
 * passes it with a coroutine worker to the helper under block_on, then checks the collected
 * results. Workers in the tests that measure overlap raise the atomic counters of a Probe on entry
 * and lower the running count before they leave. That Probe lives on the test's stack and is
 * reached by raw pointer, so it must outlive the workers. The filter for repeated targets is a
 * plain call and needs no runtime.
 */
#include "qh_sync/parallel.hpp"

#include "qh_rt/rt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace QH_TEST_FILE {
using namespace std::chrono_literals;
using qh_sync::SyncError;
using qh_sync::parallel::FailureMode;

namespace {

struct Probe {
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::atomic<int> started = 0;

  // Raises running but never lowers it: the worker itself must decrement on each way out, or later
  // peaks read too high.
  void enter() {
    ++started;
    int now = ++running;
    int seen = peak.load();
    // A failed exchange reloads seen, so the loop retries or ends once another worker has stored a
    // value at least as high. With peak 2 and now 3 it stores 3.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
};

// The context is shared as const; a pointer member still lets the checks change the counters
// behind it.
struct CheckCtx {
  Probe* probe;
};

TEST(RunChecks, ResultsInInputOrderWithinTheLimitAndCautiousOnThrow) {
  qh_rt::Runtime rt;
  Probe probe;
  std::vector<int> items(10);
  for (int i = 0; i < 10; ++i) items[static_cast<std::size_t>(i)] = i;
  auto check = [](const CheckCtx& ctx, const int& item) -> asio::awaitable<std::string> {
    ctx.probe->enter();
    // later items finish first
    co_await qh_rt::sleep(std::chrono::milliseconds(2 * (10 - item)));
    --ctx.probe->running;
    // The decrement comes before this throw, so item 3 leaves the running count like the others.
    // Its result then comes from the cautious function: "download3".
    if (item == 3) throw std::runtime_error("boom");
    co_return "ok" + std::to_string(item);
  };
  auto cautious = [](const int& item) { return "download" + std::to_string(item); };
  auto results = rt.block_on(qh_sync::parallel::run_checks(items, 3, std::make_shared<const CheckCtx>(CheckCtx{&probe}),
                                                           check, cautious));
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], (i == 3 ? "download3" : "ok" + std::to_string(i)));
  }
  EXPECT_LE(probe.peak.load(), 3);
  // The lower bound shows that checks really overlapped; without it a purely serial run would pass
  // too.
  EXPECT_GE(probe.peak.load(), 2);

  // limit 0 behaves as 1; an empty list gives an empty result.
  Probe serial;
  auto one = rt.block_on(qh_sync::parallel::run_checks(items, 0, std::make_shared<const CheckCtx>(CheckCtx{&serial}),
                                                       check, cautious));
  EXPECT_EQ(one.size(), 10u);
  EXPECT_EQ(serial.peak.load(), 1);
  auto none = rt.block_on(qh_sync::parallel::run_checks(std::vector<int>{}, 4,
                                                        std::make_shared<const CheckCtx>(CheckCtx{&serial}), check,
                                                        cautious));
  EXPECT_TRUE(none.empty());
}

TEST(RunDownloads, StopAtFirstFailureStartsNoFurtherWorker) {
  qh_rt::Runtime rt;
  Probe probe;
  std::vector<int> items(100);
  for (int i = 0; i < 100; ++i) items[static_cast<std::size_t>(i)] = i;
  Probe* p = &probe;
  auto worker = [p](const int& item) -> asio::awaitable<std::expected<void, SyncError>> {
    p->enter();
    if (item == 0) {
      // Item 0 fails without suspending, while item 1 fails 20 ms later; the later error must not
      // replace the first.
      --p->running;
      co_return std::unexpected(SyncError{SyncError::Other{"first"}});
    }
    co_await qh_rt::sleep(20ms);
    --p->running;
    if (item == 1) co_return std::unexpected(SyncError{SyncError::Other{"second"}});
    co_return std::expected<void, SyncError>{};
  };
  auto r = rt.block_on(qh_sync::parallel::run_downloads(items, 4, FailureMode::StopAtFirst, worker));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "first");
  // Four is the limit: the first batch started, and none of the other 96 items did.
  EXPECT_EQ(probe.started.load(), 4);
  EXPECT_EQ(probe.running.load(), 0);  // the others ran to their end first
}

TEST(RunDownloads, CollectModeAndThrowingWorkers) {
  qh_rt::Runtime rt;
  std::vector<int> items{0, 1, 2, 3, 4, 5};
  auto worker = [](const int& item) -> asio::awaitable<std::expected<void, SyncError>> {
    co_await qh_rt::sleep(1ms);
    if (item % 3 == 0) throw std::runtime_error("worker died " + std::to_string(item));
    if (item % 3 == 1) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    co_return std::expected<void, SyncError>{};
  };
  auto r = rt.block_on(qh_sync::parallel::run_downloads(items, 0, FailureMode::CollectAll, worker));
  ASSERT_TRUE(r);
  // By remainder of 3: items 0 and 3 throw, 1 and 4 report a cancellation, 2 and 5 succeed. A
  // thrown exception becomes an Other error carrying its text.
  EXPECT_EQ(r->completed, (std::vector<int>{2, 5}));
  ASSERT_EQ(r->failed.size(), 4u);
  EXPECT_EQ(r->failed[0].first, 0);
  EXPECT_EQ(r->failed[0].second.to_string(), "worker died 0");
  EXPECT_TRUE(r->failed[0].second.is<SyncError::Other>());
  EXPECT_TRUE(r->failed[1].second.is_cancelled());

  // A throwing worker stops the run like any failure.
  auto stop = rt.block_on(qh_sync::parallel::run_downloads(std::vector<int>{3}, 2, FailureMode::StopAtFirst, worker));
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().to_string(), "worker died 3");

  auto empty = rt.block_on(qh_sync::parallel::run_downloads(std::vector<int>{}, 2, FailureMode::StopAtFirst, worker));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->completed.empty());
}

TEST(KeepFirstPerTarget, DropsLaterDuplicates) {
  std::vector<std::pair<std::string, int>> items{{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}};
  // The function picks the key to compare, so ("a", 3) goes although its number differs from that
  // of ("a", 1).
  auto kept = qh_sync::parallel::keep_first_per_target(items, [](const auto& i) { return i.first; });
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 4}}));
}

}  // namespace

}  // namespace QH_TEST_FILE
