/*
 * Builds the colon-separated classpath and logs a check of it, which only reports and never stops
 * a launch.
 */
#include <qh_game/classpath.hpp>

#include <fmt/format.h>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>

namespace qh_game::classpath {

std::string join_classpath(const std::vector<std::filesystem::path>& jars) {
  std::string out;
  for (const auto& jar : jars) {
    if (!out.empty()) out += ':';
    out += qh_paths::node::path_to_text(jar);
  }
  return out;
}

void log_classpath_summary(std::string_view classpath) {
  std::size_t count = 0;
  std::string_view fabric;
  std::size_t start = 0;
  for (;;) {
    const auto colon = classpath.find(':', start);
    const auto piece = classpath.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Counts pieces, not files: "a.jar:b.jar" gives 2, and an empty classpath still gives 1.
    ++count;
    // The match covers the whole path, folder names included, and the first hit is kept.
    if (fabric.empty() && piece.find("fabric-loader") != std::string_view::npos) fabric = piece;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  qh_log::info("[GameController] Classpath contains {} JARs", count);
  if (fabric.empty()) {
    qh_log::error("[GameController] fabric-loader NOT FOUND in classpath! This will cause ClassNotFoundException");
    return;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(fabric), ec);
  // An unreadable file counts as 0 bytes, so it also reaches the size error below.
  if (ec) size = 0;
  qh_log::info("[GameController] fabric-loader: {} ({} bytes)", fabric, size);
  if (size <= 999)
    qh_log::error("[GameController] fabric-loader JAR is suspiciously small ({} bytes)", size);
}

}  // namespace qh_game::classpath
