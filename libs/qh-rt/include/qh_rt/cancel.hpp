// A cancellation token: a flag that many holders share and any thread may set.
//
//   qh_rt::CancellationToken run;                 // a new, uncancelled token
//   auto download = run.child_token();            // cancelled with `run`
//   ... in a coroutine:
//   co_await download.cancelled();                // returns once cancelled
//   if (download.is_cancelled()) co_return Cancelled;
//   run.cancel();                                 // ends both waits at once
//
// Copies share one state (cheap to copy, safe from every thread). Cancelling
// a parent cancels its children and theirs; cancelling a child leaves the
// parent alone. Cancelling twice does nothing more. Combine with other waits
// through qh_rt::with_cancel / qh_rt::sleep (time.hpp).
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

namespace qh_rt {

namespace detail {
struct CancellationState;
}

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;
  // A new token cancelled together with this one (at once if this one is).
  [[nodiscard]] CancellationToken child_token() const;

  // Completes when the token is cancelled (at once when it already is).
  // Throws asio operation_aborted when the awaiting coroutine is cancelled
  // first (for example by losing a race in first_of).
  [[nodiscard]] asio::awaitable<void> cancelled() const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) {
    return a.m_state == b.m_state;
  }

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
  std::shared_ptr<detail::CancellationState> m_state;
};

}  // namespace qh_rt
