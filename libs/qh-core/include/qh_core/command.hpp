// How an asynchronous core operation is started and how its outcome reaches
// the interface: the body starts at once on the core's runtime, and the
// future gives its value, or, when the task failed, a fallback.
//
//   auto task = qh_core::spawn_command(runtime, qh_core::settings::save_settings(state, s));  // runs now
//   qh_core::CommandFuture<Saved> f = qh_core::run_command(std::move(task), state);
//   Saved r = co_await f.get();                 // on any Asio executor
//   // or, from a task of the interface (no Asio there), on a core thread:
//   std::move(f).then([tx = std::move(tx)](Saved r) mutable { tx.send(std::move(r)); });
//   // or drop `f`: the body runs on to its end and nothing is reported
//
// A task fails when its body throws, or when the runtime drops it before it
// ended (shut down with the task still waiting, or before it ever ran).
//   run_command:    logs ERROR "[App] Async task failed: <why>", emits one
//                   DialogRequest "Асинхронная ошибка" (wait false, an id from
//                   the shared counter) and gives the fallback of the result
//                   type: nothing, an empty value, or for results that carry a
//                   CommandError the Internal error "Internal error".
//   run_command_or: gives the fallback it was handed, silently.
// The policy runs when the outcome is taken (get() or then(), whichever the
// holder uses, once); a future dropped untaken reports nothing.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <qh_core/command_error.hpp>
#include <qh_rt/channel.hpp>
#include <qh_rt/task.hpp>

namespace qh_core {

struct CoreState;

namespace detail {

// Logs "[App] Async task failed: " + why at ERROR and emits the
// "Асинхронная ошибка" dialog (why as its message, no details, wait false).
void report_task_failure(CoreState& state, const std::string& why);

// The failure text of a task that the runtime dropped.
inline constexpr const char* kTaskDropped = "task was cancelled";

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The body's value, or the failure's text.
template <class T>
using Outcome = std::expected<Stored<T>, std::string>;

template <class T>
struct CarriesCommandError : std::false_type {};
template <class V>
struct CarriesCommandError<std::expected<V, CommandError>> : std::true_type {};

// Where a task's outcome meets whoever takes it, in either order; the taker
// runs exactly once, on the thread that comes second.
template <class T>
class CommandCell {
 public:
  using Taker = std::move_only_function<void(Outcome<T>&&)>;

  void deliver(Outcome<T>&& outcome) {
    Taker taker;
    {
      std::lock_guard lock(m_mutex);
      if (m_delivered) return;
      m_delivered = true;
      if (!m_taker) {
        m_outcome.emplace(std::move(outcome));
        return;
      }
      taker = std::move(m_taker);
    }
    taker(std::move(outcome));
  }

  void take(Taker taker) {
    std::optional<Outcome<T>> ready;
    {
      std::lock_guard lock(m_mutex);
      if (!m_outcome) {
        m_taker = std::move(taker);
        return;
      }
      ready = std::move(m_outcome);
      m_outcome.reset();
    }
    taker(std::move(*ready));
  }

 private:
  std::mutex m_mutex;
  bool m_delivered = false;
  std::optional<Outcome<T>> m_outcome;  // guarded by m_mutex
  Taker m_taker;                        // guarded by m_mutex
};

// Held by the running body: delivers its outcome, or, when the body's frame
// goes without one (dropped by the runtime), the dropped-task failure.
template <class T>
class Delivery {
 public:
  explicit Delivery(std::shared_ptr<CommandCell<T>> cell) : m_cell(std::move(cell)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    if (m_cell) m_cell->deliver(Outcome<T>(std::unexpect, kTaskDropped));
  }
  void finish(Outcome<T>&& outcome) { std::exchange(m_cell, nullptr)->deliver(std::move(outcome)); }

 private:
  std::shared_ptr<CommandCell<T>> m_cell;
};

template <class T>
asio::awaitable<void> run_body(asio::awaitable<T> body, std::shared_ptr<Delivery<T>> delivery) {
  Outcome<T> outcome = std::unexpected(std::string());
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      outcome.emplace();
    } else {
      outcome.emplace(co_await std::move(body));
    }
  } catch (...) {
    outcome = std::unexpected(qh_rt::JoinError(qh_rt::JoinError::Kind::Failed, std::current_exception()).to_string());
  }
  delivery->finish(std::move(outcome));
}

}  // namespace detail

// The join handle of a spawned command (see spawn_command).
template <class T>
struct CommandTask {
  std::shared_ptr<detail::CommandCell<T>> cell;
};

