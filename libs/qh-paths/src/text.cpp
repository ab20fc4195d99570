/*
 * Turns a path's bytes into valid UTF-8 text, and drops one leading UTF-8 byte order mark from a
 * text.
 */
#include <qh_paths/text.hpp>

#include <qh_base/utf8.hpp>

namespace qh_paths::node {

std::string path_to_text(const std::filesystem::path& path) {
  return qh_base::utf8_lossy(path.native());
}

std::string_view strip_utf8_bom(std::string_view text) noexcept {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace qh_paths::node
