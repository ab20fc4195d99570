// The element tree a view renders each frame. This is the seam for the
// element layer (boxes, text, images, layout, input); for now an element is an
// id, an optional solid background and children, and painting lays every
// element over its parent's bounds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qh_gui/geometry.hpp"

namespace qh_gui {

class Scene;

using ElementId = std::string;

class Element {
 public:
  Element() = default;

  Element& id(ElementId id) {
    m_id = std::move(id);
    return *this;
  }
  Element& background(Rgba color) {
    m_background = color;
    return *this;
  }
  Element& child(Element e) {
    m_children.push_back(std::move(e));
    return *this;
  }

  [[nodiscard]] const ElementId& element_id() const { return m_id; }
  [[nodiscard]] const std::optional<Rgba>& background_color() const { return m_background; }
  [[nodiscard]] const std::vector<Element>& children() const { return m_children; }

  // Paints this element and its children into `scene` within `bounds`.
  void paint(Bounds bounds, Scene& scene) const;

 private:
  ElementId m_id;
  std::optional<Rgba> m_background;
  std::vector<Element> m_children;
};

}  // namespace qh_gui
