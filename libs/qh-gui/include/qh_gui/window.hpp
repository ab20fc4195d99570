// Windows as the application sees them: the object a view draws into, with
// its close-request handler, on-screen observers, next-frame callbacks and
// per-element state.
//
//   auto handle = cx.open_window(options, [](qh_gui::Window& w, qh_gui::App& cx) {
//     w.on_close_request([](qh_gui::Window&, qh_gui::App& cx) {
//       cx.quit();
//       return qh_gui::CloseDecision::Keep;      // the window stays until the end
//     });
//     w.on_screen_changed([](qh_gui::Window&, qh_gui::App&, bool on_screen) { ... });
//     return qh_gui::AnyView(root);
//   });
//   (void)cx.update_window(*handle, [](qh_gui::Window& w, qh_gui::App&) { w.minimize(); });
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <utility>
#include <vector>

#include "qh_gui/app.hpp"
#include "qh_gui/element.hpp"
#include "qh_gui/layout.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/view.hpp"

namespace qh_gui {

// The pace of frames asked for with request_animation_frame (60 per second).
inline constexpr Duration kAnimationFrameInterval = std::chrono::microseconds(16'667);
// How long a window draws nothing before it settles (PlatformWindow::settle).
inline constexpr Duration kSettleAfter = std::chrono::seconds(2);

// Names a window; stays valid (and harmless) after the window is removed.
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(WindowId id) : m_id(id) {}
  [[nodiscard]] WindowId id() const { return m_id; }

  // `f(Window&, App&)` on the live window, else the error "window not found".
  template <class F>
  auto update(App& cx, F&& f) const {
    return cx.update_window(*this, std::forward<F>(f));
  }

  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;

 private:
  WindowId m_id = 0;
};

class Window {
 public:
  Window(App& app, WindowId id, WindowOptions options, std::unique_ptr<PlatformWindow> platform);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] WindowId id() const { return m_id; }
  [[nodiscard]] WindowHandle handle() const { return WindowHandle(m_id); }
  [[nodiscard]] const WindowOptions& options() const { return m_options; }
  [[nodiscard]] App& app() const { return m_app; }

  // Outer bounds on the screen, logical pixels.
  [[nodiscard]] Bounds bounds() const;
  [[nodiscard]] Size viewport_size() const;
  [[nodiscard]] float scale_factor() const;
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool is_minimized() const;
  // Visible and not minimised.
  // Also while it waits to be shown with its first frame (it draws that frame).
  [[nodiscard]] bool is_on_screen() const { return (is_visible() || m_show_pending) && !is_minimized(); }

  void show();
  void hide();
  void minimize();
  void restore();
  // Brings the window to the front and focuses it (activation).
  void raise();
  // Above every other window, or stacked as a normal one. A pop-up opens on
  // top; the message boxes make pop-ups stand aside while they are open
  // (show_message_box in native.hpp).
  void set_always_on_top(bool on_top);
  void set_title(std::string_view title);
  void set_drag_regions(std::vector<Bounds> regions);
  // Closes the window at the end of the current turn of the loop.
  void remove();
  [[nodiscard]] bool is_removed() const { return m_removed; }

  // Draws one more frame at the animation pace after the current one.
  void request_animation_frame();
  // Draws a frame on the next turn.
  void refresh();
  // Paints the last frame again on the next turn, without rendering the views
  // or laying out: for changes that only paint differently (hover, pressed
  // and focus styles). A refresh asked for as well wins.
  void repaint();
  // `f` runs once, right after the window's next frame is drawn.
  void on_next_frame(std::function<void(Window&, App&)> f);
  // Asked when the user or the system asks to close the window; without a
  // handler the window closes.
  void on_close_request(std::function<CloseDecision(Window&, App&)> f);
  // `f(window, app, on_screen)` whenever the window turns from on screen to
  // minimised or invisible, or back.
  void on_screen_changed(std::function<void(Window&, App&, bool)> f);
  // `f(window, app, active)` whenever the window gains or loses the
  // desktop's keyboard focus (another window of this or another program
  // taking it counts as losing it).
  void on_activation_changed(std::function<void(Window&, App&, bool)> f);
  [[nodiscard]] bool is_active() const { return m_active; }

  [[nodiscard]] const AnyView& root_view() const { return m_root; }
  template <class V>
  [[nodiscard]] std::optional<Entity<V>> root() const {
    return m_root.downcast<V>();
  }

  // Makes the window draw again when `id` notifies (views drawn into this
  // frame register here; the root view always does).
  void track(EntityId id) { m_frame_deps.insert(id); }
  [[nodiscard]] bool depends_on(EntityId id) const { return m_deps.contains(id); }

