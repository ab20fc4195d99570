#include "qh_rt/runtime.hpp"

#include "qh_rt/blocking.hpp"
#include "thread_name.hpp"

#include <pthread.h>

#include <stdexcept>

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

Runtime::Runtime(RuntimeOptions options) : m_options(std::move(options)), m_io(static_cast<int>(m_options.worker_threads)) {
  asio::make_service<BlockingPool>(m_io, m_options.max_blocking_threads, m_options.blocking_name);
  m_work_guard.emplace(m_io.get_executor());
  std::size_t workers = m_options.worker_threads == 0 ? 1 : m_options.worker_threads;
  m_workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    m_workers.emplace_back([this] {
      detail::set_thread_name(m_options.worker_name);
      t_on_worker = true;
      m_io.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return m_io.get_executor(); }

void Runtime::shutdown() {
  if (m_shut_down.exchange(true)) return;
  m_work_guard.reset();
  m_io.stop();
  for (auto& worker : m_workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // shut down from one of its own tasks
    } else {
      worker.join();
    }
  }
  m_workers.clear();
  asio::use_service<BlockingPool>(m_io).stop();
}

bool Runtime::on_worker_thread() { return t_on_worker; }

void Runtime::check_block_on_allowed() const {
  if (t_on_worker) throw std::logic_error("block_on on a runtime worker thread");
  if (m_shut_down) throw std::logic_error("block_on after the runtime was shut down");
}

}  // namespace qh_rt
