// The windowless stand-in of the interface that the process tests of the
// launcher run (QH_UI_PLACEHOLDER): it logs each "show" signal and quits on
// SIGINT or SIGTERM ("wait") or at once ("exit"), asking the core to shut
// down (AppQuit) and waiting at most 3 s for that.
#include "placeholder.hpp"

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <qh_log/log.hpp>
#include <qh_log/panic.hpp>
#include <qh_rt/time.hpp>

namespace qh_ui::detail {

namespace {

using namespace std::chrono_literals;

asio::awaitable<void> listen_for_show_requests(std::shared_ptr<ShowReceiver> show) {
  for (;;) {
    std::optional<ShowSignal> signal;
    try {
      signal = co_await show->receive();
    } catch (const std::system_error&) {
      co_return;  // stopped because the interface quits
    }
    if (!signal) co_return;
    qh_log::info("[UI] Show requested");
  }
}

// What keeps the loop busy besides the quit itself.
struct Pending {
  asio::signal_set& signals;
  asio::cancellation_signal& stop_listening;
};

// Asks the core to shut down and waits for it at most 3 s. Then the loop runs
// out of work and run() returns: the loop is not stopped from outside, because
// a core thread may still be finishing the hand-over of the last completion.
asio::awaitable<void> quit(std::shared_ptr<qh_core::CoreApi> core, Pending pending) {
  {
    qh_core::CommandFuture<void> done = core->request_shutdown(qh_core::ShutdownReason::AppQuit);
    (void)co_await qh_rt::with_timeout(done.get(), 3s);
  }
  std::error_code ignored;
  pending.signals.cancel(ignored);
  pending.stop_listening.emit(asio::cancellation_type::terminal);
}

}  // namespace

std::optional<Stay> placeholder_mode() {
  const char* mode = std::getenv("QH_UI_PLACEHOLDER");
  if (mode == nullptr) return std::nullopt;
  if (std::string_view(mode) == "wait") return Stay::UntilSignal;
  if (std::string_view(mode) == "exit") return Stay::QuitAtOnce;
  return std::nullopt;
}

void run_placeholder(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show, Stay stay) {
  asio::io_context loop;
  asio::cancellation_signal stop_listening;
  if (show) {
    asio::co_spawn(loop, listen_for_show_requests(std::make_shared<ShowReceiver>(std::move(*show))),
                   asio::bind_cancellation_slot(stop_listening.slot(), [](std::exception_ptr e) {
                     if (e) qh_log::report_panic(qh_log::panic_report(qh_log::exception_message(e), "qh_ui::run"));
                   }));
  }

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  const Pending pending{signals, stop_listening};
  if (stay == Stay::UntilSignal) {
    signals.async_wait([&](const std::error_code& ec, int) {
      if (!ec) asio::co_spawn(loop, quit(core, pending), asio::detached);
    });
    qh_log::info("[UI] No window yet: waiting for SIGINT or SIGTERM");
  } else {
    asio::co_spawn(loop, quit(core, pending), asio::detached);
  }
  loop.run();
}

}  // namespace qh_ui::detail
