// The library list of "/meta/libraries" and which of its entries this build needs:
// the Java libraries of the libraries step and the native libraries of this platform.
//
//   auto libs = qh_sync::libraries::select_libraries(list);
//   auto natives = qh_sync::natives::select_natives(list, qh_sync::natives::kOsName,
//                                                   qh_sync::natives::kArchName);
//   auto text = qh_sync::natives::natives_manifest_text(natives);  // ".natives-manifest"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh_sync {

// One entry of the list (unsigned; its downloads are verified against the manifest).
struct LibraryFile {
  std::string name;  // group:artifact:version[:classifier]
  std::optional<std::string> platform;
  std::optional<std::string> url;
  std::string file_name;  // "fileName", relative to the libraries folder
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::int64_t size = 0;  // 0 or below: no size given

  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

}  // namespace qh_sync

namespace qh_sync::libraries {

// The platform name that library entries name in "platform".
inline constexpr std::string_view kPlatformName = "linux";

// Entries of the libraries step, in list order: no ":natives-" in the name, and no
// platform or exactly this build's platform.
[[nodiscard]] std::vector<LibraryFile> select_libraries(const std::vector<LibraryFile>& list);

}  // namespace qh_sync::libraries

namespace qh_sync::natives {

inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kArchName = "x86_64";

// True when the name's classifier is a native of this operating system and
// architecture; a classifier of another architecture (x86, arm32, arm64, aarch64)
// never matches x86_64.
[[nodiscard]] bool matches_platform(std::string_view name, std::string_view os, std::string_view arch);

[[nodiscard]] std::vector<LibraryFile> select_natives(const std::vector<LibraryFile>& list, std::string_view os,
                                                      std::string_view arch);

// One "fileName:digest" line per native (sha256 when non-empty, else sha1, lower
// case), sorted by bytes, joined with "\n", no line end after the last.
[[nodiscard]] std::string natives_manifest_text(const std::vector<LibraryFile>& natives);

// True when the fingerprint file's text equals the wanted text, white space trimmed.
[[nodiscard]] bool fingerprint_unchanged(std::string_view file_text, std::string_view wanted);

}  // namespace qh_sync::natives
