/*
 * Computes the path from the recorded folder and the current UTC date on each call, without
 * checking that the file exists.
 */
#include <qh_log/current_file.hpp>

#include <chrono>

#include <qh_log/format.hpp>
#include <qh_log/init.hpp>
#include <qh_paths/text.hpp>

namespace qh_log {

std::string current_log_file() {
  const auto& dir = recorded_log_dir();
  if (dir.empty()) return {};
  return qh_paths::node::path_to_text(dir / daily_file_name(std::chrono::system_clock::now()));
}

}  // namespace qh_log
