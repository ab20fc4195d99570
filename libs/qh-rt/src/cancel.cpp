#include "qh_rt/cancel.hpp"

#include "qh_rt/detail/waiter.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

namespace qh_rt {

namespace detail {

struct CancellationState {
  std::atomic<bool> cancelled = false;
  std::mutex mutex;
  std::vector<std::shared_ptr<Waiter>> waiters;
  // Children are held weakly and parents strongly: a grandchild keeps the
  // chain to its ancestors alive even when the child token itself is gone.
  std::vector<std::weak_ptr<CancellationState>> children;
  std::shared_ptr<CancellationState> parent;

  void cancel() {
    std::vector<std::shared_ptr<Waiter>> to_wake;
    std::vector<std::weak_ptr<CancellationState>> to_cancel;
    {
      std::lock_guard lock(mutex);
      if (cancelled.exchange(true)) return;
      to_wake.swap(waiters);
      to_cancel.swap(children);
    }
    for (auto& waiter : to_wake) waiter->fire();
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }
};

}  // namespace detail

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state)) {}

void CancellationToken::cancel() const { m_state->cancel(); }

bool CancellationToken::is_cancelled() const { return m_state->cancelled.load(); }

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<detail::CancellationState>();
  child->parent = m_state;
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->cancelled.load()) {
      std::erase_if(m_state->children, [](const auto& weak) { return weak.expired(); });
      m_state->children.push_back(child);
      return CancellationToken(std::move(child));
    }
  }
  child->cancelled = true;
  return CancellationToken(std::move(child));
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = m_state;
  std::shared_ptr<detail::Waiter> waiter;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled.load()) co_return;
    waiter = detail::Waiter::make();
    state->waiters.push_back(waiter);
  }
  if (auto ec = co_await waiter->wait()) {
    {
      std::lock_guard lock(state->mutex);
      std::erase(state->waiters, waiter);
    }
    throw std::system_error(ec);
  }
}

}  // namespace qh_rt
