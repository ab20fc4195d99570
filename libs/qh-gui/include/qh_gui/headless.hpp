// The headless platform: windows without a display, a virtual clock, and a
// TestApp that drives the loop deterministically.
//
//   qh_gui::TestApp t;
//   auto task = t->spawn([](qh_gui::App& cx) -> qh_gui::Task<int> {
//     co_await cx.timer(std::chrono::seconds(3));
//     co_return 1;
//   });
//   t.run_until_parked();                      // the task waits on its timer
//   t.advance_clock(std::chrono::seconds(3));  // fires it; task.is_ready()
//
// Time moves only through advance_clock. Work runs in a fixed order: posts
// from other threads, ready tasks, due timers (by deadline, then creation),
// window events and background jobs, the tasks these made ready, then frames
// (none once the application quits). Background jobs run on the
// loop's own thread, one per turn, in the order they were posted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/app.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

class HeadlessPlatform;

struct HeadlessOptions {
  Bounds display{0, 0, 1920, 1080};
  float scale = 1.0f;
  bool prefers_reduced_motion = false;
};

// A window that only records what is done to it.
class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowOptions options, Bounds bounds,
                 std::string app_id, float scale);

  [[nodiscard]] Bounds bounds() const override { return m_bounds; }
  [[nodiscard]] Size content_size() const override { return m_bounds.size(); }
  [[nodiscard]] float scale_factor() const override { return m_scale; }
  [[nodiscard]] bool is_visible() const override { return m_visible; }
  [[nodiscard]] bool is_minimized() const override { return m_minimized; }
  void show() override;
  void hide() override;
  void minimize() override;
  void restore() override;
  void raise() override;
  void set_always_on_top(bool on_top) override { m_always_on_top = on_top; }
  void set_title(std::string_view title) override { m_title = title; }
  void set_drag_regions(std::vector<Bounds> regions) override { m_drag_regions = std::move(regions); }
  void present(const Scene& scene) override;
  void settle() override { ++m_settled; }
  void show_again() override { m_shown_again_after = m_presented; }
  void set_cursor(Cursor cursor) override { m_cursor = cursor; }
  void set_mouse_capture(bool captured) override { m_captured = captured; }
  void set_text_input(bool active, Bounds area) override {
    m_text_input = active;
    m_text_input_area = area;
  }
  [[nodiscard]] std::optional<std::uint64_t> x11_window_id() const override { return m_x11_id; }
  // What x11_window_id answers from now on (nothing at first, as without X11).
  void set_x11_window_id(std::optional<std::uint64_t> id) { m_x11_id = id; }

  [[nodiscard]] Cursor cursor() const { return m_cursor; }
  [[nodiscard]] bool mouse_captured() const { return m_captured; }
  [[nodiscard]] bool text_input_active() const { return m_text_input; }
  // Where the input method's candidates were last asked to open.
  [[nodiscard]] Bounds text_input_area() const { return m_text_input_area; }
  [[nodiscard]] const WindowOptions& options() const { return m_options; }
  [[nodiscard]] const std::string& app_id() const { return m_app_id; }
  [[nodiscard]] const std::string& title() const { return m_title; }
  [[nodiscard]] const std::vector<Bounds>& drag_regions() const { return m_drag_regions; }
  [[nodiscard]] std::uint64_t presented_frames() const { return m_presented; }
  // Frames presented while the window was hidden.
  [[nodiscard]] std::uint64_t presented_while_hidden() const { return m_presented_hidden; }
  // How many times the window settled after drawing nothing for a while.
  [[nodiscard]] std::uint64_t settled_count() const { return m_settled; }
  // How many frames it had presented when it was last asked to show its
  // last frame again (a window over it went); none before that.
  [[nodiscard]] std::optional<std::uint64_t> shown_again_after() const { return m_shown_again_after; }
  [[nodiscard]] std::uint64_t raise_count() const { return m_raised; }
  // Above every other window: a pop-up from its opening, until told otherwise.
  [[nodiscard]] bool always_on_top() const { return m_always_on_top; }
  [[nodiscard]] const Scene& last_scene() const { return m_last_scene; }
  // The window now shows on a display of another scale; it draws again.
  void set_scale_factor(float scale);

 private:
  void changed();

  HeadlessPlatform& m_platform;
  WindowId m_id;
  WindowOptions m_options;
  Bounds m_bounds;
  std::string m_app_id;
  float m_scale;
  std::string m_title;
  bool m_visible;
  bool m_minimized = false;
  std::vector<Bounds> m_drag_regions;
  std::uint64_t m_presented = 0;
  std::uint64_t m_presented_hidden = 0;
  std::uint64_t m_settled = 0;
  std::optional<std::uint64_t> m_shown_again_after;
  std::uint64_t m_raised = 0;
  bool m_always_on_top;
  Scene m_last_scene;
  Cursor m_cursor = Cursor::Arrow;
  bool m_captured = false;
  bool m_text_input = false;
  Bounds m_text_input_area{};
  std::optional<std::uint64_t> m_x11_id;
};

