// The class path of the game and its log-only health check.
//
//   join_classpath({"/h/libraries/a.jar", "/h/client/client.jar"}) -> "/h/libraries/a.jar:/h/client/client.jar"
//   log_classpath_summary(cp);   // jar count, the fabric-loader jar and its size
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qh_game::classpath {

// The paths as text joined with ":".
[[nodiscard]] std::string join_classpath(const std::vector<std::filesystem::path>& jars);

// Logs how many jars the class path holds and whether the fabric-loader jar
// is there and plausibly sized; never fails.
void log_classpath_summary(std::string_view classpath);

}  // namespace qh_game::classpath
