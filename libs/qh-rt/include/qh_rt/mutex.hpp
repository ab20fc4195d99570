// A mutex for coroutines, handed out first come, first served: lock()
// suspends the coroutine (never the thread) until the lock is free.
//
//   qh_rt::AsyncMutex fetch_lock;
//   {
//     auto guard = co_await fetch_lock.lock();
//     if (!cached) cached = co_await fetch_manifest();
//   }  // unlocked here, or earlier with guard.unlock()
//
// A coroutine cancelled while it waits leaves the queue (lock() throws asio
// operation_aborted) without ever holding the lock. A guard may outlive the
// AsyncMutex object.
#pragma once

#include "qh_rt/semaphore.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <utility>

namespace qh_rt {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    [[nodiscard]] bool owns_lock() const { return m_permit.count() > 0; }
    void unlock() { m_permit.release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(SemaphorePermit permit) : m_permit(std::move(permit)) {}
    SemaphorePermit m_permit;
  };

  [[nodiscard]] asio::awaitable<Guard> lock() const { co_return Guard(co_await m_semaphore.acquire()); }

  [[nodiscard]] std::optional<Guard> try_lock() const {
    auto permit = m_semaphore.try_acquire();
    if (!permit) return std::nullopt;
    return Guard(std::move(*permit));
  }

 private:
  AsyncSemaphore m_semaphore{1};
};

}  // namespace qh_rt