// Starts `body` at once as a task on the runtime behind `runtime`; the caller
// does not wait for it.
template <class T>
[[nodiscard]] CommandTask<T> spawn_command(const asio::any_io_executor& runtime, asio::awaitable<T> body) {
  auto cell = std::make_shared<detail::CommandCell<T>>();
  auto delivery = std::make_shared<detail::Delivery<T>>(cell);
  qh_rt::spawn(runtime, detail::run_body<T>(std::move(body), std::move(delivery))).detach();
  return CommandTask<T>{std::move(cell)};
}

// What run_command gives for a failed task of this result type.
template <class T>
[[nodiscard]] detail::Stored<T> command_fallback() {
  if constexpr (detail::CarriesCommandError<T>::value) {
    return T(std::unexpect, CommandError::make(ErrorKind::Internal, "Internal error"));
  } else {
    return detail::Stored<T>{};
  }
}

template <class T>
class [[nodiscard]] CommandFuture {
 public:
  using Value = detail::Stored<T>;
  using Callback = std::conditional_t<std::is_void_v<T>, std::move_only_function<void()>,
                                      std::move_only_function<void(Value)>>;

  // A future already complete with `value`; nothing runs.
  [[nodiscard]] static CommandFuture ready(Value value = {}) {
    auto cell = std::make_shared<detail::CommandCell<T>>();
    detail::Outcome<T> outcome(std::in_place, std::move(value));
    cell->deliver(std::move(outcome));
    return CommandFuture(std::move(cell), Policy{});
  }

  CommandFuture(CommandFuture&&) noexcept = default;
  CommandFuture& operator=(CommandFuture&&) noexcept = default;
  CommandFuture(const CommandFuture&) = delete;
  CommandFuture& operator=(const CommandFuture&) = delete;
  // Dropping the future leaves the task running; nothing is reported.
  ~CommandFuture() = default;

  // The body's value or the fallback, awaited on the caller's executor. Once.
  asio::awaitable<T> get() {
    auto cell = std::move(m_cell);
    Policy policy = std::move(m_policy);
    auto [sender, receiver] = qh_rt::make_oneshot<detail::Outcome<T>>();
    auto forward = [tx = std::move(sender)](detail::Outcome<T>&& outcome) mutable {
      (void)std::move(tx).send(std::move(outcome));
    };
    cell->take(std::move(forward));
    auto received = co_await receiver.receive();
    detail::Outcome<T> outcome(std::unexpect, detail::kTaskDropped);
    if (received) outcome = std::move(*received);
    Value value = policy.settle(std::move(outcome));
    if constexpr (!std::is_void_v<T>) co_return value;
  }

  // Hands the body's value or the fallback to `callback`, exactly once: on the
  // core thread that ends the task, or at once on this thread when it has
  // ended already.
  void then(Callback callback) && {
    auto cell = std::move(m_cell);
    auto take = [policy = std::move(m_policy), callback = std::move(callback)](detail::Outcome<T>&& outcome) mutable {
      Value value = policy.settle(std::move(outcome));
      if constexpr (std::is_void_v<T>) {
        callback();
      } else {
        callback(std::move(value));
      }
    };
    cell->take(std::move(take));
  }

 private:
  struct Policy {
    std::shared_ptr<CoreState> report_to;  // run_command: where a failure is reported
    Value fallback{};

    Value settle(detail::Outcome<T>&& outcome) {
      if (outcome) return std::move(*outcome);
      if (report_to) detail::report_task_failure(*report_to, outcome.error());
      return std::move(fallback);
    }
  };

  CommandFuture(std::shared_ptr<detail::CommandCell<T>> cell, Policy policy)
      : m_cell(std::move(cell)), m_policy(std::move(policy)) {}

  template <class U>
  friend CommandFuture<U> run_command(CommandTask<U> task, std::shared_ptr<CoreState> state);
  template <class U>
  friend CommandFuture<U> run_command_or(CommandTask<U> task, detail::Stored<U> fallback);

  std::shared_ptr<detail::CommandCell<T>> m_cell;
  Policy m_policy;
};

// The command's value; a failed task is logged, shown once as
// "Асинхронная ошибка" and gives command_fallback<T>().
template <class T>
[[nodiscard]] CommandFuture<T> run_command(CommandTask<T> task, std::shared_ptr<CoreState> state) {
  return CommandFuture<T>(std::move(task.cell),
                          typename CommandFuture<T>::Policy{std::move(state), command_fallback<T>()});
}

// The command's value; a failed task gives `fallback` silently.
template <class T>
[[nodiscard]] CommandFuture<T> run_command_or(CommandTask<T> task, detail::Stored<T> fallback) {
  return CommandFuture<T>(std::move(task.cell), typename CommandFuture<T>::Policy{nullptr, std::move(fallback)});
}

}  // namespace qh_core
