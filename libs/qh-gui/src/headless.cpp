// The headless platform and the TestApp driver.
#include "qh_gui/headless.hpp"

#include "forwarding_window.hpp"

#include <chrono>

namespace qh_gui {

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowOptions options, Bounds bounds,
                               std::string app_id, float scale)
    : m_platform(platform),
      m_id(id),
      m_options(std::move(options)),
      m_bounds(bounds),
      m_app_id(std::move(app_id)),
      m_scale(scale),
      m_title(m_options.titlebar ? m_options.titlebar->title : std::string()),
      m_visible(m_options.show),
      m_always_on_top(m_options.kind == WindowKind::PopUp) {}

void HeadlessWindow::changed() {
  const WindowId id = m_id;
  m_platform.queue_event([id](PlatformEvents& s) { s.window_state_changed(id); });
}

void HeadlessWindow::set_scale_factor(float scale) {
  m_scale = scale;
  const WindowId id = m_id;
  m_platform.queue_event([id](PlatformEvents& s) { s.window_exposed(id); });
}

void HeadlessWindow::show() {
  if (m_visible) return;
  m_visible = true;
  changed();
}
void HeadlessWindow::hide() {
  if (!m_visible) return;
  m_visible = false;
  changed();
}
void HeadlessWindow::minimize() {
  if (m_minimized) return;
  m_minimized = true;
  changed();
}
void HeadlessWindow::restore() {
  if (!m_minimized && m_visible) return;
  m_minimized = false;
  m_visible = true;
  changed();
}
void HeadlessWindow::raise() { ++m_raised; }

void HeadlessWindow::present(const Scene& scene) {
  ++m_presented;
  if (!m_visible) ++m_presented_hidden;
  m_last_scene = scene;
}

HeadlessPlatform::HeadlessPlatform(HeadlessOptions options)
    : m_options(options), m_now(Instant{} + std::chrono::hours(1)) {}

HeadlessPlatform::~HeadlessPlatform() = default;

std::expected<std::unique_ptr<PlatformWindow>, WindowError> HeadlessPlatform::open_window(
    WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id) {
  if (m_fail_next_open) {
    std::string message = std::move(*m_fail_next_open);
    m_fail_next_open.reset();
    return std::unexpected(WindowError{WindowErrorKind::Platform, std::move(message)});
  }
  auto w = std::make_unique<HeadlessWindow>(*this, id, options, bounds, std::string(app_id), m_options.scale);
  m_windows[id] = w.get();
  return std::make_unique<detail::ForwardingWindow<HeadlessWindow>>(std::move(w), [this, id] { forget_window(id); });
}

HeadlessWindow* HeadlessPlatform::window(WindowId id) {
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : it->second;
}

void HeadlessPlatform::request_close(WindowId id) {
  queue_event([id](PlatformEvents& s) { s.window_close_requested(id); });
}

void HeadlessPlatform::simulate_activation(WindowId id, bool active) {
  queue_event([id, active](PlatformEvents& s) { s.window_activation_changed(id, active); });
}

void HeadlessPlatform::simulate_input(WindowId id, InputEvent event) {
  queue_event([id, event = std::move(event)](PlatformEvents& s) { s.window_input(id, event); });
}

void HeadlessPlatform::set_app_identity(std::string_view id, std::string_view name) {
  m_app_id = id;
  m_app_name = name;
}

void HeadlessPlatform::hide_app() {
  for (auto& [id, w] : m_windows) w->hide();
}

std::function<void()> HeadlessPlatform::waker() {
  return [wake = m_wake] {
    {
      std::lock_guard lock(wake->mutex);
      wake->woken = true;
    }
    wake->cv.notify_all();
  };
}

bool HeadlessPlatform::pump_events(PlatformEvents& sink) {
  bool ran = false;
  while (!m_events.empty()) {
    auto e = std::move(m_events.front());
    m_events.pop_front();
    e(sink);
    ran = true;
  }
  ran |= m_background.run_one();
  return ran;
}

void HeadlessPlatform::wait_events(std::optional<Instant> deadline, PlatformEvents& sink) {
  if (deadline) {
    // Virtual time: nothing else can happen before the deadline.
    if (*deadline > m_now) m_now = *deadline;
  } else {
    std::unique_lock lock(m_wake->mutex);
    m_wake->cv.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_wake->woken; });
    m_wake->woken = false;
  }
  (void)pump_events(sink);
}

void HeadlessPlatform::Background::post(std::move_only_function<void()> job) {
  std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
}

bool HeadlessPlatform::Background::run_one() {
  std::move_only_function<void()> job;
  {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty()) return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
  return true;
}

TestApp::TestApp(HeadlessOptions options, AppOptions app_options) {
  auto platform = std::make_unique<HeadlessPlatform>(options);
  m_platform = platform.get();
  m_app = std::make_unique<App>(std::move(platform), app_options);
}

TestApp::~TestApp() = default;

void TestApp::run_until_parked() {
  if (m_ran_out) return;
  for (std::size_t turns = 0; m_app->run_turn(); ++turns) {
    if (m_turn_limit && turns >= *m_turn_limit) {
      m_ran_out = true;
      return;
    }
  }
}

void TestApp::advance_clock(Duration d) {
  const Instant target = m_platform->now() + d;
  run_until_parked();
  while (!m_ran_out) {
    auto next = m_app->executor().next_deadline();
    if (!next || *next > target) break;
    if (*next > m_platform->now()) m_platform->set_now(*next);
    run_until_parked();
  }
  m_platform->set_now(target);
  run_until_parked();
}

void TestApp::simulate_close_request(WindowHandle handle) {
  m_platform->request_close(handle.id());
  run_until_parked();
}

void TestApp::simulate_activation(WindowHandle handle, bool active) {
  m_platform->simulate_activation(handle.id(), active);
  run_until_parked();
}

void TestApp::simulate_input(WindowHandle handle, InputEvent event) {
  run_until_parked();
  m_platform->simulate_input(handle.id(), std::move(event));
  run_until_parked();
}

void TestApp::simulate_mouse_move(WindowHandle handle, Point p, MouseButtons pressed) {
  simulate_input(handle, MouseMoveEvent{.position = p, .pressed = pressed});
}

void TestApp::simulate_click(WindowHandle handle, Point p, int click_count) {
  simulate_mouse_move(handle, p);
  simulate_input(handle, MouseDownEvent{.position = p, .button = MouseButton::Left, .click_count = click_count});
  simulate_input(handle, MouseUpEvent{.position = p, .button = MouseButton::Left});
}

void TestApp::simulate_key(WindowHandle handle, std::string key, Modifiers modifiers) {
  simulate_input(handle, KeyDownEvent{.key = std::move(key), .modifiers = modifiers});
}

void TestApp::simulate_text(WindowHandle handle, std::string text) {
  simulate_input(handle, TextInputEvent{.text = std::move(text)});
}

}  // namespace qh_gui
