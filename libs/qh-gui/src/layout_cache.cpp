// Keys of element subtrees for the layout cache: everything the layout reads
// from an element, hashed, children included. Paint-only style (colours,
// shadows, opacity, cursor, visibility, hover style) is left out on purpose.
#include "layout_cache.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace qh_gui::detail {

namespace {

// Reduces an element tree to hash keys under which measurements and laid-out subtrees are kept
// from one layout to the next. Store::begin opens a layout: it empties the caches if the text
// engine changed, then NodeKeys::build walks the tree, children before parents, and indexes the
// keys by element address for of() to find. Hashes stand in for the content itself, so a field the
// layout starts to read has to be fed to Hasher too, or an old result would be served after that
// field changes.
constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Folds each value into the running state before mixing, so order counts: a top of 1 and a right
// of 2 differ from the reverse.
struct Hasher {
  std::uint64_t h = 0x51ED270B27A3F1C5ull;

  void add(std::uint64_t v) { h = mix(h ^ v); }
  // Hashed by bit pattern, so +0 and -0 give different keys here; that costs a cache miss, not a
  // wrong layout.
  void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  void add(bool v) { add(static_cast<std::uint64_t>(v ? 1 : 2)); }
  void add(std::string_view s) {
    add(static_cast<std::uint64_t>(s.size()));
    // std::hash is only consistent within one run of the program, so the keys must not be stored
    // beyond it.
    add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s)));
  }
  template <class E>
    requires std::is_enum_v<E>
  void add(E e) {
    // The shift by 3 keeps enumerators counted from zero clear of the 1 and 2 that stand for
    // bools.
    add(static_cast<std::uint64_t>(e) + 3);
  }
  void add(const Length& l) {
    add(l.unit);
    add(l.value);
  }
  template <class T>
  void add(const std::optional<T>& v) {
    // Presence goes in before the value: an empty optional adds just 2, while one holding 0.0 adds
    // 1 and then 0.
    add(v.has_value());
    if (v) add(*v);
  }
  // Without this overload a 16-bit argument would be ambiguous between the 64-bit, float and bool
  // ones.
  void add(std::uint16_t v) { add(static_cast<std::uint64_t>(v)); }
  template <class T>
  void add(const Sides<T>& s) {
    add(s.top);
    add(s.right);
    add(s.bottom);
    add(s.left);
  }
  void add(const LineHeight& l) {
    add(l.unit);
    add(l.value);
  }
  void add(const Rgba& c) {
    add(c.r);
    add(c.g);
    add(c.b);
    add(c.a);
  }
  void add(const std::string& s) { add(std::string_view(s)); }
  void add(const TextStyleRefinement& t) {
    add(t.family);
    add(t.weight);
    add(t.font_style);
    add(t.size);
    add(t.line_height);
    add(t.color);  // laid-out text carries its colour
    add(t.align);
    add(t.white_space);
    add(t.overflow);
    add(t.line_clamp);
  }
  void add(const TextRun& r) {
    add(r.length);
    add(r.font.family);
    add(r.font.weight);
    add(r.font.style);
    add(r.color);
    add(r.decoration);
    add(r.background);
  }
  // The style the layout reads.
  void add_layout_style(const Style& s) {
    add(s.direction);
    add(s.wrap);
    add(s.align_items);
    add(s.justify);
    add(s.row_gap);
    add(s.column_gap);
    add(s.grow);
    add(s.shrink);
    add(s.basis);
    add(s.align_self);
    add(s.width);
    add(s.height);
    add(s.min_width);
    add(s.min_height);
    add(s.max_width);
    add(s.max_height);
    add(s.margin);
    add(s.padding);
    add(s.position);
    add(s.inset);
    add(s.lift);
    add(s.overflow_x);
    add(s.overflow_y);
    add(s.border);
    add(s.text);
  }
};

}  // namespace

// Recurses through the children, then records this element, so the root comes last in m_built.
NodeKey NodeKeys::build_node(const Element& e) {
  Hasher h;
  h.add(e.kind());
  h.add_layout_style(e.get_style());
  bool changing = false;
  switch (e.kind()) {
    case ElementKind::Text:
      h.add(std::string_view(e.text_content));
      h.add(e.runs.size());
      for (const TextRun& r : e.runs) h.add(r);
      break;
    case ElementKind::Image:
      // Of the picture only its presence and pixel size count: swapping one 64 by 64 picture for
      // another leaves the key as it was.
      h.add(e.source_image != nullptr);
      if (e.source_image) {
        h.add(static_cast<std::uint64_t>(e.source_image->width()));
        h.add(static_cast<std::uint64_t>(e.source_image->height()));
      }
      break;
    // Nothing of a custom element's content is hashed, so its key cannot show a change; the flag
    // says so and is passed up to its ancestors.
    case ElementKind::Custom: changing = true; break;
    case ElementKind::Box:
    case ElementKind::Svg:
    case ElementKind::Canvas: break;
  }
  // The two hashes part here, after the element's own content. Scroll offsets go into `place`
  // alone, so scrolling changes the placement keys of the element and its ancestors but no
  // measurement key.
  Hasher place = h;
  if (const auto& handle = e.scroll_handle()) {
    place.add(handle->offset().x);
    place.add(handle->offset().y);
  }
  // Only boxes lay out children.
  if (e.kind() == ElementKind::Box) {
    h.add(e.children().size());
    place.add(e.children().size());
    for (const Element& child : e.children()) {
      const NodeKey k = build_node(child);
      h.add(k.measure);
      place.add(k.place);
      changing |= k.changing;
    }
  }
  NodeKey key{h.h, place.h, changing};
  m_built.emplace_back(&e, key);
  return key;
}

