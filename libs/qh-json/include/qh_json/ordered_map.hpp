// A map with text keys that keeps the order in which keys first appeared.
//
//   qh_json::OrderedMap<int> m;
//   m.insert_or_assign("b", 1);
//   m.insert_or_assign("a", 2);
//   m.insert_or_assign("b", 3);   // "b" keeps its first place and takes the new value
//   // iteration: ("b", 3), ("a", 2)
//
// This is how the launcher's records hold JSON objects whose member order matters:
// a key given twice keeps the position of its first occurrence and the last value.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qh_json {

template <class V>
class OrderedMap {
 public:
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  V& insert_or_assign(std::string key, V value) {
    if (auto it = m_index.find(std::string_view{key}); it != m_index.end()) {
      m_entries[it->second].second = std::move(value);
      return m_entries[it->second].second;
    }
    m_index.emplace(key, m_entries.size());
    m_entries.emplace_back(std::move(key), std::move(value));
    return m_entries.back().second;
  }

  // Exact, byte-for-byte lookup.
  [[nodiscard]] const V* find(std::string_view key) const {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
  }
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

  [[nodiscard]] std::size_t size() const { return m_entries.size(); }
  [[nodiscard]] bool empty() const { return m_entries.empty(); }
  [[nodiscard]] const_iterator begin() const { return m_entries.begin(); }
  [[nodiscard]] const_iterator end() const { return m_entries.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.m_entries == b.m_entries; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<value_type> m_entries;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> m_index;
};

}  // namespace qh_json
