#include "qh_rt/semaphore.hpp"

#include "qh_rt/detail/waiter.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace qh_rt {

namespace detail {

struct SemaphoreState {
  struct Request {
    std::shared_ptr<Waiter> waiter;
    std::size_t count;
  };

  std::mutex mutex;
  std::size_t available;
  std::deque<Request> queue;

  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  using Granted = std::vector<Request>;

  // Takes the waiters at the head of the queue that the free permits cover,
  // reserving their permits. Called with the lock held; the waiters are woken
  // by wake() once the lock is released.
  Granted grant_locked() {
    Granted granted;
    while (!queue.empty()) {
      Request& head = queue.front();
      if (head.waiter->fired()) {  // cancelled while queued
        queue.pop_front();
        continue;
      }
      if (head.count > available) break;
      available -= head.count;
      granted.push_back(std::move(head));
      queue.pop_front();
    }
    return granted;
  }

  // A waiter cancelled between grant and wake-up gives its permits back.
  void wake(Granted& granted) {
    for (auto& request : granted) {
      if (!request.waiter->fire()) release(request.count);
    }
  }

  void release(std::size_t count) {
    Granted granted;
    {
      std::lock_guard lock(mutex);
      available += count;
      granted = grant_locked();
    }
    wake(granted);
  }
};

}  // namespace detail

SemaphorePermit::SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
    : m_state(std::move(state)), m_count(count) {}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : m_state(std::move(other.m_state)), m_count(std::exchange(other.m_count, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
    m_count = std::exchange(other.m_count, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (m_state && m_count > 0) m_state->release(m_count);
  m_state.reset();
  m_count = 0;
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : m_state(std::make_shared<detail::SemaphoreState>(permits)) {}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire(std::size_t count) const {
  count = std::max<std::size_t>(count, 1);
  std::lock_guard lock(m_state->mutex);
  if (!m_state->queue.empty() || m_state->available < count) return std::nullopt;
  m_state->available -= count;
  return SemaphorePermit(m_state, count);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->available;
}

asio::awaitable<SemaphorePermit> AsyncSemaphore::acquire(std::size_t count) const {
  count = std::max<std::size_t>(count, 1);
  auto state = m_state;
  auto waiter = detail::Waiter::make();
  bool immediate = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->queue.empty() && state->available >= count) {
      state->available -= count;
      immediate = true;
    } else {
      state->queue.push_back({waiter, count});
    }
  }
  if (immediate) co_return SemaphorePermit(state, count);

  std::error_code ec;
  try {
    ec = co_await waiter->wait();
  } catch (const std::system_error& e) {
    ec = e.code();  // cancelled before the wait began
  }
  if (!ec) co_return SemaphorePermit(state, count);

  // Cancelled: leave the queue. When the permits were granted at the same
  // moment they go back; either way the waiters behind may fit now.
  bool granted = !waiter->fire(asio::error::operation_aborted) && !waiter->result();
  detail::SemaphoreState::Granted woken;
  {
    std::lock_guard lock(state->mutex);
    std::erase_if(state->queue, [&](const auto& request) { return request.waiter == waiter; });
    if (granted) state->available += count;
    woken = state->grant_locked();
  }
  state->wake(woken);
  throw std::system_error(ec);
}

}  // namespace qh_rt
