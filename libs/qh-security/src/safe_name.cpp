// safe_join: outside file names joined below a target folder.
#include "qh_base/ascii.hpp"
#include "qh_security/safe_name.hpp"

#include <vector>

namespace qh_security {
namespace {


// Absolute names and the Windows drive, UNC, verbatim and device starts. The UNC,
// verbatim and device forms all begin with a backslash.
bool has_root_or_prefix(std::string_view name) {
  if (name.empty()) return false;
  // Both slashes count on every platform, matching the separators safe_join splits at.
  if (name[0] == '/' || name[0] == '\\') return true;
  // A drive needs no slash after it: "C:a" is refused as well as "C:/a".
  return name.size() >= 2 && qh_base::is_ascii_alpha(name[0]) && name[1] == ':';
}

}  // namespace

std::string to_string(const PathSafetyError& error) {
  struct Visitor {
    std::string operator()(const PathSafetyError::EscapesTarget& e) const {
      return "Запись архива выходит за пределы целевой директории: " + e.name;
    }
    std::string operator()(const PathSafetyError::UnsafeFileName& e) const {
      return "Небезопасное имя файла: " + e.name;
    }
  };
  return std::visit(Visitor{}, error.kind);
}

std::expected<std::filesystem::path, PathSafetyError> safe_join(const std::filesystem::path& target,
                                                                std::string_view name) {
  auto escapes = [&] { return std::unexpected(PathSafetyError{PathSafetyError::EscapesTarget{std::string(name)}}); };
  // Checked first, since C file functions would end the path at the NUL.
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(PathSafetyError{PathSafetyError::UnsafeFileName{std::string(name)}});
  if (has_root_or_prefix(name)) return escapes();

  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is closed like the others.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i != name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view segment = name.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Nothing left to climb out of: "a/../b" becomes "b", but "a/../../b" stops here at the
      // second "..".
      if (kept.empty()) return escapes();
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  // A bare ".." never gets into kept; this refuses a first segment such as "..a" or "...", while
  // "a/..b" passes.
  if (!kept.empty() && kept.front().starts_with("..")) return escapes();

  // With no segments kept, as for "" or "a/..", the result is the target itself.
  std::filesystem::path out = target;
  for (auto segment : kept) out /= std::filesystem::path(std::string(segment));
  return out;
}

}  // namespace qh_security
