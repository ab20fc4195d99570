// The one thread on which every HTTP client of the process drives libcurl.
//
// curl's sockets and timers are served by a single-threaded io_context: each
// socket event is handled where the readiness arrived, with no hand-over between
// threads, and the consumers (on whatever executor awaits the responses) are woken
// only when there is something for them. The thread starts with the first client
// and lives as long as the process. When the process exits, it first runs what is
// already queued (the aborts of transfers whose consumers went, the clean-up of
// the last clients) and then stops, before curl's TLS library cleans up after
// itself.
#pragma once

#include <asio/any_io_executor.hpp>

namespace qh_http::detail {

// The network thread's executor; the first call starts the thread.
[[nodiscard]] asio::any_io_executor network_executor();

}  // namespace qh_http::detail
