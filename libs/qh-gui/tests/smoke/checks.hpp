// What the smoke program's runs share: printed checks that count failures, and
// waiting on the loop for a condition.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "qh_gui/gui.hpp"
#include "qh_gui/sdl_platform.hpp"

namespace smoke {

struct Checks {
  int failures = 0;
  void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
  }
};

// Waits on the loop until `pred` holds or `limit` passes.
template <class P>
qh_gui::Task<bool> wait_until(qh_gui::App& cx, P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const qh_gui::Instant end = cx.now() + limit;
  while (!pred()) {
    if (cx.now() >= end) co_return false;
    co_await cx.timer(std::chrono::milliseconds(10));
  }
  co_return true;
}

// Runs an application on SDL whose `start` opens its windows and spawns what
// it checks (which quits); prints "<name> passed" or "<name> FAILED". The
// exit status: 0 when every check held, 1 when one failed, 2 without SDL.
inline int run_checked(const char* name, const std::function<void(qh_gui::App&, Checks&)>& start) {
  auto platform = qh_gui::make_sdl_platform();
  if (!platform) {
    std::fprintf(stderr, "cannot start SDL: %s\n", platform.error().c_str());
    return 2;
  }
  Checks checks;
  {
    qh_gui::App application(std::move(*platform));
    application.run([&](qh_gui::App& cx) { start(cx, checks); });
  }
  std::printf("%s %s\n", name, checks.failures == 0 ? "passed" : "FAILED");
  return checks.failures == 0 ? 0 : 1;
}

}  // namespace smoke
