// The one thread on which every HTTP client of the process drives libcurl.
//
// curl's sockets and timers are served by a single-threaded io_context: each
// socket event is handled where the readiness arrived, with no hand-over between
// threads, and the consumers (on whatever executor awaits the responses) are woken
// only when there is something for them. The thread starts with the first client
// and ends with the last one.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <thread>

namespace qh_http::detail {

class NetThread {
 public:
  // The running thread, started when no client holds one.
  [[nodiscard]] static std::shared_ptr<NetThread> acquire();

  NetThread();
  ~NetThread();
  NetThread(const NetThread&) = delete;
  NetThread& operator=(const NetThread&) = delete;

  [[nodiscard]] asio::any_io_executor executor() const { return m_context->get_executor(); }

 private:
  // Shared with the thread itself, so that a last owner that lets go on the
  // thread (from one of its handlers) leaves the context alive until run() returns.
  std::shared_ptr<asio::io_context> m_context;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

}  // namespace qh_http::detail
