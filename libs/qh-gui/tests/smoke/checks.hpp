// What the smoke program's runs share: printed checks that count failures, and
// waiting on the loop for a condition.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "qh_gui/gui.hpp"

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

}  // namespace smoke
