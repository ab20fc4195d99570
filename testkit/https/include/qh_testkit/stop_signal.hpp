// The stand-in programs (the demo service, the sign-in chain) run until SIGINT or
// SIGTERM.
//
//   qh_testkit::catch_stop_signals();      // before starting: a signal during start-up counts
//   auto service = start_service();
//   qh_testkit::wait_for_stop_signal();    // returns once either signal came
#pragma once

#include <chrono>
#include <csignal>
#include <thread>

namespace qh_testkit {

namespace detail {
inline volatile std::sig_atomic_t g_stop_requested = 0;
inline void on_stop_signal(int) { g_stop_requested = 1; }
}  // namespace detail

inline void catch_stop_signals() {
  std::signal(SIGINT, detail::on_stop_signal);
  std::signal(SIGTERM, detail::on_stop_signal);
}

// Catches the signals if not done yet, then waits for one.
inline void wait_for_stop_signal(std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  catch_stop_signals();
  while (detail::g_stop_requested == 0) std::this_thread::sleep_for(poll);
}

}  // namespace qh_testkit