class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(HeadlessOptions options = {});
  ~HeadlessPlatform() override;

  [[nodiscard]] Instant now() const override { return m_now; }
  [[nodiscard]] std::expected<std::unique_ptr<PlatformWindow>, WindowError> open_window(
      WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id) override;
  [[nodiscard]] Bounds primary_display_bounds() const override { return m_options.display; }
  [[nodiscard]] float display_scale() const override { return m_options.scale; }
  [[nodiscard]] bool prefers_reduced_motion() const override { return m_options.prefers_reduced_motion; }
  void set_app_identity(std::string_view id, std::string_view name) override;
  void hide_app() override;
  [[nodiscard]] BackgroundExecutor& background() override { return m_background; }
  void set_glyph_rasterizer(std::shared_ptr<GlyphRasterizer> glyphs) override { m_glyphs = std::move(glyphs); }
  [[nodiscard]] const std::shared_ptr<GlyphRasterizer>& glyph_rasterizer() const { return m_glyphs; }
  [[nodiscard]] std::function<void()> waker() override;
  bool pump_events(PlatformEvents& sink) override;
  void wait_events(std::optional<Instant> deadline, PlatformEvents& sink) override;

  // -- Test controls ---------------------------------------------------------
  void set_now(Instant t) { m_now = t; }
  // The window as the platform holds it; null once it was closed.
  [[nodiscard]] HeadlessWindow* window(WindowId id);
  // Queues a close request as if the user pressed the window's close button.
  void request_close(WindowId id);
  // Queues an input event for the window.
  void simulate_input(WindowId id, InputEvent event);
  // Queues the window's gaining (true) or losing of the keyboard focus.
  void simulate_activation(WindowId id, bool active);
  // Makes the next open_window fail with `message`.
  void fail_next_open(std::string message) { m_fail_next_open = std::move(message); }
  [[nodiscard]] const std::string& app_id() const { return m_app_id; }
  [[nodiscard]] const std::string& app_name() const { return m_app_name; }

  // -- For HeadlessWindow ------------------------------------------------------
  void queue_event(std::function<void(PlatformEvents&)> e) { m_events.push_back(std::move(e)); }
  void forget_window(WindowId id) { m_windows.erase(id); }

 private:
  class Background final : public BackgroundExecutor {
   public:
    void post(std::move_only_function<void()> job) override;
    bool run_one();

   private:
    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_jobs;
  };
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };

  HeadlessOptions m_options;
  Instant m_now;
  std::map<WindowId, HeadlessWindow*> m_windows;
  std::deque<std::function<void(PlatformEvents&)>> m_events;
  Background m_background;
  std::shared_ptr<GlyphRasterizer> m_glyphs;
  std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
  std::optional<std::string> m_fail_next_open;
  std::string m_app_id;
  std::string m_app_name;
};

// An App on the headless platform, driven by the test.
class TestApp {
 public:
  explicit TestApp(HeadlessOptions options = {}, AppOptions app_options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  [[nodiscard]] App& app() { return *m_app; }
  App* operator->() { return m_app.get(); }
  App& operator*() { return *m_app; }
  [[nodiscard]] HeadlessPlatform& platform() { return *m_platform; }

  // Runs all the work that is ready, without moving the clock.
  void run_until_parked();
  // Work that never parks (a view that changes itself on every frame, which
  // the headless loop draws at once) stops after `turns` turns of a
  // run_until_parked instead of spinning: ran_out() tells, and from then on
  // nothing runs any more, so that the test ends on its failure.
  void limit_turns(std::size_t turns) { m_turn_limit = turns; }
  [[nodiscard]] bool ran_out() const { return m_ran_out; }
  // Moves the virtual clock forward by `d`, firing each timer at its own
  // deadline, in order, and running what they wake.
  void advance_clock(Duration d);
  [[nodiscard]] Instant now() const { return m_platform->now(); }

  void simulate_close_request(WindowHandle handle);
  // The window gains (true) or loses the desktop's keyboard focus.
  void simulate_activation(WindowHandle handle, bool active);

  // Simulated input, each delivered and followed by run_until_parked. Frames
  // are drawn first so that the input meets what is on screen.
  void simulate_input(WindowHandle handle, InputEvent event);
  void simulate_mouse_move(WindowHandle handle, Point p, MouseButtons pressed = 0);
  // Press and release of the left button at `p` (a double click with click_count 2).
  void simulate_click(WindowHandle handle, Point p, int click_count = 1);
  // A key name as in input.hpp ("escape", "a", "left") with modifiers.
  void simulate_key(WindowHandle handle, std::string key, Modifiers modifiers = {});
  // Committed text, as after typing on any layout.
  void simulate_text(WindowHandle handle, std::string text);
  // The platform side of a window (null once closed).
  [[nodiscard]] HeadlessWindow* window(WindowHandle handle) { return m_platform->window(handle.id()); }

 private:
  HeadlessPlatform* m_platform;
  std::unique_ptr<App> m_app;
  std::optional<std::size_t> m_turn_limit;
  bool m_ran_out = false;
};

}  // namespace qh_gui
