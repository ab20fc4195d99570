// Windows: frames on demand, close requests, on-screen changes, keyed state.
#include "qh_gui/window.hpp"

#include <algorithm>

#include "qh_gui/layout.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/services.hpp"

namespace qh_gui {

namespace {
// A tooltip's place: this far below the pointer, or this far above it.
constexpr float kTooltipOffset = 18;
constexpr float kTooltipGap = 4;
}  // namespace

Window::Window(App& app, WindowId id, WindowOptions options, std::unique_ptr<PlatformWindow> platform)
    : m_app(app), m_id(id), m_options(std::move(options)), m_platform(std::move(platform)) {
  m_show_pending = m_options.show && m_options.show_with_first_frame;
  m_on_screen = is_on_screen();
}

void Window::show_with_first_frame() {
  if (!m_show_pending) return;
  m_show_pending = false;
  m_platform->show();
  if (m_options.focus) m_platform->raise();
  // The frame was drawn while the window was not on the screen: shown again,
  // whole, now that it is.
  m_platform->present(m_scene);
}

Window::~Window() {
  if (m_frame_timer) m_app.executor().cancel_timer(*m_frame_timer);
  if (m_settle_timer) m_app.executor().cancel_timer(*m_settle_timer);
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
void Window::set_always_on_top(bool on_top) { m_platform->set_always_on_top(on_top); }
void Window::set_title(std::string_view title) { m_platform->set_title(title); }
void Window::set_drag_regions(std::vector<Bounds> regions) { m_platform->set_drag_regions(std::move(regions)); }
void Window::remove() { m_removed = true; }

void Window::refresh() { m_dirty = true; }

void Window::uncovered() {
  if (!m_removed) m_platform->show_again();
}

void Window::repaint() { m_repaint = true; }

void Window::request_animation_frame() {
  if (m_frame_timer) return;
  // A frame that overran its slot is followed at once, never by a burst.
  Instant due = m_app.now();
  if (m_frame_slot) due = std::max(due, *m_frame_slot + kAnimationFrameInterval);
  m_frame_timer = m_app.executor().add_timer(due, [this, due] {
    m_frame_timer.reset();
    m_timer_due = due;
    m_dirty = true;
  });
}

void Window::presented() {
  m_last_present = m_app.now();
  if (!m_settle_timer) arm_settle_timer(m_last_present + kSettleAfter);
}

// One timer at a time: when it comes due after a later frame, it is set
// again from that frame's time.
void Window::arm_settle_timer(Instant due) {
  m_settle_timer = m_app.executor().add_timer(due, [this, due] {
    m_settle_timer.reset();
    if (m_last_present + kSettleAfter > due) {
      arm_settle_timer(m_last_present + kSettleAfter);
    } else {
      m_platform->settle();
    }
  });
}

void Window::on_next_frame(std::function<void(Window&, App&)> f) { m_next_frame.push_back(std::move(f)); }

void Window::on_close_request(std::function<CloseDecision(Window&, App&)> f) { m_close_handler = std::move(f); }

void Window::on_screen_changed(std::function<void(Window&, App&, bool)> f) {
  m_screen_observers.push_back(std::move(f));
}

void Window::on_activation_changed(std::function<void(Window&, App&, bool)> f) {
  m_activation_observers.push_back(std::move(f));
}

void Window::activation_changed(bool active) {
  if (active == m_active) return;
  m_active = active;
  auto observers = m_activation_observers;
  m_app.begin_update();
  for (auto& f : observers) f(*this, m_app, active);
  m_app.end_update();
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

bool Window::keep_tooltip_inside(Frame& frame, Size size) const {
  if (!m_tooltip || !m_tooltip->shown || !m_tooltip->build || frame.root.children().empty()) return false;
  Element& holder = frame.root.children().back();
  const LayoutBox* box = nullptr;
  for (const LayoutBox& b : frame.layout.boxes)
    if (b.element == &holder) box = &b;
  if (box == nullptr) return false;
  const Bounds b = box->bounds;
  // Laid out first at the window's left edge, no wider than the window (so
  // that a long tooltip wraps at the window's width), then moved under the
  // pointer as far as it fits.
  float x = std::min(m_tooltip->at.x, std::max(0.0f, size.width - b.width)), y = b.y;
  // Above the pointer when there is no room below it.
  if (y + b.height > size.height) y = std::max(0.0f, m_tooltip->at.y - b.height - kTooltipGap);
  if (x == b.x && y == b.y) return false;
  holder.left(px(x)).top(px(y));
  return true;
}

void Window::index_frame(Frame& frame) {
  const auto& boxes = frame.layout.boxes;
  frame.keys.resize(boxes.size());
  std::vector<std::size_t> children_seen(boxes.size() + 1, 0);  // the last slot counts roots
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const int parent = boxes[i].parent;
    const std::size_t ordinal = children_seen[parent < 0 ? boxes.size() : static_cast<std::size_t>(parent)]++;
    const ElementId& id = boxes[i].element->element_id();
    frame.keys[i] = !id.empty() ? std::string(id)
                                : (parent < 0 ? std::string() : frame.keys[static_cast<std::size_t>(parent)]) + "/" +
                                      std::to_string(ordinal);
  }
}

void Window::find_modal(Frame& frame) {
  frame.last_hits.reset();  // the paint order changed with it
  frame.modal.reset();
  for (std::size_t i : frame.order)
    if (frame.layout.boxes[i].element->is_modal()) frame.modal = i;
}

PaintOptions Window::paint_options(const Frame& frame) const {
  PaintOptions o{.mouse = m_mouse, .scale = scale_factor()};
  // Hover as the listeners see it: nothing beneath an occluding element or a
  // modal layer (frame.order and frame.modal are the frame's as painted).
  if (m_mouse) {
    std::vector<bool> under(frame.layout.boxes.size(), false);
    for (std::size_t i : hits(frame, *m_mouse, true)) under[i] = true;
    o.hovered = [under = std::move(under)](std::size_t i) { return under[i]; };
  }
  if (!m_active_keys.empty())
    o.pressed = [this, &frame](std::size_t i) { return m_active_keys.contains(frame.keys[i]); };
  return o;
}

bool Window::draw_if_needed() {
  if ((!m_dirty && !m_repaint) || !m_root.valid() || !is_on_screen()) return false;
  m_frame_slot = m_timer_due.value_or(m_app.now());
  m_timer_due.reset();
  if (!m_dirty && m_frame) return repaint_frame();
  m_dirty = false;
  m_repaint = false;
  m_app.begin_update();
  m_frame_deps.clear();
  m_frame_deps.insert(m_root.entity_id());
  m_keyed_used.clear();
  auto frame = std::make_shared<Frame>();
  frame->root = m_root.render(*this, m_app);
  if (m_tooltip && m_tooltip->shown && m_tooltip->build) {
    frame->root.child(deferred(div().absolute().left(px(0)).top(px(m_tooltip->at.y + kTooltipOffset))
                                   .max_w(px(viewport_size().width)).child(m_tooltip->build())));
  }
  m_scene.clear();
  const Size size = viewport_size();
  ElementServices* services = m_app.try_global<ElementServices>();
  TextEngine* text = services != nullptr ? services->text.get() : nullptr;
  frame->layout = compute_layout(frame->root, size, text, m_layout_cache);
  if (keep_tooltip_inside(*frame, size)) frame->layout = compute_layout(frame->root, size, text, m_layout_cache);
  ++m_layouts;
  for (std::size_t i = 0; i < frame->layout.boxes.size(); ++i)
    if (frame->layout.boxes[i].element->is_drag_region()) frame->drag_boxes.push_back(i);
  update_drag_regions(*frame);
  index_frame(*frame);
  frame->order = paint_order(frame->layout);
  find_modal(*frame);
  frame->order = paint_layout(frame->layout, m_scene, *this, services != nullptr ? services->images.get() : nullptr,
                              paint_options(*frame));
  find_modal(*frame);
  m_frame = std::move(frame);
  m_platform->present(m_scene);
  show_with_first_frame();
  presented();
  ++m_frames;
  m_deps = m_frame_deps;
  std::erase_if(m_keyed, [this](const auto& kv) { return !m_keyed_used.contains(kv.first); });
  // A frame asked for during this one waits for the animation pace.
  if (m_frame_timer) {
    m_app.executor().cancel_timer(*m_frame_timer);
    m_frame_timer.reset();
    request_animation_frame();
  }
  pointer_over_new_frame();
  auto callbacks = std::exchange(m_next_frame, {});
  for (auto& f : callbacks) f(*this, m_app);
  m_app.end_update();
  return true;
}

bool Window::repaint_frame() {
  m_repaint = false;
  m_app.begin_update();
  // The frame is kept alive while painting: listeners may replace m_frame.
  const std::shared_ptr<Frame> frame = m_frame;
  ElementServices* services = m_app.try_global<ElementServices>();
  m_scene.clear();
  frame->order = paint_layout(frame->layout, m_scene, *this, services != nullptr ? services->images.get() : nullptr,
                              paint_options(*frame));
  find_modal(*frame);
  m_platform->present(m_scene);
  presented();
  ++m_frames;
  auto callbacks = std::exchange(m_next_frame, {});
  for (auto& f : callbacks) f(*this, m_app);
  m_app.end_update();
  return true;
}

}  // namespace qh_gui
