// Windows: frames on demand, close requests, on-screen changes, keyed state.
#include "qh_gui/window.hpp"

#include <algorithm>

#include "qh_gui/layout.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/services.hpp"

namespace qh_gui {

Window::Window(App& app, WindowId id, WindowOptions options, std::unique_ptr<PlatformWindow> platform)
    : m_app(app), m_id(id), m_options(std::move(options)), m_platform(std::move(platform)) {
  m_on_screen = is_on_screen();
}

Window::~Window() {
  if (m_frame_timer) m_app.executor().cancel_timer(*m_frame_timer);
  if (m_tooltip_timer) m_app.executor().cancel_timer(*m_tooltip_timer);
}

Bounds Window::bounds() const { return m_platform->bounds(); }
Size Window::viewport_size() const { return m_platform->content_size(); }
float Window::scale_factor() const { return m_platform->scale_factor(); }
bool Window::is_visible() const { return m_platform->is_visible(); }
bool Window::is_minimized() const { return m_platform->is_minimized(); }

void Window::show() { m_platform->show(); }
void Window::hide() { m_platform->hide(); }
void Window::minimize() { m_platform->minimize(); }
void Window::restore() { m_platform->restore(); }
void Window::raise() { m_platform->raise(); }
void Window::set_title(std::string_view title) { m_platform->set_title(title); }
void Window::set_drag_regions(std::vector<Bounds> regions) { m_platform->set_drag_regions(std::move(regions)); }
void Window::remove() { m_removed = true; }

void Window::refresh() { m_dirty = true; }

void Window::request_animation_frame() {
  if (m_frame_timer) return;
  Instant due = m_app.now();
  if (m_last_frame) due = std::max(due, *m_last_frame + kAnimationFrameInterval);
  m_frame_timer = m_app.executor().add_timer(due, [this] {
    m_frame_timer.reset();
    m_dirty = true;
  });
}

void Window::on_next_frame(std::function<void(Window&, App&)> f) { m_next_frame.push_back(std::move(f)); }

void Window::on_close_request(std::function<CloseDecision(Window&, App&)> f) { m_close_handler = std::move(f); }

void Window::on_screen_changed(std::function<void(Window&, App&, bool)> f) {
  m_screen_observers.push_back(std::move(f));
}

void Window::close_requested() {
  CloseDecision decision = CloseDecision::Close;
  if (m_close_handler) {
    m_app.begin_update();
    decision = m_close_handler(*this, m_app);
    m_app.end_update();
  }
  if (decision == CloseDecision::Close) remove();
}

void Window::platform_state_changed() {
  const bool now_on_screen = is_on_screen();
  if (now_on_screen == m_on_screen) return;
  m_on_screen = now_on_screen;
  if (now_on_screen) m_dirty = true;
  auto observers = m_screen_observers;
  m_app.begin_update();
  for (auto& f : observers) f(*this, m_app, now_on_screen);
  m_app.end_update();
}

bool Window::draw_if_needed() {
  if (!m_dirty || !m_root.valid() || !is_on_screen()) return false;
  m_dirty = false;
  m_app.begin_update();
  m_frame_deps.clear();
  m_frame_deps.insert(m_root.entity_id());
  m_keyed_used.clear();
  auto frame = std::make_shared<Frame>();
  frame->root = m_root.render(*this, m_app);
  if (m_tooltip && m_tooltip->shown && m_tooltip->build) {
    frame->root.child(deferred(div().absolute().left(px(m_tooltip->at.x)).top(px(m_tooltip->at.y + 18))
                                   .child(m_tooltip->build())));
  }
  m_scene.clear();
  const Size size = viewport_size();
  ElementServices* services = m_app.try_global<ElementServices>();
  frame->layout = compute_layout(frame->root, size, services != nullptr ? services->text.get() : nullptr);
  frame->order = paint_layout(frame->layout, m_scene, *this, services != nullptr ? services->images.get() : nullptr,
                              PaintOptions{.mouse = m_mouse, .scale = scale_factor()});
  m_frame = std::move(frame);
  m_platform->present(m_scene);
  ++m_frames;
  m_last_frame = m_app.now();
  m_deps = m_frame_deps;
  std::erase_if(m_keyed, [this](const auto& kv) { return !m_keyed_used.contains(kv.first); });
  // A frame asked for during this one waits for the animation pace.
  if (m_frame_timer) {
    m_app.executor().cancel_timer(*m_frame_timer);
    m_frame_timer.reset();
    request_animation_frame();
  }
  auto callbacks = std::exchange(m_next_frame, {});
  for (auto& f : callbacks) f(*this, m_app);
  m_app.end_update();
  return true;
}

}  // namespace qh_gui
