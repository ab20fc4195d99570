// What a native dialog (a message box, a picker) tells the main thread from
// its own thread: whether a window of it is on screen (shown_on), and its
// end, once (DialogEnd): when now() is called from the dialog's callback, or when the
// callback is dropped without running (the dialog counts as closed then).
// The dialog stays counted until then, even if the task awaiting it was
// dropped. Once the application is gone the end is dropped with its jobs.
//
//   done = [end = DialogEnd(cx.main_thread(), [](App& app) { ... })]() mutable { end.now(); };
//   boxes.show(request, std::move(done), shown_on(cx.main_thread(), dialog));
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "qh_gui/app.hpp"

namespace qh_gui::detail {

class DialogEnd {
 public:
  DialogEnd(MainThread main, std::move_only_function<void(App&)> on_end)
      : m_main(std::move(main)), m_on_end(std::move(on_end)) {}
  DialogEnd(DialogEnd&& other) noexcept
      : m_main(other.m_main), m_on_end(std::move(other.m_on_end)), m_pending(std::exchange(other.m_pending, false)) {}
  DialogEnd& operator=(DialogEnd&&) = delete;
  ~DialogEnd() { now(); }

  void now() {
    if (std::exchange(m_pending, false)) m_main.post(std::move(m_on_end));
  }

 private:
  MainThread m_main;
  std::move_only_function<void(App&)> m_on_end;
  bool m_pending = true;
};

// The dialog's `shown` report: App::native_dialog_shown on the main thread.
inline std::function<void(bool)> shown_on(MainThread main, std::uint64_t dialog) {
  return [main = std::move(main), dialog](bool shown) {
    (void)main.post([dialog, shown](App& app) { app.native_dialog_shown(dialog, shown); });
  };
}

}  // namespace qh_gui::detail
