// Bounded parallel runs over long lists of files, on the runtime of the calling task.
//
//   // Checks: every item in a task of its own, at most `limit` at a time, results in
//   // input order. A check that throws gets the caller's cautious outcome instead.
//   std::vector<Plan> plans = co_await qh_sync::parallel::run_checks(
//       std::move(entries), 8, std::make_shared<const Ctx>(ctx),
//       [](const Ctx& ctx, const Entry& e) -> asio::awaitable<Plan> { ... },
//       [](const Entry& e) { return Plan::download(e); });
//
//   // Downloads: at most `limit` workers in flight; the first failure stops starting
//   // new items (FailureMode::StopAtFirst), or every failure is collected.
//   auto batch = co_await qh_sync::parallel::run_downloads(
//       qh_sync::parallel::keep_first_per_target(std::move(files), target_of),
//       4, qh_sync::parallel::FailureMode::StopAtFirst,
//       [](const File& f) -> asio::awaitable<std::expected<void, qh_sync::SyncError>> { ... });
//
// A worker that throws counts as failed with SyncError::Other and the exception's
// text. Two downloads must never write one file at once: pass every download list
// through keep_first_per_target first.
//
// Both runners must be awaited inside a task of the runtime. When the caller stops
// waiting (its task is aborted), every task still running is aborted with it.
// Neither runner logs or reports progress. The workers and checks are called as
// const objects from several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "qh_rt/semaphore.hpp"
#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"

namespace qh_sync::parallel {

enum class FailureMode { StopAtFirst, CollectAll };

template <class Item>
struct DownloadBatch {
  // Items whose worker succeeded, in the order in which they finished.
  std::vector<Item> completed;
  // Failed items with their errors, in finishing order (CollectAll only).
  std::vector<std::pair<Item, SyncError>> failed;
};

// Keeps the first item for each target path and drops later ones, keeping order.
template <class Item, class TargetOf>
[[nodiscard]] std::vector<Item> keep_first_per_target(std::vector<Item> items, const TargetOf& target_of) {
  std::vector<Item> kept;
  kept.reserve(items.size());
  std::unordered_set<std::string> seen;
  for (auto& item : items) {
    if (seen.insert(std::string(target_of(item))).second) kept.push_back(std::move(item));
  }
  return kept;
}

namespace detail {

std::string exception_text(const std::exception_ptr& error);

template <class Item, class Result, class Context, class Check, class OnAbnormal>
asio::awaitable<std::pair<std::size_t, Result>> check_task(std::size_t index, Item item,
                                                           std::shared_ptr<const Context> context,
                                                           std::shared_ptr<const qh_rt::AsyncSemaphore> permits,
                                                           std::shared_ptr<const Check> check,
                                                           std::shared_ptr<const OnAbnormal> on_abnormal) {
  std::optional<Result> result;
  {
    qh_rt::SemaphorePermit permit = co_await permits->acquire();
    try {
      result.emplace(co_await (*check)(*context, item));
    } catch (...) {
      // Taken below: a check that ended abnormally gets the cautious outcome.
    }
  }
  if (!result) result.emplace((*on_abnormal)(item));
  co_return std::pair<std::size_t, Result>(index, std::move(*result));
}

// What the download workers of one run share: the items, the next one to start and
// the outcomes so far.
template <class Item>
struct DownloadShared {
  explicit DownloadShared(std::vector<Item> list, FailureMode m) : items(std::move(list)), mode(m) {}
  std::vector<Item> items;
  FailureMode mode;
  std::mutex mutex;
  std::size_t next = 0;
  DownloadBatch<Item> batch;
  std::optional<SyncError> first_failure;

