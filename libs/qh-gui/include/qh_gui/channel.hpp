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
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qh_gui/detail/executor.hpp"
#include "qh_gui/task.hpp"

namespace qh_gui {

namespace detail {

// A waiting receiver: resumed on the main thread through the inbox.
struct Waiter {
  Executor* executor = nullptr;
  std::weak_ptr<TaskCore> core;
  std::coroutine_handle<> handle;
  std::uint64_t token = 0;
};

template <class T>
struct ChannelState {
  explicit ChannelState(std::shared_ptr<Inbox> in) : inbox(std::move(in)) {}
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::optional<Waiter> waiter;
  std::uint64_t next_token = 0;
  std::shared_ptr<Inbox> inbox;

  // With the mutex held: hand the waiter, if any, to the main thread.
  void wake_locked() {
    if (!waiter) return;
    Waiter w = *std::exchange(waiter, std::nullopt);
    inbox->post([w] { w.executor->resume(w.core, w.handle); });
  }
};

template <class State, class Out, class Pop>
struct RecvAwaiter {
  std::shared_ptr<State> state;
  Pop pop;  // (State&) -> std::optional<Out>, mutex held; nullopt means "wait"
  std::optional<std::uint64_t> token;
  std::optional<Out> ready;
  bool closed = false;

  bool await_ready() { return take(); }
  bool await_suspend(std::coroutine_handle<> h) {
    TaskCore* cur = Executor::current();
    if (cur == nullptr) {
      std::fputs("qh_gui: channel received outside a task\n", stderr);
      std::terminate();
    }
    std::lock_guard lock(state->mutex);
    if (try_locked()) return false;
    token = state->next_token++;
    state->waiter = Waiter{cur->executor, cur->self, h, *token};
    return true;
  }
  std::optional<Out> await_resume() {
    token.reset();
    if (!ready && !closed) take();
    return std::move(ready);
  }
  bool take() {
    std::lock_guard lock(state->mutex);
    return try_locked();
  }
  bool try_locked() {
    auto v = pop(*state);
    if (v) {
      ready = std::move(*v);
      return true;
    }
    if (is_closed(*state)) {
      closed = true;
      return true;
    }
    return false;
  }
  static bool is_closed(const State& s) { return s.senders == 0; }

  RecvAwaiter(std::shared_ptr<State> s, Pop p) : state(std::move(s)), pop(std::move(p)) {}
  RecvAwaiter(const RecvAwaiter&) = delete;
  RecvAwaiter& operator=(const RecvAwaiter&) = delete;
  ~RecvAwaiter() {
    if (!token) return;
    std::lock_guard lock(state->mutex);
    if (state->waiter && state->waiter->token == *token) state->waiter.reset();
  }
};

template <class T>
struct OneshotState {
  explicit OneshotState(std::shared_ptr<Inbox> in) : inbox(std::move(in)) {}
  std::mutex mutex;
  std::optional<T> value;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::optional<Waiter> waiter;
  std::uint64_t next_token = 0;
  std::shared_ptr<Inbox> inbox;

  void wake_locked() {
    if (!waiter) return;
    Waiter w = *std::exchange(waiter, std::nullopt);
    inbox->post([w] { w.executor->resume(w.core, w.handle); });
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : m_state(std::move(s)) {}
  Sender(const Sender& o) : m_state(o.m_state) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      ++m_state->senders;
    }
  }
  Sender(Sender&& o) noexcept : m_state(std::move(o.m_state)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(m_state, o.m_state);
    return *this;
  }
  ~Sender() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    if (--m_state->senders == 0) m_state->wake_locked();
  }

  // Any thread. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return false;
    m_state->queue.push_back(std::move(value));
    m_state->wake_locked();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : m_state(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    m_state = std::move(o.m_state);
    return *this;
  }
  ~Receiver() { close(); }

  // Awaitable giving the next value, or nullopt once every sender is gone.
  [[nodiscard]] auto recv() {
    auto pop = [](detail::ChannelState<T>& s) -> std::optional<T> {
      if (s.queue.empty()) return std::nullopt;
      std::optional<T> v(std::move(s.queue.front()));
      s.queue.pop_front();
      return v;
    };
    return detail::RecvAwaiter<detail::ChannelState<T>, T, decltype(pop)>(m_state, pop);
  }

  // Main thread, without waiting: the next value if one is queued.
  [[nodiscard]] std::optional<T> try_recv() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(m_state->queue.front()));
    m_state->queue.pop_front();
    return v;
  }

 private:
  void close() {
    if (!m_state) return;
    std::deque<T> dropped;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    dropped.swap(m_state->queue);
  }
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : m_state(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    drop();
    m_state = std::move(o.m_state);
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Any thread; once. False when the receiver is gone.
  bool send(T value) {
    auto s = std::exchange(m_state, nullptr);
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    s->senders = 0;
    if (!s->receiver_alive) return false;
    s->value.emplace(std::move(value));
    s->wake_locked();
    return true;
  }

 private:
  void drop() {
    auto s = std::exchange(m_state, nullptr);
    if (!s) return;
    std::lock_guard lock(s->mutex);
    s->senders = 0;
    s->wake_locked();
  }
  std::shared_ptr<detail::OneshotState<T>> m_state;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : m_state(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
  }

  // co_await rx: the value, or nullopt when the sender was dropped unsent.
  auto operator co_await() {
    auto pop = [](detail::OneshotState<T>& s) -> std::optional<T> {
      if (!s.value) return std::nullopt;
      return std::exchange(s.value, std::nullopt);
    };
    return detail::RecvAwaiter<detail::OneshotState<T>, T, decltype(pop)>(m_state, pop);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> m_state;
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
  auto s = std::make_shared<detail::ChannelState<T>>(std::move(inbox));
  return Channel<T>{Sender<T>(s), Receiver<T>(s)};
}

template <class T>
[[nodiscard]] Oneshot<T> make_oneshot(std::shared_ptr<detail::Inbox> inbox) {
  auto s = std::make_shared<detail::OneshotState<T>>(std::move(inbox));
  return Oneshot<T>{OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace qh_gui
