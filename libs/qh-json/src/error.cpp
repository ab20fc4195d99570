/*
 * Renders a fault as text, with its position unless line is zero.
 */
#include "qh_json/error.hpp"

#include <fmt/format.h>

namespace qh_json {

std::string JsonError::message() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

}  // namespace qh_json
