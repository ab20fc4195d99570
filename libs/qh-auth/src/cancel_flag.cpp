/*
 * Turns a resettable boolean into cancellation tokens: setting it cancels the current round's
 * token, and clearing it starts a new round under the parent.
 */
#include <qh_auth/cancel_flag.hpp>

namespace qh_auth {

CancelFlag::CancelFlag(qh_rt::CancellationToken parent)
    : m_parent(std::move(parent)), m_round(m_parent.child_token()) {}

bool CancelFlag::load() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

void CancelFlag::store(bool set) { (void)exchange(set); }

bool CancelFlag::exchange(bool set) {
  qh_rt::CancellationToken to_cancel;
  bool was = false;
  {
    std::lock_guard lock(m_mutex);
    was = m_set;
    m_set = set;
    // Storing the value already held changes nothing, so clearing a clear flag keeps the token
    // that waits may hold.
    if (set == was) return was;
    if (!set) {
      m_round = m_parent.child_token();
      return was;
    }
    to_cancel = m_round;
  }
  to_cancel.cancel();  // wakes the waits outside the lock
  return was;
}

qh_rt::CancellationToken CancelFlag::token() const {
  std::lock_guard lock(m_mutex);
  return m_round;
}

}  // namespace qh_auth
