#include "qh_rt/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace qh_rt {

std::string JoinError::to_string() const {
  if (m_kind == Kind::Cancelled) return "task was cancelled";
  std::string text = "task failed";
  if (m_exception) {
    try {
      std::rethrow_exception(m_exception);
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (...) {
      text += ": unknown exception";
    }
  }
  return text;
}

namespace detail {

void TaskCore::abort() {
  asio::any_io_executor strand;
  {
    std::lock_guard lock(m_mutex);
    if (m_finished || m_abort_requested) return;
    m_abort_requested = true;
    strand = m_strand;
  }
  asio::post(strand, [self = shared_from_this()] {
    bool finished;
    {
      std::lock_guard lock(self->m_mutex);
      finished = self->m_finished;
    }
    if (!finished) self->m_signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskCore::is_finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

bool TaskCore::abort_requested() const { return m_abort_requested; }

void TaskCore::finish() {
  std::vector<std::shared_ptr<Waiter>> joiners;
  OnDone on_done;
  asio::any_io_executor strand;
  {
    std::lock_guard lock(m_mutex);
    if (m_finished) return;
    m_finished = true;
    // A handle may outlive the runtime; it must not keep an executor of it.
    strand = std::move(m_strand);
    joiners.swap(m_joiners);
    on_done = std::move(m_on_done);
  }
  for (auto& joiner : joiners) joiner->fire();
  if (on_done) on_done(shared_from_this());
}

asio::awaitable<void> TaskCore::wait_finished() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(m_mutex);
    if (m_finished) co_return;
    waiter = Waiter::make();
    m_joiners.push_back(waiter);
  }
  if (auto ec = co_await waiter->wait()) {
    std::lock_guard lock(m_mutex);
    std::erase(m_joiners, waiter);
    throw std::system_error(ec);
  }
}

void TaskCore::launch(asio::awaitable<void> body) {
  asio::any_io_executor strand;
  {
    std::lock_guard lock(m_mutex);
    strand = m_strand;
  }
  asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(m_signal.slot(), [](std::exception_ptr) {}));
}

asio::any_io_executor make_task_strand(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* io = executor.target<IoExecutor>()) return asio::make_strand(*io);
  if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) {
    return asio::make_strand(strand->get_inner_executor());
  }
  return asio::make_strand(executor);
}

}  // namespace detail
}  // namespace qh_rt
