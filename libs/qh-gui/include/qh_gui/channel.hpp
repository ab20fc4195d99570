// Channels that any thread sends to and a main-thread task receives from.
//
//   auto [tx, rx] = cx.channel<int>();
//   std::thread([tx] { tx.send(7); }).detach();
//   std::optional<int> v = co_await rx.recv();   // in a task; nullopt once closed
//
// Channel<T> is unbounded: send never blocks and fails only when the receiver
// is gone. A receiver sees the end (nullopt) after the last sender is dropped
// and the queue is empty. Oneshot<T> carries one value; its receiver gets
// nullopt when the sender is dropped without sending. The task that awaits is
// resumed on the main thread, on a turn of the application's loop.
//
// Awaiting an operation that completes on another thread (a core call, a
// decoder): hand the operation a Oneshot sender and await the receiver.
//
//   auto [tx, rx] = cx.oneshot<Result>();
//   core.start([tx = std::move(tx)](Result r) mutable { tx.send(std::move(r)); });
//   std::optional<Result> r = co_await rx;   // main thread; nullopt if never sent
//
// The queue and the senders are qh_base's (qh_base/channel.hpp); what is
// qh_gui's own is resuming the receiving task on the main thread.
#pragma once

#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <qh_base/channel.hpp>

#include "qh_gui/detail/executor.hpp"
#include "qh_gui/task.hpp"

namespace qh_gui {

namespace detail {

// How a waiting receiver is woken: its task is resumed on the main thread
// through the inbox (unless the task is gone by then).
struct ResumeTask {
  std::shared_ptr<Inbox> inbox;
  Executor* executor = nullptr;
  std::weak_ptr<TaskCore> core;
  std::coroutine_handle<> handle;

  void operator()() const {
    inbox->post([executor = executor, core = core, handle = handle] { executor->resume(core, handle); });
  }
};

template <class T>
using ChannelState = qh_base::ChannelState<T, ResumeTask>;

template <class T>
struct RecvAwaiter {
  std::shared_ptr<ChannelState<T>> state;
  std::shared_ptr<Inbox> inbox;
  std::optional<std::uint64_t> ticket;
  typename ChannelState<T>::Taken taken;

  bool await_ready() { return settled(state->take()); }
  bool await_suspend(std::coroutine_handle<> h) {
    TaskCore* cur = Executor::current();
    if (cur == nullptr) {
      std::fputs("qh_gui: channel received outside a task\n", stderr);
      std::terminate();
    }
    std::uint64_t t = 0;
    if (settled(state->take_or_wait([&] { return ResumeTask{inbox, cur->executor, cur->self, h}; }, t))) return false;
    ticket = t;
    return true;
  }
  std::optional<T> await_resume() {
    ticket.reset();
    if (!taken.value && !taken.ended) taken = state->take();
    return std::move(taken.value);
  }
  bool settled(typename ChannelState<T>::Taken t) {
    taken = std::move(t);
    return taken.value || taken.ended;
  }

  RecvAwaiter(std::shared_ptr<ChannelState<T>> s, std::shared_ptr<Inbox> in)
      : state(std::move(s)), inbox(std::move(in)) {}
  RecvAwaiter(const RecvAwaiter&) = delete;
  RecvAwaiter& operator=(const RecvAwaiter&) = delete;
  ~RecvAwaiter() {
    if (ticket) state->withdraw(*ticket);
  }
};

}  // namespace detail

template <class T>
using Sender = qh_base::ChannelSender<T, detail::ResumeTask>;

template <class T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::ChannelState<T>> s, std::shared_ptr<detail::Inbox> inbox)
      : m_end(std::move(s)), m_inbox(std::move(inbox)) {}

  // Awaitable giving the next value, or nullopt once every sender is gone.
  [[nodiscard]] auto recv() { return detail::RecvAwaiter<T>(m_end.state(), m_inbox); }

  // Main thread, without waiting: the next value if one is queued.
  [[nodiscard]] std::optional<T> try_recv() { return m_end.state()->try_take(); }

 private:
  qh_base::ChannelReceiverEnd<T, detail::ResumeTask> m_end;
  std::shared_ptr<detail::Inbox> m_inbox;
};

template <class T>
using OneshotSender = qh_base::OneShotSender<T, detail::ResumeTask>;

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(std::shared_ptr<detail::ChannelState<T>> s, std::shared_ptr<detail::Inbox> inbox)
      : m_end(std::move(s)), m_inbox(std::move(inbox)) {}

  // co_await rx: the value, or nullopt when the sender was dropped unsent.
  auto operator co_await() { return detail::RecvAwaiter<T>(m_end.state(), m_inbox); }

 private:
  qh_base::ChannelReceiverEnd<T, detail::ResumeTask> m_end;
  std::shared_ptr<detail::Inbox> m_inbox;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

// Builds a channel whose receiving tasks are resumed through `inbox`; App
// offers App::channel<T>() and App::oneshot<T>() on top of these.
template <class T>
[[nodiscard]] Channel<T> make_channel(std::shared_ptr<detail::Inbox> inbox) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{Sender<T>(s), Receiver<T>(s, std::move(inbox))};
}

template <class T>
[[nodiscard]] Oneshot<T> make_oneshot(std::shared_ptr<detail::Inbox> inbox) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return Oneshot<T>{OneshotSender<T>(s), OneshotReceiver<T>(s, std::move(inbox))};
}

}  // namespace qh_gui
