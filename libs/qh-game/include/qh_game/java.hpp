// Finding a Java 21 or newer on the machine, remembered for the run.
//
//   JavaCache cache;
//   auto java = detect_system_java(cache, {.env = current_environment()});
//   // $JAVA_HOME/bin/java, then the first "java" on PATH, then, only when
//   // neither is 21+, the JVMs under /usr/lib/jvm until one is
//   parse_java_major("openjdk 21.0.2 2024-01-16") -> 21
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <qh_platform/process.hpp>

namespace qh_game::java {

inline constexpr std::uint32_t kRequiredMajor = 21;

enum class JavaSource : std::uint8_t { JavaHome = 0, Path = 1, JvmDir = 2 };

// "JavaHome", "Path", "JvmDir".
[[nodiscard]] std::string_view to_string(JavaSource source) noexcept;

struct JavaCandidate {
  std::filesystem::path path;
  JavaSource source = JavaSource::Path;
  std::optional<std::uint32_t> version;  // absent when the probe failed
  friend bool operator==(const JavaCandidate&, const JavaCandidate&) = default;
};

// The candidates of the last search; the mutex is held for a whole search.
struct JavaCache {
  std::mutex mutex;
  std::optional<std::vector<JavaCandidate>> candidates;  // guarded by mutex
};

struct JavaSearch {
  qh_platform::process::EnvList env{};                // where JAVA_HOME and PATH are read
  std::filesystem::path jvm_dir = "/usr/lib/jvm";     // the distribution's JVM folders
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(20);
};

// The path of a Java of major version 21 or more, or nothing. Blocking: a
// search probes at most one Java in JAVA_HOME and one on PATH, then JVM
// folders until one is 21+ (a folder whose "release" file announces an
// older Java is not started); a cache whose paths all still exist answers
// without starting a process.
[[nodiscard]] std::optional<std::filesystem::path> detect_system_java(JavaCache& cache, const JavaSearch& search);

// Runs "<java> --version" (standard output and error polled, a bounded
// amount kept) and gives the major version; nothing when it cannot start,
// exits with another code than 0, answers without a version, or is still
// running at the time-out (then it is killed and reaped).
[[nodiscard]] std::optional<std::uint32_t> probe_java_version(
    const std::filesystem::path& java, const qh_platform::process::EnvList& env,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The number after the first "openjdk" or "java" (any case) and white space.
[[nodiscard]] std::optional<std::uint32_t> parse_java_major(std::string_view output);

}  // namespace qh_game::java
