#include "qh_rt/blocking.hpp"

#include "thread_name.hpp"

#include <asio/error.hpp>

namespace qh_rt {

BlockingPool::BlockingPool(asio::execution_context& context) : BlockingPool(context, 8, "qh-blocking") {}

BlockingPool::BlockingPool(asio::execution_context& context, std::size_t max_threads, std::string thread_name)
    : asio::execution_context::service(context),
      m_max_threads(max_threads == 0 ? 1 : max_threads),
      m_thread_name(std::move(thread_name)) {}

BlockingPool::~BlockingPool() { stop(); }

bool BlockingPool::submit(Job job) {
  std::unique_lock lock(m_mutex);
  if (m_stopping) return false;
  m_queue.push_back(std::move(job));
  if (m_queue.size() > m_idle && m_threads.size() < m_max_threads) {
    m_threads.emplace_back([this] { thread_main(); });
  } else {
    m_wake.notify_one();
  }
  return true;
}

void BlockingPool::thread_main() {
  detail::set_thread_name(m_thread_name);
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stopping) {
      ++m_exited;
      m_exited_cv.notify_all();
      return;
    }
    if (m_queue.empty()) {
      ++m_idle;
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      --m_idle;
      continue;
    }
    Job job = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void BlockingPool::stop() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    dropped.swap(m_queue);
    threads.swap(m_threads);
  }
  m_wake.notify_all();
  dropped.clear();  // outside the lock: dropping a job wakes its awaiter
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stop() from a job of this pool
    } else {
      thread.join();
    }
  }
}

bool BlockingPool::stop_for(std::chrono::steady_clock::duration limit) {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  bool all_ended = false;
  {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    dropped.swap(m_queue);
    threads.swap(m_threads);
    // Counted now: the threads may leave while the lock is let go below.
    const std::size_t all_exited = m_exited + threads.size();
    m_wake.notify_all();
    lock.unlock();
    dropped.clear();  // outside the lock: dropping a job wakes its awaiter
    lock.lock();
    all_ended = m_exited_cv.wait_for(lock, limit, [&] { return m_exited >= all_exited; });
  }
  for (auto& thread : threads) {
    if (all_ended && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    } else {
      thread.detach();  // still running a job: abandoned with the process
    }
  }
  return all_ended;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

void BlockingPool::shutdown() { stop(); }

namespace detail {

namespace {
// Wakes the awaiter when the job has run, or with shut_down when the pool
// dropped it unrun.
struct BlockingJob {
  std::move_only_function<void()> job;
  std::shared_ptr<Waiter> waiter;

  BlockingJob(std::move_only_function<void()> j, std::shared_ptr<Waiter> w) : job(std::move(j)), waiter(std::move(w)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (waiter) waiter->fire(asio::error::shut_down);
  }
  void operator()() {
    job();
    job = nullptr;
    std::exchange(waiter, nullptr)->fire();
  }
};

bool submit_to_pool(const asio::any_io_executor& executor, std::move_only_function<void()> job,
                    const std::shared_ptr<Waiter>& waiter) {
  auto& pool = asio::use_service<BlockingPool>(asio::query(executor, asio::execution::context));
  return pool.submit(BlockingJob(std::move(job), waiter));
}

}  // namespace

asio::awaitable<void> submit_blocking(std::move_only_function<void()> job) {
  auto executor = co_await asio::this_coro::executor;
  auto waiter = Waiter::make();
  if (!submit_to_pool(executor, std::move(job), waiter)) throw BlockingDropped();
  auto ec = co_await waiter->wait();
  if (ec == asio::error::shut_down) throw BlockingDropped();
  if (ec) throw std::system_error(ec);
}

}  // namespace detail
}  // namespace qh_rt
