/*
 * Builds the JVM part of the game's command line and a form of the command line fit for logs.
 * heap_sizes settles the memory limits, which jvm_arguments takes through its inputs and sets
 * among the fixed flags, ahead of the template's own arguments. printable_command_line masks the
 * launch token, the access token and further given secrets.
 */
#include <qh_game/jvm.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <qh_base/ascii.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>

namespace qh_game::jvm {
namespace {
constexpr std::string_view kTokenProperty = "-Dquendarholm.launchToken=";
}  // namespace

// A request is capped at the smaller of 70% of memory and memory less 4096 MB, but the cap is not
// below 2048. With 16384 MB these are 11468 and 12288, so a request of 12000 becomes 11468. The
// sums are signed because a small machine makes the second one negative.
HeapSizes heap_sizes(std::uint32_t ram_mb, std::uint64_t total_memory_bytes) {
  const auto total_mb = static_cast<std::int64_t>(total_memory_bytes / 1048576);
  std::int64_t heap = 0;
  if (ram_mb > 0) {
    std::int64_t safe = std::min(static_cast<std::int64_t>(std::floor(static_cast<double>(total_mb) * 0.7)),
                                 total_mb - 4096);
    safe = std::max<std::int64_t>(safe, 2048);
    if (ram_mb > safe) {
      qh_log::warn("[GameController] Requested RAM {}MB exceeds safe limit {}MB (system: {}MB), capping", ram_mb, safe,
                   total_mb);
      heap = safe;
    } else {
      heap = ram_mb;
    }
  } else {
    // Half the memory, rounded down to whole GiB and kept within 2 to 4 GiB: 7000 MB gives 3500,
    // then 3072.
    heap = std::clamp<std::int64_t>((total_mb / 2) / 1024 * 1024, 2048, 4096);
    qh_log::warn("[GameController] No RAM setting provided, auto-detected: {}MB", heap);
  }
  const auto max_mb = static_cast<std::uint32_t>(heap);
  // The initial heap must not exceed the maximum, or the JVM refuses to start; a request of 300
  // gives 300 for both.
  return {max_mb, std::min<std::uint32_t>(max_mb, 512)};
}

bool is_acceptable_launch_token(std::string_view token) {
  if (token.empty()) return false;
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return qh_base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

std::vector<std::string> jvm_arguments(const FlagInputs& in, std::span<const std::string> template_arguments) {
  std::vector<std::string> out;
  // Twelve is the most that gets added: 2 for Intel, 6 for the collector, 1 temp folder, 2 heap
  // sizes and 1 token.
  out.reserve(template_arguments.size() + 12);
  if (in.vendor == GpuVendor::Intel) {
    out.emplace_back("-Dorg.lwjgl.system.allocator=system");
    out.emplace_back("-Dorg.lwjgl.opengl.Display.allowSoftwareOpenGL=true");
  }
  for (const char* flag : {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                           "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=16M"})
    out.emplace_back(flag);
  if (in.tmpdir_override) out.push_back("-Djava.io.tmpdir=" + qh_paths::node::path_to_text(*in.tmpdir_override));
  out.push_back(fmt::format("-Xms{}M", in.heap.initial_mb));
  out.push_back(fmt::format("-Xmx{}M", in.heap.max_mb));
  if (in.launch_token && is_acceptable_launch_token(*in.launch_token)) {
    qh_log::info("[GameController] Injected launcher verification token into JVM args");
    out.push_back(std::string(kTokenProperty) + *in.launch_token);
  }
  // Placed last, because for a repeated option such as -Xmx the JVM uses the last one given.
  out.insert(out.end(), template_arguments.begin(), template_arguments.end());
  return out;
}

std::string printable_command_line(std::span<const std::string> arguments, std::span<const std::string> secrets) {
  std::string out;
  bool after_access_token = false;
  for (const auto& argument : arguments) {
    std::string shown;
    if (after_access_token) {
      shown = "***";
    } else if (argument.size() >= kTokenProperty.size() && argument.starts_with(kTokenProperty)) {
      shown = std::string(kTokenProperty) + "***";
    } else {
      shown = argument;
      for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // Continuing 3 characters on skips the inserted mask, so a secret that itself consists of
        // asterisks can't loop forever.
        for (auto at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + 3))
          shown.replace(at, secret.size(), "***");
      }
    }
    // Compares the raw argument, not the masked text, so the value after the flag is hidden
    // whatever it contains.
    after_access_token = argument == "--accessToken";
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

}  // namespace qh_game::jvm
