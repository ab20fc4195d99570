// What the layout keeps between layouts: the keys that say what decides a box
// (hashed over its subtree), measurements and laid-out subtrees under those
// keys, in two generations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qh_gui/element.hpp"
#include "qh_gui/layout.hpp"

namespace qh_gui::detail {

// What decides an element's layout, hashed over its subtree: `measure` for its
// sizes, `place` for where its subtree goes (scroll offsets added).
struct NodeKey {
  std::uint64_t measure = 0;
  std::uint64_t place = 0;
  bool changing = false;  // holds a custom element: never kept across layouts
};

// The keys of every element of a tree, made once per layout, in an
// open-addressing table by element address whose storage is kept from one
// layout to the next (no allocation per element).
class NodeKeys {
 public:
  void build(const Element& root);
  [[nodiscard]] const NodeKey& of(const Element& e) const;
  // How many boxes the tree lays out.
  [[nodiscard]] std::size_t boxes() const { return m_built.size(); }

 private:
  NodeKey build_node(const Element& e);
  [[nodiscard]] std::size_t slot_of(const Element* e) const;
  std::vector<std::pair<const Element*, NodeKey>> m_built;  // in the order made
  std::vector<const Element*> m_slot_elements;  // null: free
  std::vector<std::uint32_t> m_slot_index;      // into m_built
  std::size_t m_mask = 0;
};

[[nodiscard]] std::uint64_t hash_text_style(const TextStyle& style);

enum class Query : std::uint8_t { Widths, Size, Place };

// One question asked of one box: its key, the inherited text style and the
// sizes it is given (bit patterns; kNone when not given).
struct Key {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint64_t node = 0;
  std::uint64_t inherited = 0;
  Query query = Query::Size;
  bool auto_height = false;
  std::array<std::uint32_t, 5> sizes{kNone, kNone, kNone, kNone, kNone};
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};

[[nodiscard]] std::uint32_t size_bits(std::optional<float> v);

// A laid-out subtree, as recorded at `origin` under the clip `outer_clip`:
// its root's box and, per child, the subtree kept for that child where it was
// placed, shared with the child's own entry (a subtree is kept once, however
// many of its ancestors are laid out again).
struct Placement {
  struct Child {
    std::shared_ptr<const Placement> placement;
    Point origin{};
  };
  Point origin{};
  std::optional<Bounds> outer_clip;
  Size size{};
  LayoutBox root;  // element and parent unset
  std::optional<ScrollHandle::State> scroll;
  std::vector<Child> children;
};

// Entries kept while recent layouts used them: when the newer generation
// fills up it becomes the older one and the oldest entries go.
template <class V>
class Generations {
 public:
  explicit Generations(std::size_t capacity) : m_capacity(capacity) {}

  // The entry for `key`, moved to the newer generation; null when none. Valid
  // until the next put.
  V* find(const Key& key) {
    if (auto it = m_newer.find(key); it != m_newer.end()) return &it->second;
    auto old = m_older.find(key);
    if (old == m_older.end()) return nullptr;
    auto [it, inserted] = m_newer.insert_or_assign(key, std::move(old->second));
    m_older.erase(old);
    return &it->second;
  }
  void put(const Key& key, V value) {
    if (m_newer.size() >= m_capacity) m_older = std::exchange(m_newer, {});
    m_newer.insert_or_assign(key, std::move(value));
  }
  void clear() {
    m_newer.clear();
    m_older.clear();
  }

 private:
  std::size_t m_capacity;
  std::unordered_map<Key, V, KeyHash> m_newer;
  std::unordered_map<Key, V, KeyHash> m_older;
};

}  // namespace qh_gui::detail

namespace qh_gui {

struct LayoutCache::Store {
  // Two numbers: min and max widths, or width and height.
  using Measure = std::pair<float, float>;

  const TextEngine* engine = nullptr;
  std::uint64_t generation = 0;
  detail::Generations<Measure> measures{16384};
  detail::Generations<std::shared_ptr<const detail::Placement>> placements{4096};
  // Measurements of subtrees that are never kept, for one layout only.
  std::unordered_map<detail::Key, Measure, detail::KeyHash> this_layout;
  detail::NodeKeys keys;
  Stats stats;

  // Starts a layout: drops everything when the text engine or its fonts changed.
  void begin(const Element& root, const TextEngine* text);
};

}  // namespace qh_gui
