// Pauses, time-outs and "whichever comes first" races, all timer waits that
// hold no thread.
//
//   co_await qh_rt::sleep(100ms);
//   if (co_await qh_rt::sleep(pause, token) == qh_rt::SleepResult::Cancelled) ...
//
//   auto head = co_await qh_rt::with_timeout(read_head(), 30s);
//   if (!head) ...  // head.error() == qh_rt::Interrupted::TimedOut
//   auto body = co_await qh_rt::with_timeout(read_body(), 300s, token);  // TimedOut or Cancelled
//   auto line = co_await qh_rt::with_cancel(read_line(), token);         // Cancelled
//
//   std::variant<Bytes, std::monostate> r = co_await qh_rt::first_of(fetch(), token.cancelled());
//
// first_of runs both operations; the first to finish decides and the other
// is cancelled (and waited for). The order is fixed: when `a` has produced a
// value by the time the race is decided, `a` wins even if `b` also finished.
// An exception of the operation that finished first is rethrown. A void
// operation gives std::monostate in the variant.
//
// A token already cancelled on entry decides at once: the work is not started.
#pragma once

#include "qh_rt/cancel.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <variant>

namespace qh_rt {

using Duration = std::chrono::steady_clock::duration;

enum class SleepResult { Elapsed, Cancelled };
enum class Interrupted { TimedOut, Cancelled };

// "time-out" or "cancelled".
[[nodiscard]] const char* to_string(Interrupted why);

asio::awaitable<void> sleep(Duration duration);
// Ends early, with Cancelled, when the token is (or becomes) cancelled.
asio::awaitable<SleepResult> sleep(Duration duration, CancellationToken token);

namespace detail {

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
asio::awaitable<std::optional<ValueOf<T>>> as_optional(asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
    co_return std::optional<std::monostate>(std::in_place);
  } else {
    co_return std::optional<T>(co_await std::move(work));
  }
}

template <class T>
std::expected<T, Interrupted> to_expected(ValueOf<T>&& value) {
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::expected<T, Interrupted>(std::move(value));
  }
}

}  // namespace detail

template <class A, class B>
asio::awaitable<std::variant<detail::ValueOf<A>, detail::ValueOf<B>>> first_of(asio::awaitable<A> a,
                                                                                asio::awaitable<B> b) {
  using Result = std::variant<detail::ValueOf<A>, detail::ValueOf<B>>;
  auto executor = co_await asio::this_coro::executor;
  auto [order, error_a, value_a, error_b, value_b] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::as_optional(std::move(a)), asio::experimental::deferred),
          asio::co_spawn(executor, detail::as_optional(std::move(b)), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (!error_a) co_return Result(std::in_place_index<0>, std::move(*value_a));
  if (order[0] == 0) std::rethrow_exception(error_a);
  if (!error_b) co_return Result(std::in_place_index<1>, std::move(*value_b));
  std::rethrow_exception(error_b);
}

template <class T>
asio::awaitable<std::expected<T, Interrupted>> with_timeout(asio::awaitable<T> work, Duration limit) {
  auto result = co_await first_of(std::move(work), sleep(limit));
  if (result.index() == 1) co_return std::unexpected(Interrupted::TimedOut);
  co_return detail::to_expected<T>(std::move(std::get<0>(result)));
}

template <class T>
asio::awaitable<std::expected<T, Interrupted>> with_cancel(asio::awaitable<T> work, CancellationToken token) {
  if (token.is_cancelled()) co_return std::unexpected(Interrupted::Cancelled);
  auto result = co_await first_of(std::move(work), token.cancelled());
  if (result.index() == 1) co_return std::unexpected(Interrupted::Cancelled);
  co_return detail::to_expected<T>(std::move(std::get<0>(result)));
}

template <class T>
asio::awaitable<std::expected<T, Interrupted>> with_timeout(asio::awaitable<T> work, Duration limit,
                                                           CancellationToken token) {
  if (token.is_cancelled()) co_return std::unexpected(Interrupted::Cancelled);
  auto result = co_await first_of(with_timeout(std::move(work), limit), token.cancelled());
  if (result.index() == 1) co_return std::unexpected(Interrupted::Cancelled);
  co_return std::move(std::get<0>(result));
}

}  // namespace qh_rt
