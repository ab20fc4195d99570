#include "net_thread.hpp"

#include <pthread.h>

#include <mutex>

namespace qh_http::detail {

std::shared_ptr<NetThread> NetThread::acquire() {
  static std::mutex mutex;
  static std::weak_ptr<NetThread> current;
  std::lock_guard lock(mutex);
  if (auto running = current.lock()) return running;
  auto started = std::make_shared<NetThread>();
  current = started;
  return started;
}

NetThread::NetThread()
    : m_context(std::make_shared<asio::io_context>(1)),
      m_work(asio::make_work_guard(*m_context)),
      m_thread([context = m_context] {
        pthread_setname_np(pthread_self(), "qh-http");
        context->run();
      }) {}

NetThread::~NetThread() {
  m_work.reset();
  m_context->stop();
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // its run() returns once the handler that let go ends
  } else {
    m_thread.join();
  }
}

}  // namespace qh_http::detail
