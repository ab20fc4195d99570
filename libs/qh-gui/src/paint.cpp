// Painting a laid-out element tree into a scene: box shadows, backgrounds and
// borders, content, clips (rounded where the box is), opacity and transforms
// through the scene's layers, and the top layer last.
#include "qh_gui/paint.hpp"

#include <algorithm>
#include <cmath>

#include "qh_gui/element.hpp"
#include "qh_gui/element_state.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

namespace {

Corners clamp_radii(Corners r, const Bounds& b) {
  const float m = std::max(0.0f, std::min(b.width, b.height) / 2);
  r.top_left = std::min(r.top_left, m);
  r.top_right = std::min(r.top_right, m);
  r.bottom_right = std::min(r.bottom_right, m);
  r.bottom_left = std::min(r.bottom_left, m);
  return r;
}

// Radii of the box inset by `inset` on each side, as CSS shrinks them.
Corners inset_radii(const Corners& r, const Sides<float>& inset) {
  const auto in = [](float radius, float a, float b) { return std::max(0.0f, radius - std::max(a, b)); };
  return Corners{in(r.top_left, inset.left, inset.top), in(r.top_right, inset.right, inset.top),
                 in(r.bottom_right, inset.right, inset.bottom), in(r.bottom_left, inset.left, inset.bottom)};
}

Bounds content_box(const Bounds& b, const Style& s) {
  return Bounds{b.x + s.border.left + s.padding.left, b.y + s.border.top + s.padding.top,
                std::max(0.0f, b.width - s.border.left - s.border.right - s.padding.left - s.padding.right),
                std::max(0.0f, b.height - s.border.top - s.border.bottom - s.padding.top - s.padding.bottom)};
}

bool clips(const Style& s) { return s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible; }

// `p` within `b`, edges included.
bool covers(const Bounds& b, Point p) { return p.x >= b.x && p.y >= b.y && p.x <= b.x + b.width && p.y <= b.y + b.height; }

struct Painter {
  const LayoutResult& layout;
  Scene& scene;
  Window& window;
  ImageProvider* images;
  PaintOptions options;
  std::vector<std::size_t> deferred;
  std::vector<std::size_t>* order;
  int transformed = 0;  // boxes with a transform around the one being painted
  // Painting the top layer, whose boxes their ancestors' clips do not cut.
  bool top_layer = false;

