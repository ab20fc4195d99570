// The window a platform hands to the application: it owns the platform's own
// window, forwards every call to it, and runs a callback when it is destroyed so
// the platform can forget the window (event routes, the headless window list).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qh_gui/platform.hpp"

namespace qh_gui::detail {

template <class Inner>
class ForwardingWindow final : public PlatformWindow {
 public:
  ForwardingWindow(std::unique_ptr<Inner> inner, std::function<void()> on_destroy)
      : m_inner(std::move(inner)), m_on_destroy(std::move(on_destroy)) {}
  ~ForwardingWindow() override {
    if (m_on_destroy) m_on_destroy();
  }

  [[nodiscard]] Bounds bounds() const override { return m_inner->bounds(); }
  [[nodiscard]] Size content_size() const override { return m_inner->content_size(); }
  [[nodiscard]] float scale_factor() const override { return m_inner->scale_factor(); }
  [[nodiscard]] bool is_visible() const override { return m_inner->is_visible(); }
  [[nodiscard]] bool is_minimized() const override { return m_inner->is_minimized(); }
  void show() override { m_inner->show(); }
  void hide() override { m_inner->hide(); }
  void minimize() override { m_inner->minimize(); }
  void restore() override { m_inner->restore(); }
  void raise() override { m_inner->raise(); }
  void set_always_on_top(bool on_top) override { m_inner->set_always_on_top(on_top); }
  void set_title(std::string_view title) override { m_inner->set_title(title); }
  void set_drag_regions(std::vector<Bounds> regions) override { m_inner->set_drag_regions(std::move(regions)); }
  void present(const Scene& scene) override { m_inner->present(scene); }
  void settle() override { m_inner->settle(); }
  void show_again() override { m_inner->show_again(); }
  void set_cursor(Cursor cursor) override { m_inner->set_cursor(cursor); }
  void set_mouse_capture(bool captured) override { m_inner->set_mouse_capture(captured); }
  void set_text_input(bool active, Bounds area) override { m_inner->set_text_input(active, area); }
  [[nodiscard]] std::optional<std::uint64_t> x11_window_id() const override { return m_inner->x11_window_id(); }

 private:
  std::unique_ptr<Inner> m_inner;
  std::function<void()> m_on_destroy;
};

}  // namespace qh_gui::detail
