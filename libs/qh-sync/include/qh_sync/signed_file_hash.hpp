// The signed digest of one file of the manifest.
//
//   auto h = qh_sync::signed_file_hash(manifest, qh_sync::HashedSection::Libraries, "org/lwjgl/lwjgl.jar");
//   // h->digest "ab12...", h->algorithm Sha256; nothing when the manifest has no digest
//
// SHA-256 when the entry has a non-empty "sha256", else SHA-1 when it has a non-empty
// "sha1", else nothing; also nothing for a key that the section does not hold (keys
// compare byte for byte). Only the libraries and natives carry a SHA-1 that their
// signature covers, so only they can be asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qh_hash/digest.hpp"
#include "qh_sync/manifest.hpp"

namespace qh_sync {

struct SignedFileHash {
  std::string digest;
  qh_hash::digest::HashAlgorithm algorithm = qh_hash::digest::HashAlgorithm::Sha256;

  friend bool operator==(const SignedFileHash&, const SignedFileHash&) = default;
};

enum class HashedSection : std::uint8_t { Libraries, Natives };

[[nodiscard]] std::optional<SignedFileHash> signed_file_hash(const FileManifest& manifest, HashedSection section,
                                                             std::string_view key);

}  // namespace qh_sync
