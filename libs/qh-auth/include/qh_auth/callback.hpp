// The wait for the browser's return from the Microsoft sign-in page: a small
// HTTP listener on 127.0.0.1 that answers the one redirect carrying the
// authorisation code (or the provider's error) with a Russian page.
//
//   auto listener = qh_auth::service::CallbackListener::bind_loopback();   // 127.0.0.1:0
//   if (!listener) fail(listener.error());
//   const auto port = listener->port();     // redirect address "http://localhost:" + port
//   auto outcome = co_await wait_for_oauth_callback(std::move(*listener), port, 30s, store.cancel_flag->token());
//   // Code{code, state} / Denied{"access_denied"} / Failed{"Cancelled" | "Timeout waiting for OAuth callback" | ...}
//
// The wait is a coroutine on the runtime: an acceptor and one coroutine per
// connection, each under a watchdog (the time for its request head, then for
// its answer and what follows it), so that a silent, trickling or oversized
// connection delays neither another connection's callback nor the end of the
// wait. The cancellation token and the time limit end the wait at once. Once
// the outcome is known the listening socket is closed first, so nothing more
// is served. Every socket is close-on-exec; nothing about a request is logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include <qh_auth/error.hpp>
#include <qh_base/fd.hpp>
#include <qh_rt/cancel.hpp>

namespace qh_auth::service {

// The listening socket of one sign-in, bound to 127.0.0.1 only.
class CallbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses and listens; the error is a
  // Listener error with the system's text.
  [[nodiscard]] static std::expected<CallbackListener, AuthError> bind_loopback();

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] int fd() const { return m_fd.get(); }
  // Stops listening: connections still waiting in the backlog are refused.
  void close() { m_fd.reset(); }
  // Hands the listening socket over (to the wait's acceptor).
  [[nodiscard]] qh_base::UniqueFd take() && { return std::move(m_fd); }

 private:
  CallbackListener(qh_base::UniqueFd fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}
  qh_base::UniqueFd m_fd;
  std::uint16_t m_port = 0;
};

struct CallbackOutcome {
  // A request carried a non-empty "code"; state is empty when it had none.
  struct Code {
    std::string code;
    std::string state;
  };
  // No usable code but a non-empty "error": the provider's text, decoded, unescaped.
  struct Denied {
    std::string error;
  };
  // Cancelled ("Cancelled"), TimedOut ("Timeout waiting for OAuth callback")
  // or Listener (the listener's error text).
  struct Failed {
    AuthError error;
  };
  std::variant<Code, Denied, Failed> kind;
};

// Bounds of the listener; the defaults are the launcher's.
struct ListenerLimits {
  // A connection must deliver its request head within this time of being accepted
  // (a browser sends it at once; an idle connection is let go soon).
  std::chrono::milliseconds read_deadline{5'000};
  // A longer request head gets "Bad Request" and the connection is closed.
  std::size_t max_head_bytes = 16 * 1024;
  // After answering, what the client still sends is read and dropped for at most
  // this long (and this many bytes), so that closing does not reset the answer away.
  std::chrono::milliseconds drain_time{500};
  std::size_t max_drain_bytes = 256 * 1024;
  // Connections served at once. A newcomer beyond it closes the oldest connection
  // that has not sent its whole request head (a part of it, a request line alone,
  // counts as none); one that has is never closed for room, and when all have,
  // the newcomer is.
  std::size_t max_connections = 32;
};

// Serves listener on the calling coroutine's executor (which must run one
// handler at a time: the strand of every coroutine qh_rt starts, or an
// io_context with one thread) until a request carries a code or a provider
// error, cancel is cancelled, time_limit has passed since the start, or the
// listener fails. Requests with neither (a site icon, say)
// get 400 "Bad Request" and the wait goes on. With a code or an error, it
// returns once that answer is sent (within the limits' drain time). The
// listener and every connection are closed when this returns.
[[nodiscard]] asio::awaitable<CallbackOutcome> wait_for_oauth_callback(CallbackListener listener,
                                                                       std::uint16_t port,
                                                                       std::chrono::milliseconds time_limit,
                                                                       qh_rt::CancellationToken cancel,
                                                                       ListenerLimits limits = {});

// The page the browser gets: the success page, or the error page showing the
// provider's error text HTML-escaped.
[[nodiscard]] std::string success_page();
[[nodiscard]] std::string error_page(std::string_view provider_error);

}  // namespace qh_auth::service
