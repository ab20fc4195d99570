// A SHA-1 or SHA-256 digest computed piece by piece, for bytes that pass by
// once (a download hashed as it is written) instead of a file read back.
//
//   qh_hash::digest::Hasher hasher(HashAlgorithm::Sha1);
//   hasher.update(first_bytes);
//   hasher.update(more_bytes);
//   std::string hex = hasher.finish();  // lowercase hexadecimal, as file_digest gives it
//
// Not thread-safe: one owner at a time. Construction, finish and reset throw
// std::runtime_error when the digest library fails them (no memory).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qh_hash/digest.hpp"

struct evp_md_ctx_st;

namespace qh_hash::digest {

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  [[nodiscard]] HashAlgorithm algorithm() const noexcept { return m_algorithm; }
  void update(std::string_view bytes);
  // The digest of every byte given since construction or the last reset; the
  // hasher then starts again from nothing.
  [[nodiscard]] std::string finish();
  // Forgets the bytes given so far.
  void reset();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };
  HashAlgorithm m_algorithm;
  std::unique_ptr<evp_md_ctx_st, Free> m_ctx;
};

}  // namespace qh_hash::digest
