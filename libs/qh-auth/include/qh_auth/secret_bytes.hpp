// Bytes that hold a secret (a key): overwritten with zeros when destroyed or
// reassigned, never printed.
//
//   SecretBytes key(32);              // 32 zero bytes to fill
//   fill(key.span());                 // ...
//   use(key.view());                  // read access; the bytes are wiped in ~SecretBytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qh_auth {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : m_bytes(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) = default;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
  [[nodiscard]] bool empty() const noexcept { return m_bytes.empty(); }
  [[nodiscard]] std::span<std::uint8_t> span() noexcept { return m_bytes; }
  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return m_bytes; }

  // Overwrites the bytes with zeros and empties the value.
  void wipe() noexcept;

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept { return a.m_bytes == b.m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace qh_auth
