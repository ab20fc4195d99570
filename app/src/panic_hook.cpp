#include "panic_hook.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <qh_log/error_line.hpp>
#include <qh_log/panic.hpp>

namespace quendarholm_launcher {

namespace {

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminate_reported{false};

struct FatalSignal {
  int number;
  const char* report;
  struct sigaction previous;
};

FatalSignal g_signals[] = {
    {SIGSEGV, "[App] Panic: fatal signal SIGSEGV (invalid memory access)", {}},
    {SIGBUS, "[App] Panic: fatal signal SIGBUS (bus error)", {}},
    {SIGABRT, "[App] Panic: fatal signal SIGABRT (abort)", {}},
};

// Room to report a stack overflow of the main thread.
alignas(16) char g_alt_stack[64 * 1024];

[[noreturn]] void on_terminate() {
  g_terminate_reported = true;
  qh_log::report_panic(
      qh_log::panic_report(qh_log::exception_message(std::current_exception()), "<unknown location>"));
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Only async-signal-safe calls from here on.
void on_fatal_signal(int number, siginfo_t*, void*) {
  for (FatalSignal& s : g_signals) {
    if (s.number != number) continue;
    // abort() after a reported terminate is the same panic: one line is enough.
    if (!(number == SIGABRT && g_terminate_reported.load())) qh_log::write_error_line_signal_safe(s.report);
    // Back to the previous handler (or the default action); the raised signal
    // is delivered to it as soon as this handler returns.
    ::sigaction(number, &s.previous, nullptr);
    ::raise(number);
    return;
  }
}

}  // namespace

void install_panic_hook() {
  g_previous_terminate = std::set_terminate(on_terminate);

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);

  for (FatalSignal& s : g_signals) {
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(s.number, &action, &s.previous);
  }
}

}  // namespace quendarholm_launcher
