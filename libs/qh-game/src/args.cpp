/*
 * Finds the first launch argument that starts with a refused JVM option, whatever its letter case.
 */
#include <qh_game/args.hpp>

#include <array>
#include <string_view>

#include <qh_base/unicode.hpp>

namespace qh_game::args {

std::optional<std::string> find_blocked_argument(std::span<const std::string> arguments) {
  // Lower-case to match the lowered argument; without a colon, "-xbootclasspath" also catches
  // "-Xbootclasspath/a:x.jar".
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "-xx:onerror=", "-xx:onoutofmemoryerror=", "-javaagent:", "-agentlib:", "-agentpath:", "-xbootclasspath"};
  for (const auto& argument : arguments) {
    const std::string lower = qh_base::unicode::to_lower(argument);
    for (const auto prefix : kPrefixes) {
      if (lower.starts_with(prefix)) return argument;
    }
  }
  return std::nullopt;
}

}  // namespace qh_game::args