  // Paints box `i` and its subtree; returns the index after the subtree.
  // `state_color`: the text colour an ancestor's hover, press, focus or
  // disabled style gives (layout knows only the plain styles' colours).
  // `parent_inert`: whether the parent is disabled or inside a disabled box
  // (none: not known, for the roots of the top layer).
  std::size_t paint(std::size_t i, bool in_deferred_pass, std::optional<Rgba> state_color = std::nullopt,
                    std::optional<bool> parent_inert = std::nullopt) {
    const LayoutBox& box = layout.boxes[i];
    const Element& e = *box.element;
    std::size_t next = i + 1;
    auto skip_subtree = [&] {
      if (layout.subtrees.size() == layout.boxes.size()) return next = layout.subtrees[i].end;
      while (next < layout.boxes.size() && is_descendant(next, i)) ++next;
      return next;
    };
    if (e.is_deferred() && !in_deferred_pass) {
      deferred.push_back(i);
      return skip_subtree();
    }
    const bool hovered =
        options.mouse && (options.hovered ? options.hovered(i) : painted_at(layout, i, *options.mouse));
    const bool inert = parent_inert ? *parent_inert || e.is_disabled() : is_inert(layout, i);
    const ElementState interaction{.hovered = hovered,
                                   .pressed = options.pressed && options.pressed(i),
                                   .focused = e.focus_target() && window.is_focused(*e.focus_target()),
                                   .disabled = inert};
    Style refined;
    const Style& style = element_style(e, interaction, refined);
    if (style.visibility == Visibility::Hidden) return skip_subtree();
    // Inherited as CSS does: an element's own colour wins over an ancestor's.
    const std::optional<Rgba>& own_color = e.get_style().text.color;
    if (style.text.color != own_color) {
      state_color = style.text.color;
    } else if (own_color) {
      state_color.reset();
    }
    order->push_back(i);
    const Bounds& b = box.bounds;
    const Transform transform = paint_transform(style, b);
    // Clipped out of sight (a row scrolled away): nothing of its own is
    // painted, nor anything inside it when it clips its children.
    const bool unseen = !top_layer && transformed == 0 && box.clip && !reaches(b, style, *box.clip) &&
                        e.kind() != ElementKind::Canvas && e.kind() != ElementKind::Custom;
    if (unseen && (clips(style) || unseen_inside(i, *box.clip))) return skip_subtree();
    const bool layered = style.opacity < 1 || !transform.is_identity();
    if (layered) scene.push_layer(style.opacity, transform);
    if (!transform.is_identity()) ++transformed;
    const Corners radii = border_shape(style, b).radii;
    if (!unseen)
      for (const BoxShadow& sh : style.shadows) scene.push_box_shadow(b, radii, sh);
    const bool has_border = style.border.top > 0 || style.border.right > 0 || style.border.bottom > 0 ||
                            style.border.left > 0;
    const Edges border_widths{style.border.top, style.border.right, style.border.bottom, style.border.left};
    // Fill layers go between the background and the border: the border is
    // painted after the last of them (a box that clips keeps them inside its
    // border anyway).
    const std::optional<std::size_t> last_fill =
        !unseen && has_border && !clips(style) ? last_fill_layer(i) : std::nullopt;
    bool border_due = last_fill.has_value();
    if (unseen) {
    } else if (style.background || (has_border && !border_due)) {
      scene.push_quad(Quad{.bounds = b,
                           .background = style.background.value_or(Rgba{0, 0, 0, 0}),
                           .corner_radii = radii,
                           .border_widths = border_due ? Edges{} : border_widths,
                           .border_color = style.border_color});
    }
    const Bounds content = content_box(b, style);
    switch (unseen ? ElementKind::Box : e.kind()) {
      case ElementKind::Text:
        // Styled runs keep their own colours.
        if (box.text) box.text->paint(scene, content.origin(), e.runs.empty() ? state_color : std::nullopt);
        break;
      case ElementKind::Image:
        paint_image(e, content, inset_radii(radii, {style.border.top + style.padding.top,
                                                    style.border.right + style.padding.right,
                                                    style.border.bottom + style.padding.bottom,
                                                    style.border.left + style.padding.left}));
        break;
      case ElementKind::Svg: paint_svg(e, content, state_color.value_or(box.text_style.color)); break;
      case ElementKind::Canvas:
        if (e.canvas_paint) {
          std::any state = e.canvas_prepaint ? e.canvas_prepaint(b, window) : std::any{};
          e.canvas_paint(b, state, scene);
        }
        break;
      case ElementKind::Custom:
        if (e.custom) {
          e.custom->prepaint(b, window);
          e.custom->paint(b, scene, window);
        }
        break;
      case ElementKind::Box: break;
    }
    const bool clipping = clips(style);
    // Children are clipped to the padding box, rounded as the border's inner edge.
    if (clipping) scene.push_rounded_clip(clip_shape(style, b));
    while (next < layout.boxes.size() && layout.boxes[next].parent == static_cast<int>(i)) {
      const std::size_t child = next;
      next = paint(next, false, state_color, inert);
      if (border_due && child == *last_fill) {
        scene.push_quad(Quad{.bounds = b,
                             .background = Rgba{0, 0, 0, 0},
                             .corner_radii = radii,
                             .border_widths = border_widths,
                             .border_color = style.border_color});
        border_due = false;
      }
    }
    if (clipping) scene.pop_clip();
    if (!transform.is_identity()) --transformed;
    if (layered) scene.pop_layer();
    return next;
  }

  // The last child of box `i` that is a fill layer, if any.
  [[nodiscard]] std::optional<std::size_t> last_fill_layer(std::size_t i) const {
    const auto& boxes = layout.boxes;
    const bool indexed = layout.subtrees.size() == boxes.size();
    std::optional<std::size_t> last;
    for (std::size_t j = i + 1; j < boxes.size() && boxes[j].parent >= static_cast<int>(i);) {
      if (boxes[j].parent == static_cast<int>(i) && boxes[j].element->is_fill_layer()) last = j;
      j = indexed ? layout.subtrees[j].end : j + 1;
    }
    return last;
  }

  // Whether what box `b` paints of its own (its shadows, and text or icons
  // that overhang it a little) can reach into `clip`.
  static bool reaches(const Bounds& b, const Style& style, const Bounds& clip) { return near(b, ink_overhang(style), clip); }
  static bool near(const Bounds& b, float margin, const Bounds& clip) {
    return b.x - margin < clip.x + clip.width && clip.x < b.x + b.width + margin && b.y - margin < clip.y + clip.height &&
           clip.y < b.y + b.height + margin;
  }

