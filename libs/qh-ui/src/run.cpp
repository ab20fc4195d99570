#include <qh_ui/run.hpp>

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <qh_log/log.hpp>
#include <qh_log/panic.hpp>

namespace qh_ui {

namespace {

using namespace std::chrono_literals;

enum class Stay { UntilSignal, QuitAtOnce };

Stay stay_mode() {
  const char* mode = std::getenv("QH_UI_PLACEHOLDER");
  if (mode != nullptr && std::string_view(mode) == "wait") return Stay::UntilSignal;
  if (mode != nullptr && std::string_view(mode) == "exit") return Stay::QuitAtOnce;
  return ::isatty(STDIN_FILENO) == 1 ? Stay::UntilSignal : Stay::QuitAtOnce;
}

asio::awaitable<void> listen_for_show_requests(std::shared_ptr<ShowReceiver> show) {
  for (;;) {
    std::optional<ShowSignal> signal = co_await show->receive();
    if (!signal) co_return;
    qh_log::info("[UI] Show requested");
  }
}

// Asks the core to shut down and waits for it at most 3 s, then ends the loop.
asio::awaitable<void> quit(std::shared_ptr<qh_core::CoreApi> core, asio::io_context& loop) {
  auto done = std::make_shared<qh_core::CommandFuture<void>>(core->request_shutdown(qh_core::ShutdownReason::AppQuit));
  auto timer = std::make_shared<asio::steady_timer>(loop, 3s);
  asio::co_spawn(
      loop,
      [done, timer]() -> asio::awaitable<void> {
        co_await done->get();
        timer->cancel();
      },
      asio::detached);
  std::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  loop.stop();
}

}  // namespace

void run(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
         std::optional<std::string> /*smoke_state*/) {
  asio::io_context loop;
  if (show) {
    asio::co_spawn(loop, listen_for_show_requests(std::make_shared<ShowReceiver>(std::move(*show))), [](std::exception_ptr e) {
      if (e) qh_log::report_panic(qh_log::panic_report(qh_log::exception_message(e), std::source_location::current()));
    });
  }

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  if (stay_mode() == Stay::UntilSignal) {
    signals.async_wait([&](const std::error_code& ec, int) {
      if (!ec) asio::co_spawn(loop, quit(core, loop), asio::detached);
    });
    qh_log::info("[UI] No window yet: waiting for SIGINT or SIGTERM");
  } else {
    asio::co_spawn(loop, quit(core, loop), asio::detached);
  }
  loop.run();
}

}  // namespace qh_ui
