#include "net_thread.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace qh_http::detail {
namespace {

class NetThread {
 public:
  NetThread()
      : m_work(asio::make_work_guard(m_context)),
        m_owner(::getpid()),
        m_thread([this] {
          pthread_setname_np(pthread_self(), "qh-http");
          m_context.run();
        }) {}

  [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }

  // At exit: lets the handlers already queued run, then stops the thread. Cores
  // and transfers that are still referenced stay as they are: nothing runs them
  // any more. A forked child has no such thread and leaves it alone.
  void finish() {
    if (::getpid() != m_owner) return;
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    asio::post(m_context, [drained] { drained->set_value(); });
    (void)done.wait_for(std::chrono::seconds(2));
    m_work.reset();
    m_context.stop();
    m_thread.join();
  }

 private:
  asio::io_context m_context{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  pid_t m_owner;
  std::thread m_thread;
};

struct FinishAtExit {
  NetThread* thread;
  ~FinishAtExit() { thread->finish(); }
};

}  // namespace

asio::any_io_executor network_executor() {
  // Never destroyed: cores, transfers and their handlers may outlive every static
  // object. curl (and through it the TLS library, which registers its own clean-up
  // at exit) is set up first, so that the thread is finished before that clean-up.
  static NetThread* const thread = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* started = new NetThread;
    static FinishAtExit finish_at_exit{started};
    return started;
  }();
  return thread->executor();
}

}  // namespace qh_http::detail
