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

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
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

template <class Item, class Worker>
asio::awaitable<std::pair<Item, std::expected<void, SyncError>>> download_task(Item item,
                                                                               std::shared_ptr<const Worker> worker) {
  std::expected<void, SyncError> outcome;
  std::exception_ptr thrown;
  try {
    outcome = co_await (*worker)(item);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) outcome = std::unexpected(SyncError{SyncError::Other{exception_text(thrown)}});
  co_return std::pair<Item, std::expected<void, SyncError>>(std::move(item), std::move(outcome));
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
  qh_rt::TaskSet<std::pair<Item, std::expected<void, SyncError>>> set(executor);
  DownloadBatch<Item> batch;
  std::optional<SyncError> first_failure;
  std::size_t next = 0;
  for (;;) {
    while (set.size() < places && !first_failure && next < items.size()) {
      set.spawn(detail::download_task<Item, Worker>(std::move(items[next]), shared_worker));
      ++next;
    }
    auto done = co_await set.join_next();
    if (!done) break;
    if (!*done) {
      // Only an aborted task ends without a value; the worker's own exceptions are
      // failures already.
      if (!first_failure && mode == FailureMode::StopAtFirst) {
        first_failure = SyncError{SyncError::Other{(*done).error().to_string()}};
      }
      continue;
    }
    auto& [item, outcome] = **done;
    if (outcome) {
      batch.completed.push_back(std::move(item));
    } else if (mode == FailureMode::CollectAll) {
      batch.failed.emplace_back(std::move(item), std::move(outcome).error());
    } else if (!first_failure) {
      first_failure = std::move(outcome).error();
    }
  }
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return batch;
}

}  // namespace qh_sync::parallel
