// Carries values from the core's channels (received on an Asio executor) to
// the interface's channels (received by main-thread tasks), on one thread of
// its own that ends with the application.
#pragma once

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <qh_gui/channel.hpp>
#include <qh_rt/channel.hpp>

namespace qh_ui::detail {

class RtBridge {
 public:
  RtBridge() : m_guard(asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}
  ~RtBridge() {
    m_io.stop();
    m_thread.join();
  }
  RtBridge(const RtBridge&) = delete;
  RtBridge& operator=(const RtBridge&) = delete;

  // Forwards every value of `from` to `to` until either side ends.
  template <class T>
  void forward(qh_rt::Receiver<T> from, qh_gui::Sender<T> to) {
    asio::co_spawn(m_io, loop<T>(std::move(from), std::move(to)), asio::detached);
  }

 private:
  template <class T>
  static asio::awaitable<void> loop(qh_rt::Receiver<T> from, qh_gui::Sender<T> to) {
    for (;;) {
      std::optional<T> value;
      try {
        value = co_await from.receive();
      } catch (const std::system_error&) {
        co_return;
      }
      if (!value || !to.send(std::move(*value))) co_return;
    }
  }

  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::thread m_thread;
};

// The application's bridge, as a global.
struct Bridges {
  std::shared_ptr<RtBridge> bridge = std::make_shared<RtBridge>();
};

}  // namespace qh_ui::detail