  // Whether nothing inside box `i` can paint into `clip` either: no box of
  // its subtree comes near it, none is in the top layer or paints by its own
  // code, and none has a style for a state that an unseen box can be in
  // (focused, pressed, disabled; the pointer cannot hover it there).
  [[nodiscard]] bool unseen_inside(std::size_t i, const Bounds& clip) const {
    if (layout.subtrees.size() != layout.boxes.size()) return false;
    const LayoutSubtree& s = layout.subtrees[i];
    return s.area && !s.holds_top_layer && !s.paints_freely && !near(*s.area, s.ink_margin, clip);
  }

  [[nodiscard]] bool is_descendant(std::size_t j, std::size_t ancestor) const {
    int p = layout.boxes[j].parent;
    while (p >= 0) {
      if (static_cast<std::size_t>(p) == ancestor) return true;
      p = layout.boxes[static_cast<std::size_t>(p)].parent;
    }
    return false;
  }

  void paint_image(const Element& e, const Bounds& content, const Corners& radii) {
    std::shared_ptr<const RenderImage> image = e.source_image;
    if (!image && images != nullptr && !e.source_path.empty()) image = images->image(e.source_path);
    if (!image || image->width() <= 0 || image->height() <= 0) return;
    const float iw = static_cast<float>(image->width()), ih = static_cast<float>(image->height());
    Bounds dst = content;
    Bounds source{0, 0, 1, 1};
    if (e.m_fit == ObjectFit::Contain) {
      const float k = std::min(content.width / iw, content.height / ih);
      dst = Bounds{content.x + (content.width - iw * k) / 2, content.y + (content.height - ih * k) / 2, iw * k, ih * k};
    } else if (e.m_fit == ObjectFit::Cover && content.width > 0 && content.height > 0) {
      // The centred part of the picture that fills the box; the box's corners round it.
      const float k = std::max(content.width / iw, content.height / ih);
      const float sw = content.width / (iw * k), sh = content.height / (ih * k);
      source = Bounds{(1 - sw) / 2, (1 - sh) / 2, sw, sh};
    }
    const bool rounded = radii.top_left > 0 || radii.top_right > 0 || radii.bottom_right > 0 || radii.bottom_left > 0;
    if (e.m_fit == ObjectFit::Contain && rounded && dst != content) {
      // As CSS does: the element's box is rounded, and the letterboxed
      // picture is cut by it.
      scene.push_rounded_clip(RoundedRect{content, radii});
      scene.push_image(ImageSprite{.bounds = dst, .image = std::move(image), .corner_radii = {}, .source = source});
      scene.pop_clip();
      return;
    }
    scene.push_image(ImageSprite{.bounds = dst, .image = std::move(image), .corner_radii = radii, .source = source});
  }

  void paint_svg(const Element& e, const Bounds& content, Rgba text_color) {
    if (images == nullptr || e.source_path.empty()) return;
    const Size size{content.width * e.m_scale, content.height * e.m_scale};
    auto mask = images->svg(e.source_path, size, options.scale);
    if (!mask) return;
    const Bounds dst{content.x + (content.width - size.width) / 2, content.y + (content.height - size.height) / 2,
                     size.width, size.height};
    scene.push_sprite(MonochromeSprite{.bounds = dst, .mask = std::move(mask), .tint = e.m_tint.value_or(text_color),
                                       .rotation = e.m_rotation});
  }
};

}  // namespace

RoundedRect border_shape(const Style& style, const Bounds& bounds) {
  return RoundedRect{bounds, clamp_radii(style.radii, bounds)};
}

RoundedRect clip_shape(const Style& style, const Bounds& b) {
  return RoundedRect{Bounds{b.x + style.border.left, b.y + style.border.top,
                            b.width - style.border.left - style.border.right,
                            b.height - style.border.top - style.border.bottom},
                     inset_radii(clamp_radii(style.radii, b), style.border)};
}

Transform paint_transform(const Style& style, const Bounds& b) {
  return Transform{style.translate, style.transform_scale, {b.x + b.width / 2, b.y + b.height / 2}};
}

