// The published digest of the launcher's installer for one platform, read from
// the launcher-version record (any type with the members sha256Windows,
// sha256MacOS and sha256Linux, each an optional text).
//
//   qh_security::sha256_for_platform(record, qh_selfupdate::Platform::Linux)  // "ab12...", or nothing
#pragma once

#include <optional>
#include <string>

namespace qh_security {

// Platform 0 Windows, 1 macOS, 2 Linux (an enum with those values will do);
// an absent or empty digest gives nothing.
template <class Record, class Platform>
[[nodiscard]] std::optional<std::string> sha256_for_platform(const Record& record, Platform platform) {
  const std::optional<std::string>* field = nullptr;
  switch (static_cast<int>(platform)) {
    case 0: field = &record.sha256Windows; break;
    case 1: field = &record.sha256MacOS; break;
    case 2: field = &record.sha256Linux; break;
    default: return std::nullopt;
  }
  if (!*field || (*field)->empty()) return std::nullopt;
  return **field;
}

}  // namespace qh_security
