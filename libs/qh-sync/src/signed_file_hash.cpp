/*
 * Picks the digest a file is checked against from the manifest's natives or libraries, preferring
 * SHA-256 to SHA-1; nullopt means an unknown key or no digest.
 */
#include "qh_sync/signed_file_hash.hpp"

namespace qh_sync {

std::optional<SignedFileHash> signed_file_hash(const FileManifest& manifest, HashedSection section,
                                               std::string_view key) {
  const FileEntry* entry = (section == HashedSection::Natives ? manifest.natives : manifest.libraries).find(key);
  if (entry == nullptr) return std::nullopt;
  // An empty digest counts as absent, so SHA-1 gets its turn.
  if (entry->sha256 && !entry->sha256->empty()) {
    return SignedFileHash{*entry->sha256, qh_hash::digest::HashAlgorithm::Sha256};
  }
  if (entry->sha1 && !entry->sha1->empty()) return SignedFileHash{*entry->sha1, qh_hash::digest::HashAlgorithm::Sha1};
  return std::nullopt;
}

}  // namespace qh_sync
