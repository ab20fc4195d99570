// A fair counting semaphore for coroutines: waiters are served strictly in
// the order in which they asked, a large request is not overtaken by smaller
// ones behind it.
//
//   qh_rt::AsyncSemaphore limit(4);
//   {
//     qh_rt::SemaphorePermit permit = co_await limit.acquire();  // or acquire(n)
//     co_await download(item);
//   }  // the permit goes back here
//
// A waiter whose coroutine is cancelled leaves the queue at once (acquire
// throws asio operation_aborted) and takes no permit. Permits hold the
// semaphore's state, so they may outlive the AsyncSemaphore object.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace qh_rt {

namespace detail {
struct SemaphoreState;
}

class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

  [[nodiscard]] std::size_t count() const { return m_count; }
  // Gives the permits back now.
  void release();

 private:
  friend class AsyncSemaphore;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count);
  std::shared_ptr<detail::SemaphoreState> m_state;
  std::size_t m_count = 0;
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);

  // Waits for `count` permits (at least 1), in arrival order.
  [[nodiscard]] asio::awaitable<SemaphorePermit> acquire(std::size_t count = 1) const;
  // Takes the permits only when no one waits and enough are free.
  [[nodiscard]] std::optional<SemaphorePermit> try_acquire(std::size_t count = 1) const;
  [[nodiscard]] std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> m_state;
};

}  // namespace qh_rt
