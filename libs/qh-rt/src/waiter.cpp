#include "qh_rt/detail/waiter.hpp"


namespace qh_rt::detail {

bool Waiter::fire(std::error_code ec) {
  // Everything a fire does to the waiting side (posting the resumption, letting
  // go of its executor, then leaving the registry) happens under the lock. The
  // end of the context disarms each waiter still in its registry under the same
  // lock, so a fire from another thread either completes before that end passes
  // this waiter, or finds nothing left to resume: it never reaches a gone
  // context. The registry is left last: until then the context's end cannot
  // pass this waiter without waiting for the lock.
  std::lock_guard lock(m_mutex);
  if (m_fired) return false;
  m_fired = true;
  m_ec = ec;
  if (m_resume) {
    m_resume(ec);
    m_resume = nullptr;
  }
  if (PendingWaits* registry = std::exchange(m_registry, nullptr)) registry->remove(this);
  return true;
}

bool Waiter::fired() const {
  std::lock_guard lock(m_mutex);
  return m_fired;
}

std::error_code Waiter::result() const {
  std::lock_guard lock(m_mutex);
  return m_ec;
}

void Waiter::arm(Resume resume, asio::execution_context* context) {
  bool already_fired = false;
  std::error_code ec;
  PendingWaits* registry = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_fired) {
      already_fired = true;
      ec = m_ec;
    } else {
      m_resume = std::move(resume);
      if (context) registry = m_registry = &asio::use_service<PendingWaits>(*context);
    }
  }
  if (already_fired) {
    resume(ec);  // fired before the coroutine suspended
    return;
  }
  // A fire racing with this line leaves a fired entry behind; it is skipped.
  if (registry) registry->add(shared_from_this());
}

Waiter::Resume Waiter::disarm() {
  std::lock_guard lock(m_mutex);
  m_registry = nullptr;
  return std::move(m_resume);
}

PendingWaits::PendingWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

void PendingWaits::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(m_mutex);
  if (m_shut_down) return;
  m_waiters[waiter.get()] = waiter;
}

void PendingWaits::remove(const Waiter* waiter) {
  std::lock_guard lock(m_mutex);
  m_waiters.erase(waiter);
}

void PendingWaits::shutdown() {
  // Destroying a suspended coroutine may destroy further waiters (and touch
  // this map), so take them out one at a time without holding the lock.
  for (;;) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(m_mutex);
      m_shut_down = true;
      while (!waiter && !m_waiters.empty()) {
        auto it = m_waiters.begin();
        waiter = it->second.lock();
        m_waiters.erase(it);
      }
    }
    if (!waiter) return;
    Waiter::Resume resume = waiter->disarm();
    waiter.reset();
    resume = nullptr;
  }
}

}  // namespace qh_rt::detail
