// Views: entities that render an element tree for a window each frame.
//
//   struct Hello {
//     qh_gui::Element render(qh_gui::Window&, qh_gui::Context<Hello>&) {
//       return qh_gui::Element().background({1, 1, 1, 1});
//     }
//   };
//   qh_gui::AnyView root = cx.new_entity<Hello>([](auto&) { return Hello{}; });
//
// A window draws a frame only when a view it drew notifies (or an animation
// frame was requested, or the platform asks for it): idle windows cost nothing.
#pragma once

#include <concepts>
#include <memory>
#include <optional>

#include "qh_gui/element.hpp"
#include "qh_gui/entity.hpp"

namespace qh_gui {

class Window;

template <class V>
concept View = requires(V& v, Window& w, Context<V>& cx) {
  { v.render(w, cx) } -> std::convertible_to<Element>;
};

// A view of any type.
class AnyView {
 public:
  AnyView() = default;
  template <View V>
  AnyView(const Entity<V>& e)  // NOLINT: implicit on purpose
      : m_cell(e.cell()),
        m_render([](const std::shared_ptr<detail::EntityCellBase>& cell, Window& w, App& cx) -> Element {
          Entity<V> view(std::static_pointer_cast<detail::EntityCell<V>>(cell));
          return view.update(cx, [&](V& v, Context<V>& ctx) -> Element { return v.render(w, ctx); });
        }) {}

  [[nodiscard]] bool valid() const { return static_cast<bool>(m_cell); }
  [[nodiscard]] EntityId entity_id() const { return m_cell->id; }
  Element render(Window& w, App& cx) const { return m_render(m_cell, w, cx); }

  template <class V>
  [[nodiscard]] std::optional<Entity<V>> downcast() const {
    auto cell = std::dynamic_pointer_cast<detail::EntityCell<V>>(m_cell);
    if (!cell) return std::nullopt;
    return Entity<V>(std::move(cell));
  }

 private:
  std::shared_ptr<detail::EntityCellBase> m_cell;
  Element (*m_render)(const std::shared_ptr<detail::EntityCellBase>&, Window&, App&) = nullptr;
};

}  // namespace qh_gui
