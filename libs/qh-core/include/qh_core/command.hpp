// The future of an asynchronous core operation, as the interface holds it.
//
//   qh_core::CommandFuture<void> f = core->request_shutdown(ShutdownReason::AppQuit);
//   co_await f.get();        // on the interface's executor
//   // or drop `f`: the command body runs on to its end regardless
//
// get() follows the command wrapper of the surface: the body's value, or,
// when its task failed (an exception, or the runtime cancelled it), an ERROR
// line "[App] Async task failed: <why>" and the operation's fallback value.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <qh_rt/task.hpp>

namespace qh_core {

namespace detail {
// Logs "[App] Async task failed: " + why at ERROR.
void report_task_failure(std::string_view why);
}  // namespace detail

template <class T>
class [[nodiscard]] CommandFuture {
  using Fallback = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  explicit CommandFuture(qh_rt::Task<T> task, Fallback fallback = {})
      : m_task(std::move(task)), m_fallback(std::move(fallback)) {}
  CommandFuture(CommandFuture&&) noexcept = default;
  CommandFuture& operator=(CommandFuture&& other) noexcept {
    if (this != &other) {
      m_task.detach();
      m_task = std::move(other.m_task);
      m_fallback = std::move(other.m_fallback);
    }
    return *this;
  }
  // Dropping the future detaches the task; the body is not stopped.
  ~CommandFuture() { m_task.detach(); }

  asio::awaitable<T> get() {
    auto result = co_await m_task.join();
    if (!result) {
      detail::report_task_failure(result.error().to_string());
      if constexpr (std::is_void_v<T>)
        co_return;
      else
        co_return std::move(m_fallback);
    }
    if constexpr (std::is_void_v<T>)
      co_return;
    else
      co_return std::move(*result);
  }

 private:
  qh_rt::Task<T> m_task;
  Fallback m_fallback;
};

}  // namespace qh_core