std::size_t NodeKeys::slot_of(const Element* e) const {
  // Addresses share their low bits through alignment, so they are mixed before masking; otherwise
  // they would crowd into few slots.
  return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e)))) & m_mask;
}

void NodeKeys::build(const Element& root) {
  m_built.clear();
  (void)build_node(root);
  // A power of two lets the mask act as a modulo, and at least half the slots stay free so that
  // probing ends. 8 elements get 16 slots, 9 get 32.
  std::size_t capacity = 16;
  while (capacity < 2 * m_built.size()) capacity *= 2;
  m_mask = capacity - 1;
  m_slot_elements.assign(capacity, nullptr);
  // Old indices may remain, since an index is read only where the element slot is filled.
  m_slot_index.resize(capacity);
  for (std::size_t i = 0; i < m_built.size(); ++i) {
    std::size_t slot = slot_of(m_built[i].first);
    while (m_slot_elements[slot] != nullptr) slot = (slot + 1) & m_mask;
    m_slot_elements[slot] = m_built[i].first;
    m_slot_index[slot] = static_cast<std::uint32_t>(i);
  }
}

// Needs a build of the same tree first, with its elements still at the same addresses. The
// reference points into m_built and lasts until the next build.
const NodeKey& NodeKeys::of(const Element& e) const {
  for (std::size_t slot = slot_of(&e);; slot = (slot + 1) & m_mask) {
    if (m_slot_elements[slot] == &e) return m_built[m_slot_index[slot]].second;
    // Slots are never freed singly, so a free one proves the element absent. Children of anything
    // but a box have no key and end up here.
    if (m_slot_elements[slot] == nullptr) throw std::out_of_range("element outside the laid-out tree");
  }
}

std::uint64_t hash_text_style(const TextStyle& s) {
  Hasher h;
  h.add(s.family);
  h.add(s.weight);
  h.add(s.font_style);
  h.add(s.size);
  h.add(s.line_height);
  h.add(s.color);
  h.add(s.align);
  h.add(s.white_space);
  h.add(s.overflow);
  h.add(s.line_clamp);
  return h.h;
}

std::size_t KeyHash::operator()(const Key& k) const noexcept {
  // The inner mix keeps equal node and inherited hashes from cancelling out in the xor.
  std::uint64_t h = mix(k.node ^ mix(k.inherited));
  // The shift leaves bit 0 to auto_height: Place (2) with auto height gives 5.
  h = mix(h ^ (static_cast<std::uint64_t>(k.query) << 1 | static_cast<std::uint64_t>(k.auto_height)));
  for (std::uint32_t s : k.sizes) h = mix(h ^ s);
  return static_cast<std::size_t>(h);
}

// kNone has the bits of a NaN, so no ordinary size can be taken for a missing one.
std::uint32_t size_bits(std::optional<float> v) {
  if (!v) return Key::kNone;
  // +0 and -0 lay out alike.
  return std::bit_cast<std::uint32_t>(*v == 0 ? 0.0f : *v);
}

}  // namespace qh_gui::detail

namespace qh_gui {

void LayoutCache::Store::begin(const Element& root, const TextEngine* text) {
  const std::uint64_t now = text != nullptr ? text->generation() : 0;
  // The generation is compared as well as the address, because one engine can change while staying
  // where it is.
  if (text != engine || now != generation) {
    measures.clear();
    placements.clear();
    engine = text;
    generation = now;
  }
  this_layout.clear();
  stats = {};
  keys.build(root);
}

LayoutCache::LayoutCache() : m_store(std::make_unique<Store>()) {}
// Defined here because unique_ptr needs the complete Store to delete it. A moved-from cache has no
// store and must not be asked for anything until assigned again.
LayoutCache::~LayoutCache() = default;
LayoutCache::LayoutCache(LayoutCache&&) noexcept = default;
LayoutCache& LayoutCache::operator=(LayoutCache&&) noexcept = default;

void LayoutCache::clear() {
  m_store->measures.clear();
  m_store->placements.clear();
}

LayoutCache::Stats LayoutCache::last_stats() const { return m_store->stats; }

}  // namespace qh_gui