  // State kept per element id across frames; created with `init()` on first
  // use, dropped after a frame that did not ask for it.
  template <class T, class F>
  T& keyed_state(const ElementId& id, F&& init) {
    m_keyed_used.insert(id);
    auto it = m_keyed.find(id);
    if (it == m_keyed.end() || it->second.first != std::type_index(typeid(T))) {
      auto value = std::make_shared<T>(std::forward<F>(init)());
      it = m_keyed.insert_or_assign(id, std::make_pair(std::type_index(typeid(T)), std::shared_ptr<void>(value)))
               .first;
    }
    return *static_cast<T*>(it->second.second.get());
  }

  // -- Focus and input -------------------------------------------------------
  // A new focus target, for Element::track_focus.
  [[nodiscard]] FocusHandle focus_handle() { return FocusHandle(++m_next_focus); }
  // Moves the focus (blur and focus listeners run; key events go there).
  void focus(const FocusHandle& handle);
  void blur();
  [[nodiscard]] bool is_focused(const FocusHandle& handle) const { return handle.valid() && handle.id() == m_focused; }
  [[nodiscard]] std::optional<Point> mouse_position() const { return m_mouse; }
  [[nodiscard]] MouseButtons pressed_buttons() const { return m_pressed; }
  // Delivers one input event to the last frame's elements.
  void dispatch_input(const InputEvent& event);
  // Where the focused text input's caret is (window coordinates), for the
  // input method's candidate window; nothing while no text input has the focus.
  void set_text_input_area(Bounds area);

  // Frames drawn so far.
  [[nodiscard]] std::uint64_t frame_count() const { return m_frames; }
  // Frames that rendered the views and laid them out (the others repainted).
  [[nodiscard]] std::uint64_t layout_count() const { return m_layouts; }
  // What the last layout reused and computed.
  [[nodiscard]] LayoutCache::Stats layout_stats() const { return m_layout_cache.last_stats(); }
  [[nodiscard]] const Scene& last_scene() const { return m_scene; }
  // Where the last frame laid out the element with `id`.
  [[nodiscard]] std::optional<Bounds> element_bounds(std::string_view id) const {
    return m_frame ? m_frame->layout.bounds_of(id) : std::nullopt;
  }
  // The last frame's layout (empty before the first frame).
  [[nodiscard]] const LayoutResult* last_layout() const { return m_frame ? &m_frame->layout : nullptr; }
  [[nodiscard]] bool needs_frame() const { return m_dirty || m_repaint; }
  [[nodiscard]] PlatformWindow& platform_window() { return *m_platform; }

  // -- Driven by the application -------------------------------------------
  void set_root(AnyView root) { m_root = std::move(root); }
  void mark_dirty() { m_dirty = true; }
  // Draws a frame when one is due and the window is on screen; true if drawn.
  bool draw_if_needed();
  void close_requested();
  void platform_state_changed();
  void activation_changed(bool active);
  // A window that stood over this one went: what it covered shows this
  // window's last frame again at once, not only at the next frame.
  void uncovered();

 private:
  App& m_app;
  WindowId m_id;
  WindowOptions m_options;
  std::unique_ptr<PlatformWindow> m_platform;
  AnyView m_root;
  bool m_dirty = true;
  bool m_repaint = false;
  bool m_removed = false;
  bool m_on_screen = false;
  // Opened with show_with_first_frame and not drawn yet.
  bool m_show_pending = false;
  void show_with_first_frame();
  std::optional<detail::Executor::TimerKey> m_frame_timer;
  // Due kSettleAfter after the last frame drawn (re-armed from its time when
  // a later frame came first).
  std::optional<detail::Executor::TimerKey> m_settle_timer;
  Instant m_last_present{};
  // Animation frames are due on a fixed cadence: each one
  // kAnimationFrameInterval after the slot of the frame before it (the time
  // its timer was due, or its start when something else drew it).
  std::optional<Instant> m_frame_slot;
  std::optional<Instant> m_timer_due;
  std::uint64_t m_frames = 0;
  std::uint64_t m_layouts = 0;
  LayoutCache m_layout_cache;
  std::function<CloseDecision(Window&, App&)> m_close_handler;
  std::vector<std::function<void(Window&, App&)>> m_next_frame;
  std::vector<std::function<void(Window&, App&, bool)>> m_screen_observers;
  std::vector<std::function<void(Window&, App&, bool)>> m_activation_observers;
  bool m_active = true;
  std::set<EntityId> m_deps;
  std::set<EntityId> m_frame_deps;
  std::map<ElementId, std::pair<std::type_index, std::shared_ptr<void>>> m_keyed;
  std::set<ElementId> m_keyed_used;
  Scene m_scene;
  struct Frame {
    Element root;
    LayoutResult layout;
    std::vector<std::size_t> order;
    // Per box: its id, else its parent's key and its place among its
    // siblings, so that a key survives changes elsewhere in the tree.
    std::vector<std::string> keys;
    // The topmost modal layer, if any.
    std::optional<std::size_t> modal;
    // The boxes that are drag regions.
    std::vector<std::size_t> drag_boxes;
    // The boxes last found under a point (disabled ones included), until the
    // layout or the paint order changes: a notch asks it several times.
    struct Hits {
      Point at;
      std::vector<std::size_t> boxes;
    };
    mutable std::optional<Hits> last_hits;
  };
  std::shared_ptr<Frame> m_frame;
  std::optional<Point> m_mouse;
  MouseButtons m_pressed = 0;
  Modifiers m_key_modifiers{};  // held as of the last key event
  std::set<std::string> m_click_keys;
  std::set<std::string> m_hovered;
  // Text input is on for the focused element; where its caret is.
  bool m_text_input = false;
  Bounds m_text_input_area{};
  std::uint64_t m_next_focus = 0;
  std::uint64_t m_focused = 0;
  bool m_captured = false;
  Cursor m_cursor = Cursor::Arrow;
  struct Tooltip {
    std::string key;
    std::function<Element()> build;
    Point at;
    bool shown = false;
  };
  std::optional<Tooltip> m_tooltip;
  std::optional<detail::Executor::TimerKey> m_tooltip_timer;
  // Elements with a pressed style that the held left button was pressed on.
  std::set<std::string> m_active_keys;
  // The text under the pointer, per interactive text reporting it.
  std::map<std::string, std::size_t> m_text_hover;
  std::vector<Bounds> m_drag_regions;

