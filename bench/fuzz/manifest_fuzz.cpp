// Feeds arbitrary bytes to the manifest reader and, when they read, builds every
// section's canonical text and runs the signature checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qh_json/value.hpp"
#include "qh_security/canon.hpp"
#include "qh_sync/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = qh_sync::FileManifest::deserialize(body);
  if (!manifest) {
    // A fault is placed inside the text.
    if (manifest.error().line == 0 || manifest.error().line > size + 1 || manifest.error().column > size) std::abort();
    return 0;
  }
  // The manifest reader is stricter than the document reader, never looser.
  if (!qh_json::parse_value(body)) std::abort();
  const qh_sync::FileManifest copy = *manifest;
  if (!(copy == *manifest)) std::abort();
  for (const auto section : qh_security::canon::kManifestSections) {
    const std::string text = qh_security::canon::manifest_section_text(*manifest, section);
    if (text.rfind("v1\nmanifest-", 0) != 0) std::abort();
  }
  const qh_security::PublicKey no_key;
  if (qh_security::canon::verify_manifest_sections(no_key, *manifest)) std::abort();
  return 0;
}
