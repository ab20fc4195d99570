#include "qh_rt/runtime.hpp"

#include "qh_rt/blocking.hpp"
#include "thread_name.hpp"

#include <pthread.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace qh_rt {

namespace detail {
void set_thread_name(const std::string& name) {
  // The kernel keeps 15 characters and the terminator.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}
}  // namespace detail

namespace {
thread_local bool t_on_worker = false;
}

Runtime::Runtime(RuntimeOptions options)
    : m_options(std::move(options)), m_io(std::make_unique<asio::io_context>(static_cast<int>(m_options.worker_threads))) {
  asio::make_service<BlockingPool>(*m_io, m_options.max_blocking_threads, m_options.blocking_name);
  m_work_guard.emplace(m_io->get_executor());
  std::size_t workers = m_options.worker_threads == 0 ? 1 : m_options.worker_threads;
  m_workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    m_workers.emplace_back([this] {
      detail::set_thread_name(m_options.worker_name);
      t_on_worker = true;
      m_io->run();
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  if (m_abandoned) {
    // Abandoned blocking work still uses the pool and may wake waiters of this
    // context: keep it, reachable, for the rest of the process.
    static std::mutex* kept_mutex = new std::mutex;
    static std::vector<asio::io_context*>* kept = new std::vector<asio::io_context*>;
    std::lock_guard lock(*kept_mutex);
    kept->push_back(m_io.release());
  }
}

asio::any_io_executor Runtime::executor() { return m_io->get_executor(); }

bool Runtime::stop_workers() {
  if (m_shut_down.exchange(true)) return false;
  m_work_guard.reset();
  m_io->stop();
  for (auto& worker : m_workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // shut down from one of its own tasks
    } else {
      worker.join();
    }
  }
  m_workers.clear();
  return true;
}

void Runtime::shutdown() {
  if (stop_workers()) asio::use_service<BlockingPool>(*m_io).stop();
}

bool Runtime::shutdown(std::chrono::steady_clock::duration blocking_limit) {
  if (!stop_workers()) return !m_abandoned;
  m_abandoned = !asio::use_service<BlockingPool>(*m_io).stop_for(blocking_limit);
  return !m_abandoned;
}

bool Runtime::on_worker_thread() { return t_on_worker; }

void Runtime::check_block_on_allowed() const {
  if (t_on_worker) throw std::logic_error("block_on on a runtime worker thread");
  if (m_shut_down) throw std::logic_error("block_on after the runtime was shut down");
}

}  // namespace qh_rt
