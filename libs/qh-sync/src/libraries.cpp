/*
 * Picks from one library list what this machine needs: ordinary libraries through one function,
 * native archives through the other, told apart by the classifier in the name. The native side
 * also condenses the chosen archives into a text of names and digests, and two such texts are
 * compared to tell whether anything has changed. Both selections keep the list's order and its
 * duplicates, so later steps must cope with repeated entries.
 */
#include "qh_sync/libraries.hpp"

#include <algorithm>

#include "qh_base/ascii.hpp"

namespace qh_sync::libraries {

std::vector<LibraryFile> select_libraries(const std::vector<LibraryFile>& list) {
  std::vector<LibraryFile> out;
  for (const auto& lib : list) {
    if (lib.name.find(":natives-") != std::string::npos) continue;
    // An entry without a platform is meant for every system and passes.
    if (lib.platform && *lib.platform != kPlatformName) continue;
    out.push_back(lib);
  }
  return out;
}

}  // namespace qh_sync::libraries

namespace qh_sync::natives {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The classifier is the part after the last colon, so "group:lib:1.0:natives-linux-arm64" is
// judged by "natives-linux-arm64". For "x86_64" that one is refused, while a plain "natives-linux"
// is taken on any architecture.
bool matches_platform(std::string_view name, std::string_view os, std::string_view arch) {
  const std::size_t colon = name.rfind(':');
  const std::string_view classifier = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (classifier.size() < 8 || !classifier.starts_with("natives-")) return false;
  if (!contains(classifier, os)) return false;
  const bool other_arm = contains(classifier, "arm64") || contains(classifier, "arm32") ||
                         contains(classifier, "aarch64");
  // "x86" is also found inside "x86_64", so the longer name has to be excluded before the entry is
  // refused as 32-bit.
  if (contains(classifier, "x86") && !contains(classifier, "x86_64")) return false;
  if (contains(classifier, "x86_64")) return arch == "x86_64" && !other_arm;
  if (!other_arm) return true;
  // An ARM native: only for that architecture.
  return arch != "x86_64" && contains(classifier, arch);
}

std::vector<LibraryFile> select_natives(const std::vector<LibraryFile>& list, std::string_view os,
                                        std::string_view arch) {
  std::vector<LibraryFile> out;
  for (const auto& lib : list) {
    if (matches_platform(lib.name, os, arch)) out.push_back(lib);
  }
  return out;
}

// Builds one "file:digest" line for each archive. Sorting makes the text independent of the list's
// order, and lowering the digest makes it independent of its case; otherwise a reordered list
// would look like a change and cause a new extraction.
std::string natives_manifest_text(const std::vector<LibraryFile>& natives) {
  std::vector<std::string> lines;
  for (const auto& n : natives) {
    std::string digest;
    if (n.sha256 && !n.sha256->empty()) {
      digest = *n.sha256;
    } else if (n.sha1) {
      digest = *n.sha1;
    }
    lines.push_back(n.file_name + ":" + qh_base::ascii_lower(digest));
  }
  std::ranges::sort(lines);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

bool fingerprint_unchanged(std::string_view file_text, std::string_view wanted) {
  return trim(file_text) == trim(wanted);
}

}  // namespace qh_sync::natives
