// The launcher's panic hook: reports a std::terminate and the fatal signals
// SIGSEGV, SIGBUS and SIGABRT in the day's log file before the previous
// handler (or the default action) ends the process.
//
//   qh_log::LogGuard log = qh_log::init(...);
//   quendarholm_launcher::install_panic_hook();
#pragma once

namespace quendarholm_launcher {

// Installs the terminate handler and the signal handlers, keeping the ones
// installed before; each is called after the report. Call once, after logging.
void install_panic_hook();

}  // namespace quendarholm_launcher