namespace {

// `p` as box `i` is laid out (through the translate and scale of it and its
// ancestors), none when the clip of an ancestor cuts it off.
std::optional<Point> laid_out_point(const LayoutResult& layout, std::size_t i, Point p) {
  const LayoutBox& box = layout.boxes[i];
  if (box.parent >= 0 && !box.element->is_deferred()) {
    const auto parent = static_cast<std::size_t>(box.parent);
    const std::optional<Point> q = laid_out_point(layout, parent, p);
    const Style& ps = layout.boxes[parent].element->get_style();
    if (!q || (clips(ps) && !clip_shape(ps, layout.boxes[parent].bounds).contains(*q))) return std::nullopt;
    p = *q;
  }
  p.y -= box.element->get_style().lift;  // hit where it rests
  const Transform t = paint_transform(box.element->get_style(), box.bounds);
  if (t.is_identity()) return p;
  if (!(t.scale > 0)) return std::nullopt;
  return t.unapply(p);
}

}  // namespace

bool painted_at(const LayoutResult& layout, std::size_t i, Point p) {
  const std::optional<Point> q = laid_out_point(layout, i, p);
  return q && border_shape(layout.boxes[i].element->get_style(), layout.boxes[i].bounds).contains(*q);
}

std::vector<bool> painted_under(const LayoutResult& layout, Point p) {
  const auto& boxes = layout.boxes;
  // Per box: the point as laid out inside it (its children's frame), none
  // when it or a clip of an ancestor cuts it off; parents come first.
  std::vector<std::optional<Point>> inside(boxes.size());
  std::vector<bool> under(boxes.size(), false);
  const bool indexed = layout.subtrees.size() == boxes.size();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const LayoutBox& box = boxes[i];
    std::optional<Point> q = p;
    if (box.parent >= 0 && !box.element->is_deferred()) {
      const auto parent = static_cast<std::size_t>(box.parent);
      q = inside[parent];
      const Style& ps = boxes[parent].element->get_style();
      if (q && clips(ps) && !clip_shape(ps, boxes[parent].bounds).contains(*q)) q.reset();
    }
    // A subtree away from the point (a row scrolled elsewhere) is passed over whole.
    if (indexed && !layout.subtrees[i].holds_top_layer && layout.subtrees[i].area &&
        (!q || !covers(*layout.subtrees[i].area, *q))) {
      i = layout.subtrees[i].end - 1;
      continue;
    }
    const Style& style = box.element->get_style();
    if (q) {
      q->y -= style.lift;  // hit where it rests
      const Transform t = paint_transform(style, box.bounds);
      if (!t.is_identity()) q = t.scale > 0 ? std::optional(t.unapply(*q)) : std::nullopt;
    }
    inside[i] = q;
    under[i] = q && border_shape(style, box.bounds).contains(*q);
  }
  return under;
}

std::vector<std::size_t> paint_order(const LayoutResult& layout) {
  std::vector<std::size_t> order;
  std::vector<std::size_t> deferred;
  const auto& boxes = layout.boxes;
  // Walks the subtree of `i` as the painter does; returns the index after it.
  auto walk = [&](auto& self, std::size_t i, bool in_deferred_pass) -> std::size_t {
    std::size_t end = i + 1;
    while (end < boxes.size() && boxes[end].parent >= static_cast<int>(i)) ++end;
    const Element& e = *boxes[i].element;
    if (e.is_deferred() && !in_deferred_pass) {
      deferred.push_back(i);
      return end;
    }
    if (e.get_style().visibility == Visibility::Hidden) return end;
    order.push_back(i);
    for (std::size_t j = i + 1; j < end;) j = self(self, j, false);
    return end;
  };
  if (boxes.empty()) return order;
  (void)walk(walk, 0, false);
  for (std::size_t k = 0; k < deferred.size(); ++k) (void)walk(walk, deferred[k], true);
  return order;
}

std::vector<std::size_t> paint_layout(const LayoutResult& layout, Scene& scene, Window& window, ImageProvider* images,
                                      const PaintOptions& options) {
  std::vector<std::size_t> order;
  if (layout.boxes.empty()) return order;
  Painter p{layout, scene, window, images, options, {}, &order};
  (void)p.paint(0, false);
  p.top_layer = true;
  // The top layer, in the order met; deferred elements inside it paint with it.
  for (std::size_t k = 0; k < p.deferred.size(); ++k) {
    const std::size_t i = p.deferred[k];
    const auto& clip = layout.boxes[i].clip;
    (void)clip;
    (void)p.paint(i, true);
  }
  return order;
}

}  // namespace qh_gui
