/*
 * Checks that a wrapper around a platform window hands each interface call to the window inside it
 * and runs a callback when it is destroyed. The inner window appends the name of each call to a
 * list owned by the test. The test makes the calls in a fixed order, lets the wrapper go out of
 * scope, then compares the list with the expected names.
 */
#include "forwarding_window.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_gui::Bounds;
using qh_gui::Cursor;

// Records every call it receives, by name.
class RecordingWindow final : public qh_gui::PlatformWindow {
 public:
  explicit RecordingWindow(std::vector<std::string>& calls) : m_calls(calls) {}
  // The comma operator logs the name first, then yields the value to return.
  [[nodiscard]] Bounds bounds() const override { return note("bounds"), Bounds{}; }
  [[nodiscard]] qh_gui::Size content_size() const override { return note("content_size"), qh_gui::Size{}; }
  [[nodiscard]] float scale_factor() const override { return note("scale_factor"), 2.0f; }
  [[nodiscard]] bool is_visible() const override { return note("is_visible"), true; }
  [[nodiscard]] bool is_minimized() const override { return note("is_minimized"), false; }
  void show() override { note("show"); }
  void hide() override { note("hide"); }
  void minimize() override { note("minimize"); }
  void restore() override { note("restore"); }
  void raise() override { note("raise"); }
  void set_always_on_top(bool) override { note("set_always_on_top"); }
  void set_title(std::string_view) override { note("set_title"); }
  void set_drag_regions(std::vector<Bounds>) override { note("set_drag_regions"); }
  void present(const qh_gui::Scene&) override { note("present"); }
  void set_cursor(Cursor) override { note("set_cursor"); }
  void set_mouse_capture(bool) override { note("set_mouse_capture"); }
  void set_text_input(bool, Bounds) override { note("set_text_input"); }

 private:
  // Can be const, as the const getters need, because m_calls is a reference: constness of the
  // window does not reach the vector it refers to.
  void note(const char* name) const { m_calls.emplace_back(name); }
  std::vector<std::string>& m_calls;
};

// A platform window that dropped one of these calls would silently lose the
// cursor, mouse capture or text input (no typing) in real windows.
TEST(ForwardingWindow, PassesEveryCallOnAndReportsItsEnd) {
  // Declared outside the block below, since the window refers to it and it is read after the
  // window is gone.
  std::vector<std::string> calls;
  bool ended = false;
  {
    qh_gui::detail::ForwardingWindow<RecordingWindow> w(std::make_unique<RecordingWindow>(calls),
                                                        [&] { ended = true; });
    // Calling through the base class exercises the virtual overrides, as a caller that knows only
    // the interface would.
    qh_gui::PlatformWindow& p = w;
    (void)p.bounds(), (void)p.content_size();
    EXPECT_EQ(p.scale_factor(), 2.0f);
    (void)p.is_visible(), (void)p.is_minimized();
    p.show(), p.hide(), p.minimize(), p.restore(), p.raise();
    p.set_always_on_top(false);
    p.set_title("t");
    p.set_drag_regions({});
    p.present(qh_gui::Scene{});
    p.set_cursor(Cursor{});
    p.set_mouse_capture(true);
    p.set_text_input(true, Bounds{});
    // Still false after every call, so only the end of the block can set it.
    EXPECT_FALSE(ended);
  }
  EXPECT_TRUE(ended);
  const std::vector<std::string> expected = {
      "bounds", "content_size", "scale_factor", "is_visible", "is_minimized", "show", "hide", "minimize",
      "restore", "raise", "set_always_on_top", "set_title", "set_drag_regions", "present", "set_cursor",
      "set_mouse_capture", "set_text_input"};
  // Compares order and count too, so a call dropped, doubled or sent to the wrong method fails
  // here.
  EXPECT_EQ(calls, expected);
}

}  // namespace

}  // namespace QH_TEST_FILE
