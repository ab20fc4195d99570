// Painting of the placeholder element tree.
#include "qh_gui/element.hpp"

#include "qh_gui/scene.hpp"

namespace qh_gui {

void Element::paint(Bounds bounds, Scene& scene) const {
  if (m_background) scene.push_quad(Quad{bounds, *m_background});
  for (const Element& c : m_children) c.paint(bounds, scene);
}

}  // namespace qh_gui
