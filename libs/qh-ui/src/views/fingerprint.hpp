// A 64-bit fingerprint of values fed in order (FNV-1a with a final mix): the
// views' layout checks and the ids of Markdown bodies. Equal inputs give
// equal fingerprints within a run; it is no protection against a chosen input.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace qh_ui::views::detail {

class Fingerprint {
 public:
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      m_h ^= p[i];
      m_h *= 0x100000001b3ull;
    }
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  void add(T v) {
    bytes(&v, sizeof v);
  }
  // Length first, so that ("ab", "c") and ("a", "bc") differ.
  void add(std::string_view s) {
    add(static_cast<std::uint64_t>(s.size()));
    bytes(s.data(), s.size());
  }
  [[nodiscard]] std::uint64_t finish() const {
    std::uint64_t z = m_h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t m_h = 0xcbf29ce484222325ull;
};

}  // namespace qh_ui::views::detail
