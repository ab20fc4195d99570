// Unbounded channels between threads: the queue and the bookkeeping that every
// channel of the launcher shares, whatever resumes its receiver. A component
// names its own way of waking a receiver (`Wake`) and builds its awaitable
// receiver on ChannelState; senders are the same everywhere.
//
// Many senders, one receiver. send() never blocks and works from any thread.
// The channel ends for the receiver once every sender is gone or the receiver
// closed it, and the values already queued are taken. A one-shot channel is
// a channel whose only sender goes with the one value it sends.
//
//   struct Ring { std::shared_ptr<Bell> bell; void operator()() const { bell->ring(); } };
//   auto state = std::make_shared<qh_base::ChannelState<int, Ring>>();
//   qh_base::ChannelSender<int, Ring> tx(state);
//   (void)tx.send(7);                                   // any thread
//   std::uint64_t ticket = 0;
//   auto taken = state->take_or_wait([&] { return Ring{bell}; }, ticket);
//   // taken.value: 7; when nothing is there yet, the Ring is kept and called
//   // once by the next send or by the last sender's going
//
// Wake: a movable callable `void()`, called at most once, outside the lock, on
// the thread that sends or drops the last sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qh_base {

template <class T, class Wake>
class ChannelState {
 public:
  // What the receiver finds: a value, the end, or (neither) nothing yet.
  struct Taken {
    std::optional<T> value;
    bool ended = false;
  };

  // Senders: one more (a copy), one fewer (the last one ends the channel).
  void add_sender() {
    std::lock_guard lock(m_mutex);
    ++m_senders;
  }
  void drop_sender() {
    std::optional<Wake> wake;
    {
      std::lock_guard lock(m_mutex);
      if (--m_senders == 0) wake = std::exchange(m_waiter, std::nullopt);
    }
    if (wake) (*wake)();
  }

  // Queues the value; false (the value dropped) once the receiver closed the
  // channel or is gone.
  bool send(T value) {
    std::optional<Wake> wake;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return false;
      m_queue.push_back(std::move(value));
      wake = std::exchange(m_waiter, std::nullopt);
    }
    if (wake) (*wake)();
    return true;
  }

  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  // Refuses further sends; the values queued can still be taken.
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }

  // The receiver is gone: further sends are refused and the queue is dropped.
  void drop_receiver() {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
  }

  // The next queued value, if any.
  [[nodiscard]] std::optional<T> try_take() {
    std::lock_guard lock(m_mutex);
    return pop_locked();
  }

  // The next value, or the end.
  [[nodiscard]] Taken take() {
    std::lock_guard lock(m_mutex);
    return take_locked();
  }

  // take(); when it finds neither, the Wake that `make_wake()` builds becomes
  // the receiver's waiter (replacing an earlier one) and `ticket` names it.
  template <class MakeWake>
  [[nodiscard]] Taken take_or_wait(MakeWake&& make_wake, std::uint64_t& ticket) {
    std::lock_guard lock(m_mutex);
    Taken taken = take_locked();
    if (taken.value || taken.ended) return taken;
    m_waiter.emplace(std::forward<MakeWake>(make_wake)());
    ticket = ++m_ticket;
    return taken;
  }

  // A receiver that stopped waiting withdraws its waiter, unless a send or the
  // last sender took it already (or a later wait replaced it).
  void withdraw(std::uint64_t ticket) {
    std::optional<Wake> withdrawn;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    if (ticket == m_ticket) withdrawn = std::exchange(m_waiter, std::nullopt);
  }

 private:
  std::optional<T> pop_locked() {
    std::optional<T> value;
    if (!m_queue.empty()) {
      value.emplace(std::move(m_queue.front()));
      m_queue.pop_front();
    }
    return value;
  }
  Taken take_locked() {
    Taken taken;
    if (!m_queue.empty()) {
      taken.value.emplace(std::move(m_queue.front()));
      m_queue.pop_front();
    } else {
      taken.ended = m_closed || m_senders == 0;
    }
    return taken;
  }

  mutable std::mutex m_mutex;
  std::deque<T> m_queue;
  std::size_t m_senders = 1;
  bool m_closed = false;  // by the receiver: no more sends accepted
  std::optional<Wake> m_waiter;
  std::uint64_t m_ticket = 0;
};

// The sending end: copies are more senders; the last one to go ends the channel.
template <class T, class Wake>
class ChannelSender {
 public:
  using State = ChannelState<T, Wake>;

  explicit ChannelSender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : m_state(other.m_state) {
    if (m_state) m_state->add_sender();
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~ChannelSender() {
    if (m_state) m_state->drop_sender();
  }

  // Any thread. Queues the value; false when the receiver has closed the
  // channel or is gone (the value is dropped).
  bool send(T value) const { return m_state->send(std::move(value)); }

  [[nodiscard]] bool is_closed() const { return m_state->is_closed(); }

 private:
  std::shared_ptr<State> m_state;
};

// The sending end of a one-shot channel: one value, sent once from any thread.
// Dropped unsent, it ends the channel empty.
template <class T, class Wake>
class OneShotSender {
 public:
  using State = ChannelState<T, Wake>;

  explicit OneShotSender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Delivers the value; false when the receiver is gone (the value is dropped)
  // or it was sent already.
  bool send(T value) {
    const auto state = std::exchange(m_state, nullptr);
    if (!state) return false;
    const bool delivered = state->send(std::move(value));
    state->drop_sender();
    return delivered;
  }

 private:
  void drop() {
    if (const auto state = std::exchange(m_state, nullptr)) state->drop_sender();
  }

  std::shared_ptr<State> m_state;
};

// The receiving end's hold on the channel, for a component's receiver to build
// on: move-only; when it goes, sends are refused and the queue is dropped.
template <class T, class Wake>
class ChannelReceiverEnd {
 public:
  using State = ChannelState<T, Wake>;

  explicit ChannelReceiverEnd(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  ChannelReceiverEnd(ChannelReceiverEnd&&) noexcept = default;
  ChannelReceiverEnd& operator=(ChannelReceiverEnd&& other) noexcept {
    if (this != &other) {
      drop();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ChannelReceiverEnd(const ChannelReceiverEnd&) = delete;
  ChannelReceiverEnd& operator=(const ChannelReceiverEnd&) = delete;
  ~ChannelReceiverEnd() { drop(); }

  [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

 private:
  void drop() {
    if (m_state) m_state->drop_receiver();
    m_state.reset();
  }

  std::shared_ptr<State> m_state;
};

}  // namespace qh_base