  // The index of the next item to start, or nothing once the list is done or a
  // failure stopped the run.
  std::optional<std::size_t> take() {
    std::lock_guard lock(mutex);
    if (first_failure || next >= items.size()) return std::nullopt;
    return next++;
  }
  void record(std::size_t index, std::expected<void, SyncError> outcome) {
    std::lock_guard lock(mutex);
    if (outcome) {
      batch.completed.push_back(std::move(items[index]));
    } else if (mode == FailureMode::CollectAll) {
      batch.failed.emplace_back(std::move(items[index]), std::move(outcome).error());
    } else if (!first_failure) {
      first_failure = std::move(outcome).error();
    }
  }
};

// One of the run's workers: starts with item `first`, then takes the next item
// left until none is, so that a long list costs a few tasks rather than one a file.
template <class Item, class Worker>
asio::awaitable<int> download_worker(std::size_t first, std::shared_ptr<DownloadShared<Item>> shared,
                                     std::shared_ptr<const Worker> worker) {
  for (std::optional<std::size_t> index = first; index; index = shared->take()) {
    std::expected<void, SyncError> outcome;
    std::exception_ptr thrown;
    try {
      outcome = co_await (*worker)(std::as_const(shared->items[*index]));
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) outcome = std::unexpected(SyncError{SyncError::Other{exception_text(thrown)}});
    shared->record(*index, std::move(outcome));
  }
  co_return 0;
}

}  // namespace detail

// Runs check(context, item) for every item, at most max(limit, 1) at a time, and
// returns one result per item in input order. A check that throws yields
// on_abnormal(item) instead (the cautious outcome: plan the item for download).
template <class Item, class Context, class Check, class OnAbnormal>
[[nodiscard]] auto run_checks(std::vector<Item> items, std::size_t limit, std::shared_ptr<const Context> context,
                              Check check, OnAbnormal on_abnormal)
    -> asio::awaitable<std::vector<typename std::invoke_result_t<const Check&, const Context&, const Item&>::value_type>> {
  using Result = typename std::invoke_result_t<const Check&, const Context&, const Item&>::value_type;
  std::vector<Result> results;
  if (items.empty()) co_return results;

  auto executor = co_await asio::this_coro::executor;
  auto permits = std::make_shared<const qh_rt::AsyncSemaphore>(limit == 0 ? 1 : limit);
  auto shared_check = std::make_shared<const Check>(std::move(check));
  auto shared_fallback = std::make_shared<const OnAbnormal>(std::move(on_abnormal));
  qh_rt::TaskSet<std::pair<std::size_t, Result>> set(executor);
  const std::size_t count = items.size();
  for (std::size_t i = 0; i < count; ++i) {
    set.spawn(detail::check_task<Item, Result, Context, Check, OnAbnormal>(i, std::move(items[i]), context, permits,
                                                                           shared_check, shared_fallback));
  }
  std::vector<std::optional<Result>> slots(count);
  for (;;) {
    auto done = co_await set.join_next();
    if (!done) break;
    if (*done) {
      auto& [index, result] = **done;
      slots[index].emplace(std::move(result));
    }
  }
  results.reserve(count);
  for (auto& slot : slots) {
    if (slot) results.push_back(std::move(*slot));
  }
  co_return results;
}

// Runs worker(item) for the items in order with at most max(limit, 1) in flight.
// StopAtFirst: after the first failure no further item starts; the workers in
// flight run to their end, then that first failure is returned. CollectAll: the
// call succeeds with every failure in `failed`.
template <class Item, class Worker>
[[nodiscard]] asio::awaitable<std::expected<DownloadBatch<Item>, SyncError>> run_downloads(std::vector<Item> items,
                                                                                           std::size_t limit,
                                                                                           FailureMode mode,
                                                                                           Worker worker) {
  const std::size_t places = limit == 0 ? 1 : limit;
  auto executor = co_await asio::this_coro::executor;
  auto shared_worker = std::make_shared<const Worker>(std::move(worker));
  const std::size_t count = items.size();
  auto shared = std::make_shared<detail::DownloadShared<Item>>(std::move(items), mode);
  // The first items start at once, one per worker; each worker then takes the next.
  const std::size_t workers = std::min(places, count);
  shared->next = workers;
  qh_rt::TaskSet<int> set(executor);
  for (std::size_t k = 0; k < workers; ++k) set.spawn(detail::download_worker<Item, Worker>(k, shared, shared_worker));
  std::optional<SyncError> aborted;
  for (;;) {
    auto done = co_await set.join_next();
    if (!done) break;
    if (!*done && !aborted && mode == FailureMode::StopAtFirst) {
      // Only an aborted task ends without a value; the worker's own exceptions are
      // failures already.
      aborted = SyncError{SyncError::Other{(*done).error().to_string()}};
      std::lock_guard lock(shared->mutex);
      shared->next = count;
    }
  }
  std::lock_guard lock(shared->mutex);
  if (shared->first_failure) co_return std::unexpected(std::move(*shared->first_failure));
  if (aborted) co_return std::unexpected(std::move(*aborted));
  co_return std::move(shared->batch);
}

}  // namespace qh_sync::parallel
