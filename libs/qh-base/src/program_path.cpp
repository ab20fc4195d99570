/*
 * Resolves a program name to a path by walking a colon-separated folder list from left to right
 * and taking the first usable hit. The caller passes the list in, so the lookup itself does not
 * read the environment.
 */
#include "qh_base/program_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qh_base {

std::string_view search_path() {
  const char* own = std::getenv("PATH");
  // A PATH that is set but empty stays empty, and find_program then searches only ".".
  return own != nullptr ? std::string_view(own) : std::string_view("/usr/local/bin:/usr/bin:/bin");
}

std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search_path.find(':', start);
    const std::string_view dir =
        search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    struct stat st {};
    // Folders can pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace qh_base
