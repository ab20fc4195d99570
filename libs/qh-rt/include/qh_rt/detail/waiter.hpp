// The one suspension primitive under every waiting operation of qh_rt.
//
// A Waiter is a single wake-up that may be fired from any thread, exactly once.
// A coroutine awaits it with `co_await waiter->wait()`; it resumes on its own
// executor with the error code the Waiter was fired with. Cancelling the
// awaiting coroutine (Asio per-operation cancellation, which is how task aborts,
// time-outs and races reach it) fires the Waiter with operation_aborted.
//
// The usual pattern of a primitive: under its own lock, decide whether the
// caller must wait; if so, queue a fresh Waiter; drop the lock; co_await it.
// A fire that happens between queuing and awaiting is remembered, so no
// wake-up is lost.
//
// A suspended coroutine is owned by the Waiter while it waits. So that a
// coroutine that waits forever does not outlive its runtime, armed waiters are
// known to a service of the execution context, which destroys their
// coroutines when the context shuts down (as Asio does with its own operations).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace qh_rt::detail {

class PendingWaits;

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  using Resume = std::move_only_function<void(std::error_code)>;

  [[nodiscard]] static std::shared_ptr<Waiter> make() { return std::make_shared<Waiter>(); }

  // Wakes the waiting coroutine (now or when it starts waiting) with `ec`.
  // Returns false when the Waiter had been fired already.
  bool fire(std::error_code ec = {});

  [[nodiscard]] bool fired() const;
  // The code the Waiter was fired with; meaningful once fired().
  [[nodiscard]] std::error_code result() const;

  // Suspends until fired; gives the code it was fired with.
  asio::awaitable<std::error_code> wait();

  // Used by wait(): stores the resumption, or runs it at once when fired.
  void arm(Resume resume, asio::execution_context* context);
  // Used by the context's shutdown: takes the stored resumption out so that
  // the suspended coroutine can be destroyed.
  Resume disarm();

 private:
  mutable std::mutex m_mutex;
  bool m_fired = false;
  std::error_code m_ec;
  Resume m_resume;
  PendingWaits* m_registry = nullptr;
};

// Service of an execution context that knows the armed waiters of that context.
class PendingWaits : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit PendingWaits(asio::execution_context& context);
  void add(const std::shared_ptr<Waiter>& waiter);
  void remove(const Waiter* waiter);

 private:
  void shutdown() override;

  std::mutex m_mutex;
  bool m_shut_down = false;
  std::unordered_map<const Waiter*, std::weak_ptr<Waiter>> m_waiters;
};

// Starts a wait: stores how to resume the awaiting coroutine in the Waiter.
struct WaitInitiation {
  std::shared_ptr<Waiter> waiter;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        if (auto locked = weak.lock()) locked->fire(asio::error::operation_aborted);
      });
    }
    auto executor = asio::get_associated_executor(handler);
    asio::execution_context* context = &asio::query(executor, asio::execution::context);
    auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    waiter->arm(
        [handler = std::move(handler), tracked](std::error_code code) mutable {
          asio::post(tracked, [handler = std::move(handler), code]() mutable {
            std::move(handler)(std::exception_ptr(), code);
          });
        },
        context);
  }
};

inline asio::awaitable<std::error_code> Waiter::wait() {
  // The signature (exception_ptr, error_code) makes use_awaitable hand the
  // code back as a value instead of throwing it. The initiation is a named
  // object: g++ 12 destroys capturing lambda temporaries of a co_await
  // expression twice.
  WaitInitiation initiation{shared_from_this()};
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::error_code)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace qh_rt::detail
