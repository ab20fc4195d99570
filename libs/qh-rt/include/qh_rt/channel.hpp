// Channels between threads and coroutines.
//
// Channel<T>: unbounded, many senders, one receiver. send() never blocks and
// works from any thread (a plain listener thread included); receive() is
// awaited on the runtime. The channel ends for the receiver when every
// Sender is gone or the receiver closed it, once the queued values are taken.
//
//   auto [tx, rx] = qh_rt::make_channel<Show>();
//   std::thread listener([tx] { ... (void)tx.send(Show{}); });
//   while (auto show = co_await rx.receive()) { ... }   // std::nullopt: ended
//
// OneShot<T>: one value, sent once from any thread, awaited once.
//
//   auto [done_tx, done_rx] = qh_rt::make_oneshot<std::string>();
//   std::thread worker([tx = std::move(done_tx)]() mutable { (void)std::move(tx).send(query()); });
//   std::expected<std::string, qh_rt::ChannelClosed> answer = co_await done_rx.receive();
//   // a sender destroyed without sending gives ChannelClosed
//
// A receiving coroutine that is cancelled stops waiting (receive() throws asio
// operation_aborted); nothing queued is lost.
#pragma once

#include "qh_rt/detail/waiter.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace qh_rt {

struct ChannelClosed {};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool closed = false;  // by the receiver: no more sends accepted
  std::shared_ptr<Waiter> waiter;

  void wake_locked(std::shared_ptr<Waiter>& to_wake) { to_wake = std::move(waiter); }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Sender(const Sender& other) : m_state(other.m_state) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      ++m_state->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    Sender copy(other);
    std::swap(m_state, copy.m_state);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Queues the value; false when the receiver has closed the channel or is
  // gone (the value is dropped).
  [[nodiscard]] bool send(T value) const {
    std::shared_ptr<detail::Waiter> to_wake;
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->closed) return false;
      m_state->queue.push_back(std::move(value));
      m_state->wake_locked(to_wake);
    }
    if (to_wake) to_wake->fire();
    return true;
  }

  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
  }

 private:
  void drop() {
    if (!m_state) return;
    std::shared_ptr<detail::Waiter> to_wake;
    {
      std::lock_guard lock(m_state->mutex);
      if (--m_state->senders == 0) m_state->wake_locked(to_wake);
    }
    if (to_wake) to_wake->fire();
    m_state.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // The next value, or nothing once the channel has ended and is empty.
  asio::awaitable<std::optional<T>> receive() {
    auto state = m_state;
    for (;;) {
      std::shared_ptr<detail::Waiter> waiter;
      std::optional<T> value;
      bool ended = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->queue.empty()) {
          value.emplace(std::move(state->queue.front()));
          state->queue.pop_front();
        } else if (state->closed || state->senders == 0) {
          ended = true;
        } else {
          waiter = state->waiter = detail::Waiter::make();
        }
      }
      if (value || ended) co_return value;
      if (auto ec = co_await waiter->wait()) {
        std::lock_guard lock(state->mutex);
        if (state->waiter == waiter) state->waiter.reset();
        throw std::system_error(ec);
      }
    }
  }

  // A queued value if there is one, without waiting.
  [[nodiscard]] std::optional<T> try_receive() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(m_state->queue.front()));
    m_state->queue.pop_front();
    return value;
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
  }

 private:
  void drop() {
    if (!m_state) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->closed = true;
      dropped.swap(m_state->queue);
    }
    m_state.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
[[nodiscard]] Channel<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent, or the sender is gone
  bool receiver_gone = false;
  std::shared_ptr<Waiter> waiter;
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { finish(std::nullopt); }

  // Delivers the value; false when the receiver is gone (the value is dropped).
  [[nodiscard]] bool send(T value) && { return finish(std::optional<T>(std::move(value))); }

 private:
  bool finish(std::optional<T> value) {
    if (!m_state) return false;
    auto state = std::move(m_state);
    std::shared_ptr<detail::Waiter> to_wake;
    bool delivered = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (value && !state->receiver_gone) {
        state->value = std::move(value);
        delivered = true;
      }
      to_wake = std::move(state->waiter);
    }
    if (to_wake) to_wake->fire();
    return delivered;
  }

  std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_gone = true;
  }

  // The value, or ChannelClosed when the sender went away without sending
  // (or the value was taken already).
  asio::awaitable<std::expected<T, ChannelClosed>> receive() {
    auto state = m_state;
    for (;;) {
      std::shared_ptr<detail::Waiter> waiter;
      std::optional<T> value;
      bool ended = false;
      {
        std::lock_guard lock(state->mutex);
        if (state->value) {
          value = std::move(state->value);
          state->value.reset();
        } else if (state->sender_done) {
          ended = true;
        } else {
          waiter = state->waiter = detail::Waiter::make();
        }
      }
      if (value) co_return std::move(*value);
      if (ended) co_return std::unexpected(ChannelClosed{});
      if (auto ec = co_await waiter->wait()) {
        std::lock_guard lock(state->mutex);
        if (state->waiter == waiter) state->waiter.reset();
        throw std::system_error(ec);
      }
    }
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
[[nodiscard]] OneShot<T> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qh_rt
