// The player's "stop signing in": a flag that any thread sets (the core's
// set_core_flag) and a sign-in clears when it starts, with a cancellation
// token per round that a running wait awaits instead of looking at the flag.
//
//   auto flag = std::make_shared<qh_auth::CancelFlag>(core_token);  // rounds end with the core too
//   flag->exchange(false);                  // a new sign-in: an earlier "stop" no longer counts
//   qh_rt::CancellationToken round = flag->token();
//   co_await round.cancelled();             // returns once flag->store(true) (or core_token.cancel())
//
// Setting the flag cancels the current round's token; clearing a set flag
// starts a new round with a fresh token, a child of the parent token given at
// construction (so cancelling the parent, the core's exit, ends every round).
#pragma once

#include <mutex>

#include <qh_rt/cancel.hpp>

namespace qh_auth {

class CancelFlag {
 public:
  explicit CancelFlag(qh_rt::CancellationToken parent = {});

  [[nodiscard]] bool load() const;
  void store(bool set);
  // Sets or clears the flag; gives what it was before.
  bool exchange(bool set);
  // The token of the current round: cancelled once the flag is set (at once
  // when it already is) or the parent is cancelled.
  [[nodiscard]] qh_rt::CancellationToken token() const;

 private:
  mutable std::mutex m_mutex;
  qh_rt::CancellationToken m_parent;
  qh_rt::CancellationToken m_round;
  bool m_set = false;
};

}  // namespace qh_auth