  void on_mouse_move(const MouseMoveEvent& e);
  void on_mouse_down(const MouseDownEvent& e);
  void on_mouse_up(const MouseUpEvent& e);
  void on_mouse_exit();
  void on_wheel(const WheelEvent& e);
  void on_key_down(const KeyDownEvent& e);
  template <class E>
  void to_focus_path(const E& e);
  void update_hover(const std::shared_ptr<Frame>& f);
  void update_tooltip(const std::shared_ptr<Frame>& f, const std::vector<std::size_t>& hits);
  void update_cursor(const Frame& f, const std::vector<std::size_t>& hits);
  void update_text_hover(const Frame& f, const std::vector<std::size_t>& hits);
  // The drag regions of the new frame, given to the platform when they changed.
  void update_drag_regions(const Frame& f);
  // Hover and cursor against a new frame under a pointer that did not move
  // (content scrolled or changed beneath it).
  void pointer_over_new_frame();
  // Scroll container `container` of the current frame moved its content by
  // `by`: the frame is repainted with it, unless the views render anyway.
  void scrolled(std::size_t container, Point by);
  void set_focus_id(std::uint64_t id);
  // The boxes under `p`, topmost first; disabled ones (and those inside
  // them) only with `with_inert`.
  [[nodiscard]] std::vector<std::size_t> hits(const Frame& f, Point p, bool with_inert = false) const;
  [[nodiscard]] std::vector<std::size_t> focus_path(const Frame& f) const;
  // Moves the focus to the next (or previous) focus target in tree order,
  // within the modal layer when there is one.
  void traverse_focus(const Frame& f, bool backwards);
  [[nodiscard]] static std::string key_of(const Frame& f, std::size_t i);
  // The keys of the frame's boxes (before painting: pressed styles look them up).
  static void index_frame(Frame& frame);
  // The topmost modal layer, from the paint order.
  static void find_modal(Frame& frame);
  [[nodiscard]] PaintOptions paint_options(const Frame& frame) const;
  // Moves a shown tooltip that would leave the window back inside it (above
  // the pointer when there is no room below); true when it moved.
  bool keep_tooltip_inside(Frame& frame, Size size) const;
  // Paints the last frame's layout again (hover and other paint-only changes).
  bool repaint_frame();
  // Notes a frame presented now; the settle timer runs from it.
  void presented();
  void arm_settle_timer(Instant due);
};

template <class T>
template <class U, class F>
Subscription Context<T>::observe_in(WindowHandle window, const Entity<U>& other, F f) {
  return observe(other, [window, f = std::move(f)](T& v, Entity<U> o, Context<T>& ctx) {
    // A window that is gone ends nothing loudly: the reaction is skipped.
    (void)ctx.app().update_window(window, [&](Window& w, App&) { f(v, o, w, ctx); });
  });
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe_in(WindowHandle window, const Entity<U>& other, F f) {
  return subscribe<E>(other, [window, f = std::move(f)](T& v, Entity<U> o, const E& ev, Context<T>& ctx) {
    (void)ctx.app().update_window(window, [&](Window& w, App&) { f(v, o, ev, w, ctx); });
  });
}

template <class F>
auto App::update_window(WindowHandle handle, F&& f)
    -> std::expected<std::invoke_result_t<F, Window&, App&>, WindowError> {
  Window* w = find_window(handle);
  if (w == nullptr) return std::unexpected(WindowError{WindowErrorKind::NotFound, {}});
  begin_update();
  struct EndUpdate {
    App& app;
    ~EndUpdate() { app.end_update(); }
  } end{*this};
  if constexpr (std::is_void_v<std::invoke_result_t<F, Window&, App&>>) {
    std::forward<F>(f)(*w, *this);
    return {};
  } else {
    return std::forward<F>(f)(*w, *this);
  }
}

}  // namespace qh_gui
