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
// operation_aborted); nothing queued is lost. The queue and the senders are
// qh_base's (qh_base/channel.hpp); what is qh_rt's own is the waiting.
#pragma once

#include "qh_rt/detail/waiter.hpp"

#include <qh_base/channel.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace qh_rt {

struct ChannelClosed {};

namespace detail {

// How a waiting receiver is woken: its Waiter fires.
struct FireWaiter {
  std::shared_ptr<Waiter> waiter;
  void operator()() const { waiter->fire(); }
};

template <class T>
using ChannelState = qh_base::ChannelState<T, FireWaiter>;

// The next value or the end; waits on the runtime while there is neither.
template <class T>
asio::awaitable<typename ChannelState<T>::Taken> take(std::shared_ptr<ChannelState<T>> state) {
  for (;;) {
    std::shared_ptr<Waiter> waiter;
    std::uint64_t ticket = 0;
    auto taken = state->take_or_wait(
        [&] {
          waiter = Waiter::make();
          return FireWaiter{waiter};
        },
        ticket);
    if (taken.value || taken.ended) co_return taken;
    if (auto ec = co_await waiter->wait()) {
      state->withdraw(ticket);
      throw std::system_error(ec);
    }
  }
}

}  // namespace detail

template <class T>
using Sender = qh_base::ChannelSender<T, detail::FireWaiter>;

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_end(std::move(state)) {}

  // The next value, or nothing once the channel has ended and is empty.
  asio::awaitable<std::optional<T>> receive() {
    auto taken = co_await detail::take<T>(m_end.state());
    co_return std::move(taken.value);
  }

  // A queued value if there is one, without waiting.
  [[nodiscard]] std::optional<T> try_receive() { return m_end.state()->try_take(); }

  // Refuses further sends; values already queued can still be received.
  void close() { m_end.state()->close(); }

 private:
  qh_base::ChannelReceiverEnd<T, detail::FireWaiter> m_end;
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

template <class T>
using OneShotSender = qh_base::OneShotSender<T, detail::FireWaiter>;

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_end(std::move(state)) {}

  // The value, or ChannelClosed when the sender went away without sending
  // (or the value was taken already).
  asio::awaitable<std::expected<T, ChannelClosed>> receive() {
    auto taken = co_await detail::take<T>(m_end.state());
    if (!taken.value) co_return std::unexpected(ChannelClosed{});
    co_return std::move(*taken.value);
  }

 private:
  qh_base::ChannelReceiverEnd<T, detail::FireWaiter> m_end;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
[[nodiscard]] OneShot<T> make_oneshot() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qh_rt
