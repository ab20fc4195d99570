// JVM arguments a start command must never carry (agents, error hooks, boot
// class path changes).
//
//   find_blocked_argument({"-Xmx2G", "-JavaAgent:x.jar"}) -> "-JavaAgent:x.jar"
#pragma once

#include <optional>
#include <span>
#include <string>

namespace qh_game::args {

// The first argument whose lower-cased form begins with "-xx:onerror=",
// "-xx:onoutofmemoryerror=", "-javaagent:", "-agentlib:", "-agentpath:" or
// "-xbootclasspath", as written; nothing when all are harmless.
[[nodiscard]] std::optional<std::string> find_blocked_argument(std::span<const std::string> arguments);

}  // namespace qh_game::args
