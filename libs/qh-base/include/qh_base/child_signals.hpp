// For a child between fork and exec: the signals back to what a new program
// starts with, whatever the thread that forked had (a launcher started with
// SIGTERM blocked or ignored would otherwise pass that on, and its children
// would outlive it, parent-death signal or not). Async-signal-safe.
//
//   if (::fork() == 0) { qh_base::reset_signals_for_exec(); ... ::execve(...); }
#pragma once

#include <signal.h>

namespace qh_base {

// Every signal's disposition back to its default, and none blocked.
inline void reset_signals_for_exec() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for reserved signals
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace qh_base
